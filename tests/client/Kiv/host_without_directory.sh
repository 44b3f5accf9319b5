#!/usr/bin/env bash
# The module host of the build with all its modules where no bus directory
# answers (a private network namespace) and its output goes nowhere: the
# modules that cannot register fail their start and are unloaded at once,
# and the host ends (the stream proxy ends it when it cannot register; a
# SIGTERM once the starts have settled ends it otherwise). Eight runs: none
# crashes, none leaves a dump, each ends with the host's shut-down line.
# Usage: host_without_directory.sh BIN_DIR (run inside run_in_netns.sh)
set -u
bin="$(cd "$1" && pwd)"
. "$(dirname "$0")/../../support/ci_skip.sh"
[ "${KIV_IN_NETNS:-}" = 1 ] || kiv_cannot_run "needs a private network namespace (run_in_netns.sh)"
failed=0
fail() { echo "FAIL run $run: $*"; failed=1; }
# Counts the modules that told how their start went.
reported() { grep -c 'init returned' "$log" 2>/dev/null; }

for run in 1 2 3 4 5 6 7 8; do
  root="$(mktemp -d /tmp/kiv-host-nodir.XXXXXX)"
  log="$root/ProgramData/Dorvane/Logs/Kiv.log"
  (
    export KIV_ROOT="$root" HOME="$root" XDG_RUNTIME_DIR="$root" QT_QPA_PLATFORM=offscreen
    "$bin/kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$(dirname "$bin")/"
    "$bin/kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 3
    exec "$bin/Kiv" >/dev/null 2>&1 </dev/null
  ) &
  host=$!
  # Every module has loaded and the reports have settled for 2 s (at most 40 s).
  last=-1 still=0 i=0
  while [ "$i" -lt 400 ] && [ "$still" -lt 20 ]; do
    now="$(reported)"
    if grep -q 'All dlls loaded' "$log" 2>/dev/null && [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; fi
    last="$now"
    kill -0 "$host" 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
  done
  grep -q 'init returned 1' "$log" 2>/dev/null || fail "no module failed its start: $(tail -n 5 "$log" 2>/dev/null)"
  kill -TERM "$host" 2>/dev/null
  status=0
  wait "$host" || status=$?
  [ "$status" = 0 ] || fail "the host ended with $status"
  dumps="$(ls "$root"/ProgramData/Dorvane/Logs/*.dmp 2>/dev/null)"
  [ -z "$dumps" ] || fail "crash dumps: $dumps $(grep -m 1 '^signal' $dumps)"
  grep -q '=== Kiv.exe shut down ===' "$log" 2>/dev/null || fail "no shut-down line: $(tail -n 3 "$log" 2>/dev/null)"
  rm -rf "$root"
done
[ "$failed" = 0 ] && echo "the host without a directory stopped in order 8 times"
exit "$failed"
