# The recorder on a TV road's system of its own (one DVB-T tuner, the
# README's two channels): a tuner records one programme at a time, and a
# recording goes on across a stop and start of the system.

# The road: the system up, the two channels in the library, the checks, the
# system down.
check_recorder_road() {
  local user logs
  run tv_system_up || return
  (cd "$src" && tv_user timeout 120 bash -e "$out/tv-Watching.sh") >"$out/tv-watch.out" 2>&1 ||
    { fail "recorder" "the channel" "$(tail -n 2 "$out/tv-watch.out")"; tv_system_down; return; }
  vek KivMediaV2 AddMedium '["TunerCapture", {"path": "device://tv.channel.dvbt/#/514000/8/-1/-1/-1", "mediaType": "tv.channel.dvbt", "title": "Kiv Two"}]' \
    >"$out/recorder-two.out" 2>&1 || fail "recorder" "the channel" "Kiv Two was not added: $(cat "$out/recorder-two.out")"
  recorder_channel() { # title; its medium id
    vek KivMediaV2 SearchMedia '["anna", "mediaType=tv.channel.dvbt", "title", "", "title", 0, 10]' |
      answer '" ".join(r[0] for r in (a[4] or []) if r[1] == "'"$1"'")' 2>/dev/null
  }
  both_channels() { [ -n "$(recorder_channel "Kiv One")" ] && [ -n "$(recorder_channel "Kiv Two")" ]; }
  within 400 both_channels || { fail "recorder" "the channels" "not both in the library after 40 s"; tv_system_down; return; }
  run check_recorder_one_tuner
  run check_recorder_across_restart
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

# Two one-minute programmes at once on the two channels of the one tuner:
# the first is scheduled, the second refused with 101 (conflicts), not
# accepted to record the card "This device is already in use.". The first,
# cancelled before it starts, leaves no recording behind.
check_recorder_one_tuner() {
  local start first second id left
  start=$(date -d "@$(( ($(date +%s) + 600) / 60 * 60 ))" +%Y-%m-%dT%H:%M:%S)
  first="$(recorder_schedule "Quiz One" "Kiv One" "$start" 60000)"
  second="$(recorder_schedule "Quiz Two" "Kiv Two" "$start" 60000)"
  echo "recorder: two programmes at $start on one tuner: $first / $second"
  case "$first" in '{"code":0,"answer":"'*) ;; *) fail "recorder" "one tuner" "the first was not scheduled: $first"; return ;; esac
  case "$second" in '{"code":101,'*) ;; *) fail "recorder" "one tuner" "the second was not refused with 101: $second" ;; esac
  id="$(printf '%s' "$first" | answer 'a' 2>&1)"
  vek TzPVR CancelScheduledRecording "\"$id\"" >"$out/recorder-cancel.out" 2>&1 ||
    { fail "recorder" "cancel" "$(cat "$out/recorder-cancel.out")"; return; }
  gone() {
    [ -z "$(recorder_items "Quiz")" ] &&
      ! vek KivMediaV2 SearchMedia '["anna", "mediaType=schedule.video.file.recorded.tv", "title", "", "title", 0, 50]' | grep -q '"Quiz'
  }
  within 300 gone || fail "recorder" "cancel" "the cancelled schedule left in the library: $(recorder_items "Quiz")"
}

# A programme on the air, recorded from now for 80 s (and the half-minute of
# padding after it), across "KivLauncher --stop" and a start the README's
# way: the stop leaves a partial recording, the next start records the rest
# of the programme into a recording of its own, which completes with the
# rest's length in its file.
check_recorder_across_restart() {
  local start answer end left items first resumed length begun
  start=$(date -d "@$(( $(date +%s) - 5 ))" +%Y-%m-%dT%H:%M:%S)
  answer="$(recorder_schedule "Across" "Kiv One" "$start" 80000)"
  case "$answer" in '{"code":0,"answer":"'*) ;; *) fail "recorder" "across a restart" "not scheduled: $answer"; return ;; esac
  # The programme ends 80 s from its start, which is now.
  end=$(( $(date +%s) + 80 ))
  recording() { recorder_items "Across" | grep -q '^recording|'; }
  within 300 recording || { fail "recorder" "across a restart" "not recording 30 s after its start: $(recorder_items "Across")"; return; }
  first="$(recorder_items "Across" | grep -m 1 '^recording|' | cut -d '|' -f 2)"
  sleep 10
  begun=$(kiv_monotonic_ms)
  tv_system_down
  tv_user bash "$src/scripts/launch.sh" >"$out/tv-relaunch.out" 2>&1 &
  ready() { vek KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'; }
  within 900 ready || { fail "recorder" "across a restart" "the library does not answer 90 s after the start"; return; }
  echo "recorder: stopped and the library ready again in $(( ($(kiv_monotonic_ms) - begun) / 1000 )) s"
  # The rest goes into a file of its own (the first one's entry may still
  # say "recording" until the recorder has looked at it).
  resumed_one() { recorder_items "Across" | grep '^recording|' | cut -d '|' -f 2 | grep -qvxF "$first"; }
  within 600 resumed_one ||
    { fail "recorder" "across a restart" "no recording of the rest 60 s after the start: $(recorder_items "Across")"; return; }
  left=$(( end - $(date +%s) ))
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
