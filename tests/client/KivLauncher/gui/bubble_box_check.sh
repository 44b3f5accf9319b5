#!/bin/sh
# On an X display (run_in_xvfb.sh): starts the notice program, finds its box
# by the title "alice" with xdotool and closes it with a key press, then
# expects the program to end with 0. Every wait is bounded.
. "$(dirname "$0")/../../../support/ci_skip.sh"
program="$1"
if ! command -v xdotool >/dev/null 2>&1; then
  kiv_cannot_run "xdotool missing"
fi
"$program" &
pid=$!
window=$(timeout 30 xdotool search --sync --name '^alice$' | head -n 1)
if [ -z "$window" ]; then
  echo "no window named alice"
  kill "$pid" 2>/dev/null
  wait "$pid"
  exit 1
fi
echo "box window $window"
# The key goes to the focused window: press until the box has taken focus
# and closed, at most 100 times.
tries=0
while xdotool search --name '^alice$' >/dev/null 2>&1 && [ "$tries" -lt 100 ]; do
  xdotool key Return
  tries=$((tries + 1))
  sleep 0.1
done
# The program ends once the box is gone; give it 10 s (a finished child
# stays a zombie until waited for).
running() { [ -r "/proc/$pid/stat" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$pid/stat"; }
waited=0
while running && [ "$waited" -lt 100 ]; do
  waited=$((waited + 1))
  sleep 0.1
done
running && kill "$pid"
wait "$pid"
rc=$?
echo "program ended with $rc after $tries key presses"
exit "$rc"
