# Viewers that share a stream, and a player's URLs across a module host's
# restart.

# Two viewers of one channel from one player address, the README session's
# URL first and then the media server's (its "Live TV" entry of the
# channel), both get the picture for 20 s: the second joins the stream of
# the first instead of cutting it off. Runs inside check_live_tv (its vek,
# $user and the channel's URL in $url).
check_live_tv_two_viewers() {
  local location tv live dlna first second a b begun
  begun=$(kiv_monotonic_ms)
  location="$(on_player python3 "$here/upnp_player.py" first 30 2>&1)"
  case "$location" in http://10.77.0.1:*) ;; *) fail "live TV" "two viewers" "no media server answered: $location"; return ;; esac
  tv="$(child_id "$location" "$(child_id "$location" 0 Video)" TV)"
  live="$(child_id "$location" "$tv" "Live TV")"
  dlna="$(entry_field "$(item_entry "$location" "$live" "Kiv One")" url)"
  [ -n "$dlna" ] || { fail "live TV" "two viewers" "no URL of the channel under Live TV ($tv/$live)"; return; }
  on_player timeout 60 ffmpeg -nostdin -t 20 -i "$url" -f null - >"$out/two-viewers-1.log" 2>&1 &
  first=$!
  sleep 3
  on_player timeout 60 ffmpeg -nostdin -t 20 -i "$dlna" -f null - >"$out/two-viewers-2.log" 2>&1 &
  second=$!
  wait "$first"
  wait "$second"
  a="$(decoded_time <"$out/two-viewers-1.log")"
  b="$(decoded_time <"$out/two-viewers-2.log")"
  awk -v a="$a" 'BEGIN { exit !(a != "" && a >= 19.5) }' ||
    fail "live TV" "two viewers" "the first viewer ($url) played '$a' s of 20: $(grep -v '^  ' "$out/two-viewers-1.log" | tail -n 2)"
  awk -v a="$b" 'BEGIN { exit !(a != "" && a >= 19.5) }' ||
    fail "live TV" "two viewers" "the second viewer ($dlna) played '$b' s of 20: $(grep -v '^  ' "$out/two-viewers-2.log" | tail -n 2)"
  echo "live TV: two viewers of one channel played $a s and $b s; the check took $(( ($(kiv_monotonic_ms) - begun) / 1000 )) s"
}

# An RTSP URL played twice within 10 s plays whole both times, over TCP and
# then over UDP: the second play gets a stream that runs, not the ended one.
check_rtsp_played_again() {
  local medium url source transport round decoded begun
  begun=$(kiv_monotonic_ms)
  medium="$(step_output GetStreamURL | sed -n 's|.*/M\([^/]*\)/live.*|\1|p')"
  url="$(vekcall KivStreamProxy RegisterStream "[\"anna\", \"phone-again\", \"\", \"10.77.0.2\", {\"videoTransport\": \"rtsp\", \"videoContainer\": \"3gp\", \"videoExtension\": \"3gp\", \"videoCodec\": \"mpeg4\", \"audioCodec\": \"aac\", \"x\": \"320\", \"y\": \"240\", \"bitrate\": \"1200\"}, \"\", 1800, 0, 0, 0, null, null, [\"$medium\"]]" 2>&1 |
    answer 'a[0][0]' 2>&1)"
  case "$url" in rtsp://10.77.0.1:*) ;; *) fail "RTSP" "played again" "RegisterStream answered $url"; return ;; esac
  source="$(decoded_seconds "$HOME/Videos/Boats.mp4")"
  for transport in tcp udp; do
    for round in 1 2; do
      on_player timeout 60 ffmpeg -nostdin -rtsp_transport "$transport" -i "$url" -f null - >"$out/rtsp-again-$transport-$round.log" 2>&1
      decoded="$(decoded_time <"$out/rtsp-again-$transport-$round.log")"
      awk -v a="$decoded" -v b="$source" 'BEGIN { d = a - b; exit !(a != "" && d < 0.5 && d > -0.5) }' ||
        fail "RTSP" "played again over $transport ($round)" "$url decoded to '$decoded' s of $source s: $(grep -v '^  ' "$out/rtsp-again-$transport-$round.log" | tail -n 2)"
    done
  done
  echo "RTSP: one URL played twice over TCP and over UDP; the check took $(( ($(kiv_monotonic_ms) - begun) / 1000 )) s"
}

# A session's stream URL after the launcher has replaced a killed module
# host: the session is gone with the host, and the player is told so (410
# with the reason, never a bare 404); a new registration plays again.
check_session_url_after_host_restart() {
  local host old code answered again killed
  saved_url() {
    vekcall KivStreamProxy RegisterStream "[\"anna\", \"saved-url\", \"\", \"10.77.0.2\", {\"videoTransport\": \"http\", \"videoContainer\": \"mpegts\", \"videoExtension\": \"ts\", \"videoCodec\": \"h264\", \"audioCodec\": \"aac\", \"x\": \"640\", \"y\": \"360\", \"bitrate\": \"1200\"}, \"\", 1800, 0, 0, 0, null, null, [\"$(step_output GetStreamURL | sed -n 's|.*/M\([^/]*\)/live.*|\1|p')\"]]" 2>&1 |
      answer 'a[0][0]' 2>&1
  }
  bash "$src/scripts/launch.sh" >"$home/session-host.out" 2>&1 &
  within_ms 60000 faces_answer || { fail "faults" "session after a host restart" "the system did not answer within 60 s"; return; }
  old="$(saved_url)"
  case "$old" in http://*) ;; *) fail "faults" "session after a host restart" "RegisterStream answered $old"; return ;; esac
  host="$(module_host_of "$root")"
  kill -9 $host
  killed=$(kiv_monotonic_ms)
  replaced() { local now; now="$(module_host_of "$root")"; [ -n "$now" ] && [ "$now" != "$host" ] && faces_answer; }
  within_ms 15000 replaced || { fail "faults" "session after a host restart" "no new module host answered within 15 s"; return; }
  answered="$(on_player curl -s -o "$out/session-gone.body" -w '%{http_code}' --max-time 30 "$old" 2>&1)"
  [ "$answered" = 410 ] && grep -q "register the session again" "$out/session-gone.body" ||
    fail "faults" "session after a host restart" "$old answered '$answered': $(head -c 300 "$out/session-gone.body")"
  again="$(saved_url)"
  code="$(on_player curl -s -o /dev/null -w '%{http_code}' --max-time 60 "$again" 2>&1)"
  [ "$code" = 200 ] || fail "faults" "session after a host restart" "the new registration's $again answered '$code'"
  echo "session after a host restart: the old URL answered $answered $(( $(kiv_monotonic_ms) - killed )) ms after the kill; registered again it answers $code"
  bash -c "$stop_line" >"$out/session-host-stop.out" 2>&1 || fail "stop" "$stop_line" "exited $?: $(cat "$out/session-host-stop.out")"
  gone() { [ -z "$(processes_of "$root")" ]; }
  within 350 gone || fail "stop" "after the session check" "processes left: $(processes_of "$root" | tr '\n' ' ')"
}
