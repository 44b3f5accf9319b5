#!/bin/sh
# The program KivControlPanel as the shell meets it, on a virtual display in
# a private network namespace with a fresh data root: "--quit" with nothing
# running ends with 255 and says so in its log; without a bus the start ends
# with 255 after its connection attempts; with one instance running a second
# start (an unknown argument is a normal start) passes "--show" to it and
# ends with 255, and "--quit" ends the first with 0. In English (no
# language set) no start logs an ERROR about translation files.
# Usage: program_instance.sh BUILD_DIR
set -u
build=$1
root=$(mktemp -d)
trap 'kill $first $directory 2>/dev/null; sleep 0.5; kill -9 $first $directory 2>/dev/null; wait 2>/dev/null; rm -rf "$root"' EXIT
export KIV_ROOT="$root" HOME="$root"
first= directory=
fail() { echo "FAIL: $*"; echo "--- KivControlPanel.log:"; cat "$log" 2>/dev/null; exit 1; }
# Each start is bounded: a hang is a failure of its own step (124).
panel() { timeout 30 "$build/bin/KivControlPanel" "$@"; }
"$build/bin/kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4 || fail "kivreg"

# The log's place: wherever the program writes it under the root.
find_log() { find "$root" -name KivControlPanel.log 2>/dev/null | head -n 1; }
# Waits up to 20 s for a line in the log.
wait_line() {
  i=0
  while [ $i -lt 100 ]; do
    log=$(find_log)
    [ -n "$log" ] && grep -qF "$1" "$log" && return 0
    sleep 0.2; i=$((i + 1))
  done
  return 1
}

panel --quit; code=$?
log=$(find_log)
[ "$code" = 255 ] || fail "--quit with none running exited $code, not 255"
grep -qF "Quitting KivControlPanel (no other instance open)" "$log" || fail "no quitting line"

# No bus: the attempts, the fatal line, 255. Off screen: a box there would
# wait for a click that never comes.
QT_QPA_PLATFORM=offscreen panel; code=$?
[ "$code" = 255 ] || fail "a start without a bus exited $code, not 255"
grep -qF "[ControlPanel] Cannot connect to the Vek, quitting control panel" "$log" || fail "no fatal line without a bus"
grep -qF "Connexion to the vek established" "$log" && fail "a failed connection was logged as established"

"$build/bin/vekdirectory" & directory=$!
"$build/bin/KivControlPanel" & first=$!
wait_line "Connexion to the vek established" || fail "the first instance did not reach the bus"
panel --bogus; code=$?
[ "$code" = 255 ] || fail "a second start exited $code, not 255"
grep -qF "Unknown command line argument : --bogus" "$log" || fail "the unknown argument was not logged"
wait_line "Show message received, raison control panel" || fail "the first instance heard no --show"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"
panel --quit; code=$?
[ "$code" = 255 ] || fail "--quit exited $code"
i=0; while kill -0 "$first" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.2; i=$((i + 1)); done
kill -0 "$first" 2>/dev/null && fail "the first instance did not quit"
wait "$first"; code=$?
[ "$code" = 0 ] || fail "the first instance quit with $code, not 0"
first=
grep -F '[ERROR]' "$log" | grep -F 'language file' && fail "English asked for translation files"
echo "PASS"
