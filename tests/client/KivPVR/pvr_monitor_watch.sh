#!/bin/sh
# Fifty files made in the video folder within a second give one update pass,
# the settling time after the last change, which adopts all fifty as
# recordings. The monitor is given 3 s instead of its 30 (the unit tests
# check that it arms 30 s by itself).
# Usage: pvr_monitor_watch.sh <MonitorHarness program>
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
harness=$1
command -v sqlite3 >/dev/null 2>&1 || kiv_cannot_run "sqlite3 is not installed"
KIV_ROOT=$(mktemp -d) || exit 1
HOME=$KIV_ROOT
export KIV_ROOT HOME
trap 'touch "$KIV_ROOT/stop"; wait; rm -rf "$KIV_ROOT"' EXIT
fail() { echo "FAIL: $*"; cat "$KIV_ROOT/out"; exit 1; }
video="$KIV_ROOT/video"
mkdir -p "$video"
db="$KIV_ROOT/ProgramData/Dorvane/KivPVR/KivPVR.db"
recovered() { sqlite3 -cmd ".timeout 5000" "$db" "select count(*) from Schedules where Type='Recovered'"; }
settle=3
"$harness" watch "$video" "$KIV_ROOT/stop" "$settle" > "$KIV_ROOT/out" 2>&1 &
i=0
while [ ! -f "$db" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -f "$db" ] || fail "no database"
# The first pass runs at once on the empty folder.
sleep 2
(cd "$video" && for i in $(seq 50); do touch "Show_$i.mp4"; done)
last=$(kiv_monotonic_ms)
while [ "$(recovered)" != 50 ]; do
  [ $(($(kiv_monotonic_ms) - last)) -le 30000 ] || fail "30 s after the last change: $(recovered) rows"
  sleep 0.5
done
elapsed=$((($(kiv_monotonic_ms) - last) / 1000))
[ "$elapsed" -ge $((settle - 1)) ] || fail "the pass ran $elapsed s after the last change"
[ "$elapsed" -le $((settle + 15)) ] || fail "the pass ran only $elapsed s after the last change"
touch "$KIV_ROOT/stop"
wait
log=$(find "$KIV_ROOT" -name KivPVR.log | head -1)
[ -n "$log" ] || fail "no KivPVR.log"
passes=$(grep -c 'waking up on' "$log")
[ "$passes" = 2 ] || fail "$passes passes logged (the first one and one after the changes expected)"
echo "one pass $elapsed s after the last of 50 changes; 50 recordings adopted"
