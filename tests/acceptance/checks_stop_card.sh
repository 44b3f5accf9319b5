# A viewer is told why its stream ends.

# A viewer of one channel whose only tuner a recording of another channel
# takes: its stream goes on for some seconds with the still picture of the
# reason, then ends; the recording records. Runs inside check_live_tv (its
# vek, $user and the URL of the README's channel in $url); the recording is
# of the clock channel.
check_live_tv_stop_card() {
  local clock viewer begun recorded ended rc decoded froze file size key card similar
  local reason="This device is needed for a recording."
  begun=$(kiv_monotonic_ms)
  key=$(printf %s my-tv | md5sum | cut -c1-16 | tr a-f A-F)
  clock="$(vek KivMediaV2 SearchMedia '["anna", "mediaType=tv.channel", "title", "", "title", 0, 10]' |
    answer '" ".join(r[0] for r in (a[4] or []) if r[1] == "Kiv Clock")' 2>&1)"
  [ -n "$clock" ] || { fail "live TV" "stop card" "no clock channel in the library"; return; }
  # freezedetect notes where the picture stands still: the card, once it comes.
  on_player timeout 120 ffmpeg -nostdin -i "$url" -map 0:v -vf freezedetect=n=0.001:d=1 -f null - \
    -map 0:v -update 1 -y "$out/stop-card-last.png" >"$out/stop-card-viewer.log" 2>&1 &
  viewer=$!
  playing() { [ -f "$out/stop-card-viewer.log" ] && awk -v a="$(decoded_time <"$out/stop-card-viewer.log")" 'BEGIN { exit !(a != "" && a >= 4) }'; }
  within 600 playing || { fail "live TV" "stop card" "the viewer of $url got no 4 s of picture: $(tail -c 300 "$out/stop-card-viewer.log")"; kill "$viewer" 2>/dev/null; return; }
  # Recorded now, for 20 s (the 13th element: record now).
  vek TzPVR ScheduleRecording "[\"anna\", \"Kiv Clock\", \"$clock\", {\"date\": \"$(date +%Y-%m-%dT%H:%M:%S)\"}, 20000, \"Stop card\", \"News\", \"\", \"\", \"\", \"\", 0, 1]" \
    >"$out/stop-card-schedule.out" 2>&1
  recorded=$(kiv_monotonic_ms)
  grep -q '^{"code":0,' "$out/stop-card-schedule.out" ||
    { fail "live TV" "stop card" "ScheduleRecording answered $(cat "$out/stop-card-schedule.out")"; kill "$viewer" 2>/dev/null; return; }
  wait "$viewer"
  rc=$?
  ended=$(kiv_monotonic_ms)
  decoded="$(decoded_time <"$out/stop-card-viewer.log")"
  froze="$(sed -n 's/.*lavfi\.freezedetect\.freeze_start: \([0-9.]*\).*/\1/p' "$out/stop-card-viewer.log" | tail -n 1)"
  echo "live TV: the viewer's stream went on $(( ended - recorded )) ms after the recording began (exit $rc); of its $decoded s the last $(awk -v d="$decoded" -v f="$froze" 'BEGIN { if (f == "") print "none"; else printf "%.1f s", d - f }') stood still"
  [ "$rc" = 0 ] || fail "live TV" "stop card" "the viewer's ffmpeg ended with $rc: $(grep -v '^  ' "$out/stop-card-viewer.log" | grep -v freezedetect | tail -n 2)"
  [ $(( ended - recorded )) -ge 3000 ] ||
    fail "live TV" "stop card" "the viewer's stream ended $(( ended - recorded )) ms after the recording began, not 3 s later with the reason"
  # The channel moves; the card is a still picture from the cut to the end.
  awk -v d="$decoded" -v f="$froze" 'BEGIN { exit !(d != "" && f != "" && d - f >= 2.5) }' ||
    fail "live TV" "stop card" "the stream's end is no still picture of 2.5 s: decoded '$decoded' s, still from '$froze' s"
  # Its last picture is the error picture of the reason, as the streaming
  # service serves it as a medium of its own (at its own size: the centre
  # square of the viewer's picture, which it fills, is compared).
  card="$(vek KivStreamProxy GetStreamURL "[\"$key\", \"MediumIdList\", [[null, \"kiverror://$reason\", null, \"video\"]]]" | answer 'a[0][0]' 2>&1)"
  on_player timeout 60 ffmpeg -nostdin -v error -i "$card" -map 0:v -frames:v 1 -y "$out/stop-card-reference.png" \
    >"$out/stop-card-reference.log" 2>&1 || fail "live TV" "stop card" "no picture of the error video $card: $(tail -n 2 "$out/stop-card-reference.log")"
  similar="$(ffmpeg -nostdin -i "$out/stop-card-last.png" -i "$out/stop-card-reference.png" \
    -lavfi '[0]crop=ih:ih[a];[a][1]scale2ref[c][r];[c][r]ssim' -f null - 2>&1 | sed -n 's/.*SSIM.* All:\([0-9.]*\).*/\1/p')"
  echo "live TV: the viewer's last picture against the error picture of the reason: SSIM ${similar:-none}"
  awk -v s="$similar" 'BEGIN { exit !(s != "" && s >= 0.8) }' ||
    fail "live TV" "stop card" "the viewer's last picture ($out/stop-card-last.png) is not the error picture of '$reason' ($out/stop-card-reference.png): SSIM '$similar'"
  # The recording records: its file, in the default recording folder, is
  # made and grows.
  newest() { find "$user/.local/share/kiv/Public/Recorded TV" -type f -name '*Stop card*' 2>/dev/null | head -n 1; }
  file="$(newest)"
  size=0
  [ -f "$file" ] && size=$(stat -c %s "$file")
  grown() { file="$(newest)"; [ -f "$file" ] && [ "$(stat -c %s "$file")" -gt "$size" ]; }
  within 100 grown || fail "live TV" "stop card" "the recording's file '$file' does not grow (${size} bytes)"
  echo "live TV: the recording writes $file ($(stat -c %s "$file" 2>/dev/null) bytes); the check took $(( ($(kiv_monotonic_ms) - begun) / 1000 )) s"
}
