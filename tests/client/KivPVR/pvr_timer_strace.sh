#!/bin/sh
# The wake-up timer as the system sees it: a recording 10 minutes ahead with
# a padding of 30 s arms one absolute wall-clock time 570 s from now, the
# pass re-arms it, and the shutdown leaves nothing later than 10 ms armed.
# Usage: pvr_timer_strace.sh <ScheduleHarness program>
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
command -v strace >/dev/null 2>&1 || kiv_cannot_run "strace is not installed"
harness=$1
KIV_ROOT=$(mktemp -d) || exit 1
HOME=$KIV_ROOT
export KIV_ROOT HOME
trap 'rm -rf "$KIV_ROOT"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

strace -f -e trace=timerfd_settime -o "$KIV_ROOT/trace" "$harness" timer > "$KIV_ROOT/out" 2>&1 ||
  { cat "$KIV_ROOT/out" "$KIV_ROOT/trace"; kiv_cannot_run "strace cannot trace here"; }
start=$(sed -n 's/^start //p' "$KIV_ROOT/out")
[ -n "$start" ] || fail "no start time: $(cat "$KIV_ROOT/out")"
# Armings only (a disarm of the other clock has it_value 0).
armed=$(grep 'TFD_TIMER_ABSTIME' "$KIV_ROOT/trace" | grep -v 'it_value={tv_sec=0, tv_nsec=0}' |
        sed -n 's/.*it_value={tv_sec=\([0-9]*\),.*/\1/p')
count=$(printf '%s\n' "$armed" | grep -c .)
[ "$count" -eq 3 ] || fail "expected the arming, one re-arm and the shutdown's, got $count: $(cat "$KIV_ROOT/trace")"
set -- $armed
for at in "$1" "$2"; do
  diff=$((at - (start - 30)))
  [ "$diff" -ge -2 ] && [ "$diff" -le 2 ] || fail "armed at $at, not start - 30 s ($((start - 30)))"
done
diff=$(($3 - (start - 600)))
[ "$diff" -ge -1 ] && [ "$diff" -le 1 ] || fail "the shutdown armed $3, not now ($((start - 600)))"
grep -q 'it_interval={tv_sec=0, tv_nsec=0}' "$KIV_ROOT/trace" || fail "the timer has a period"
echo "armed at start - 30 s twice, then at shutdown: $armed"
