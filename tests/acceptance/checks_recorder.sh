# The recorder on a TV road's system of its own (one DVB-T tuner, the
# README's two channels and one of its own): a tuner records one programme
# at a time, and a recording goes on across a stop and start of the system.

# The road: the system up, the two channels in the library and a third of
# four minutes (a simulated channel plays its file once, as a broadcast: the
# README's two-minute ones end within a recording across a restart), the
# checks, the system down.
check_recorder_road() {
  local user logs
  run tv_system_up || return
  # The channels first, written at once as the README's is.
  vek KivMediaV2 AddMedium '["TunerCapture", {"path": "device://tv.channel.dvbt/#/514000/8/-1/-1/-1", "mediaType": "tv.channel.dvbt", "title": "Kiv Two"}, null, true]' \
    >"$out/recorder-two.out" 2>&1 || fail "recorder" "the channel" "Kiv Two was not added: $(cat "$out/recorder-two.out")"
  vek KivMediaV2 AddMedium '["TunerCapture", {"path": "device://tv.channel.dvbt/#/522000/8/-1/-1/-1", "mediaType": "tv.channel.dvbt", "title": "Kiv Long"}, null, true]' \
    >"$out/recorder-long-add.out" 2>&1 || fail "recorder" "the channel" "Kiv Long was not added: $(cat "$out/recorder-long-add.out")"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=sample_rate=48000 \
    -t 240 -c:v mpeg2video -b:v 400k -g 12 -c:a mp2 -metadata service_name="Kiv Long" -mpegts_service_id 20 \
    "$user/.local/share/kiv/ProgramData/Dorvane/SimulatedDevices/dvbt/522000.ts" >"$out/recorder-long.out" 2>&1 ||
    { fail "recorder" "the channel" "the long channel's file: $(tail -n 2 "$out/recorder-long.out")"; tv_system_down; return; }
  (cd "$src" && tv_user timeout 120 bash -e "$out/tv-Watching.sh") >"$out/tv-watch.out" 2>&1 ||
    { fail "recorder" "the channel" "$(tail -n 2 "$out/tv-watch.out")"; tv_system_down; return; }
  recorder_channel() { # title; its medium id
    vek KivMediaV2 SearchMedia '["anna", "mediaType=tv.channel.dvbt", "title", "", "title", 0, 10]' |
      answer '" ".join(r[0] for r in (a[4] or []) if r[1] == "'"$1"'")' 2>/dev/null
  }
  all_channels() { [ -n "$(recorder_channel "Kiv One")" ] && [ -n "$(recorder_channel "Kiv Two")" ] && [ -n "$(recorder_channel "Kiv Long")" ]; }
  within 400 all_channels || { fail "recorder" "the channels" "not all three in the library after 40 s"; tv_system_down; return; }
  local across_end
  run check_recorder_one_tuner && run check_recorder_across_restart
  tv_system_down
}

# ScheduleRecording of $1 (title) on channel $2 (title) from $3 (a date) for
# $4 ms; prints the recorder's answer.
recorder_schedule() {
  vek TzPVR ScheduleRecording "[\"anna\", \"$2\", \"$(recorder_channel "$2")\", {\"date\": \"$3\"}, $4, \"$1\", \"News\", \"\", \"\", \"\", \"\", 0]" 2>&1
}

# The library's recordings titled $1...: "pvrState|path|title" lines.
recorder_items() {
  vek KivMediaV2 SearchMedia '["anna", "mediaType=video.file.recorded.tv", "title,path,pvrState", "", "title", 0, 50]' |
    answer '"\n".join(r[3] + "|" + r[2] + "|" + r[1] for r in (a[4] or []) if r[1].startswith("'"$1"'"))' 2>/dev/null
}

# One tuner, two programmes at once: "Across", on the air, records from now
# until 75 s from now on one channel; a one-minute programme on another channel of the
# tuner, from the next minute while "Across" still records, is refused with
# 101 (conflicts) instead of being
# accepted to record the card "This device is already in use.". A
# programme to come, cancelled before it starts, leaves no recording behind.
check_recorder_one_tuner() {
  local begins now next answer second later id
  # The recorder takes the start's minute (a start of 20:00:30 is 20:00:01)
  # and keeps the end: a length that ends 80 s after the start given.
  begins=$(( $(date +%s) - 5 ))
  now=$(date -d "@$begins" +%Y-%m-%dT%H:%M:%S)
  across_end=$(( begins + 80 ))
  answer="$(recorder_schedule "Across" "Kiv Long" "$now" $(( (across_end - begins / 60 * 60 - 1) * 1000 )))"
  case "$answer" in '{"code":0,"answer":"'*) ;; *) fail "recorder" "one tuner" "the first was not scheduled: $answer"; return 1 ;; esac
  # The other programme from the next whole minute, which "Across" still
  # covers by at least 15 s: one from this minute may have no time left
  # already (a start taken at hh:mm:59 ends a minute-long programme at once).
  next=$(date -d "@$(( ($(date +%s) / 60 + 1) * 60 ))" +%Y-%m-%dT%H:%M:%S)
  second="$(recorder_schedule "Quiz Two" "Kiv Two" "$next" 60000)"
  echo "recorder: two programmes on one tuner, at $now and $next: $answer / $second"
  case "$second" in '{"code":101,'*) ;; *) fail "recorder" "one tuner" "the second was not refused with 101: $second" ;; esac
  later=$(date -d "@$(( ($(date +%s) + 600) / 60 * 60 ))" +%Y-%m-%dT%H:%M:%S)
  answer="$(recorder_schedule "Quiz One" "Kiv One" "$later" 60000)"
  case "$answer" in '{"code":0,"answer":"'*) ;; *) fail "recorder" "cancel" "the programme to come was not scheduled: $answer"; return ;; esac
  id="$(printf '%s' "$answer" | answer 'a' 2>&1)"
  vek TzPVR CancelScheduledRecording "\"$id\"" >"$out/recorder-cancel.out" 2>&1 ||
    { fail "recorder" "cancel" "$(cat "$out/recorder-cancel.out")"; return; }
  gone() {
    [ -z "$(recorder_items "Quiz")" ] &&
      ! vek KivMediaV2 SearchMedia '["anna", "mediaType=schedule.video.file.recorded.tv", "title", "", "title", 0, 50]' | grep -q '"Quiz'
  }
  within 300 gone || fail "recorder" "cancel" "the cancelled schedule left in the library: $(recorder_items "Quiz")"
}

# "Across" (check_recorder_one_tuner) across "KivLauncher --stop" and a
# start the README's way: the stop leaves a partial recording, the next
# start records the rest of the programme into a recording of its own, which
# completes with the rest's length (and the padding after it) in its file.
check_recorder_across_restart() {
  local left items first resumed length begun
  recording() { recorder_items "Across" | grep -q '^recording|'; }
  within 300 recording || { fail "recorder" "across a restart" "not recording 30 s after its start: $(recorder_items "Across")"; return; }
  first="$(recorder_items "Across" | grep -m 1 '^recording|' | cut -d '|' -f 2)"
  sleep 10
  begun=$(kiv_monotonic_ms)
  tv_system_down
  echo "recorder: stopped in $(( ($(kiv_monotonic_ms) - begun) / 1000 )) s"
  tv_user bash "$src/scripts/launch.sh" >"$out/tv-relaunch.out" 2>&1 &
  ready() { vek KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'; }
  within 900 ready || { fail "recorder" "across a restart" "the library does not answer 90 s after the start"; return; }
  # The rest goes into a file of its own (the first one's entry may still
  # say "recording" until the recorder has looked at it).
  resumed_one() { recorder_items "Across" | grep '^recording|' | cut -d '|' -f 2 | grep -qvxF "$first"; }
  within 600 resumed_one ||
    { fail "recorder" "across a restart" "no recording of the rest 60 s after the start: $(recorder_items "Across")"; return; }
  left=$(( across_end - $(date +%s) ))
  echo "recorder: the rest, $left s, is recorded $(( ($(kiv_monotonic_ms) - begun) / 1000 )) s after the stop"
  # The rest and the padding after it, then the library's half-minute.
  complete() { [ "$(recorder_items "Across" | grep -c '^complete|')" -ge 1 ]; }
  within $(( (left + 30 + 45) * 10 )) complete ||
    { fail "recorder" "across a restart" "the rest is not complete 45 s after its end: $(recorder_items "Across")"; return; }
  items="$(recorder_items "Across")"
  printf '%s\n' "$items" | grep -q '^partial|' || fail "recorder" "across a restart" "the part before the stop is not partial: $items"
  resumed="$(printf '%s\n' "$items" | grep -m 1 '^complete|' | cut -d '|' -f 2)"
  length="$(ffprobe -v error -show_entries packet=pts_time -of csv=p=0 "$resumed" 2>/dev/null | sort -g | tail -n 1)"
  echo "recorder: $items; the rest's file holds $length s"
  # The rest with its end padding, less what a busy machine's tuner open loses.
  awk -v f="$length" -v l="$left" 'BEGIN { exit !(f != "" && f >= l - 5) }' ||
    fail "recorder" "across a restart" "the rest's file $resumed holds '$length' s of the $left s left"
}
