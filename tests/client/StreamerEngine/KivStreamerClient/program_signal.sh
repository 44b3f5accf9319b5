#!/bin/sh
# The engine host program as the streaming service starts it: with a
# directory it joins the bus under the client number of the registry, and
# SIGINT stops it in order with exit code 0; an interrupt inherited as ignored
# stays ignored; without a directory it exits with the negative connection
# result and its FATAL line. Runs in its own network namespace (the
# directory's port is fixed). Arguments: the bin folder.
BIN=$1
ROOT=$(mktemp -d /tmp/kiv-ksc-XXXXXX)
trap 'kill $DIR $CLIENT 2>/dev/null; rm -rf "$ROOT"' EXIT
export KIV_ROOT=$ROOT HOME=$ROOT
LOG=$ROOT/ProgramData/Dorvane/Logs/KivStreamerClient.log
fail() { echo "FAIL: $*"; [ -f "$LOG" ] && cat "$LOG"; exit 1; }
waitfor() { n=0; while ! eval "$1"; do n=$((n+1)); [ $n -gt 100 ] && return 1; sleep 0.1; done; }

"$BIN/kivreg" set 'Software\Dorvane\Kiv\KivStreamer' KSCProcessId --dword 7 || fail "kivreg"
"$BIN/kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4 || fail "kivreg"

# No directory: the connection result, negative, is the exit code.
timeout 60 "$BIN/KivStreamerClient" > "$ROOT/alone.out" 2>&1
status=$?
[ $status -ne 0 ] && [ $status -ne 124 ] || fail "exit $status without a directory"
# The shell sees the low byte of the negative bus result that the log names.
code=$(sed -n 's/.*failed to register to vek 0x\([0-9A-Fa-f]*\).*/\1/p' "$LOG" | head -n 1)
[ -n "$code" ] || fail "no bus result logged"
[ $((0x$code & 0x80000000)) -ne 0 ] || fail "the bus result 0x$code is not negative"
[ $status -eq $((0x$code & 255)) ] || fail "exit $status is not the bus result 0x$code"
grep -q -F '* * * *    KivStreamerClient startup failed    * * * *' "$LOG" || fail "no FATAL start-up line"
grep -q -F 'FATAL' "$LOG" || fail "the start-up line is not FATAL"
echo "ok   without a directory: exit $status and the FATAL line"
rm -f "$LOG"

"$BIN/vekdirectory" > "$ROOT/directory.out" 2>&1 &
DIR=$!
waitfor 'ss -Hltn | grep -q ":29831 "' || fail "the directory does not listen"

# A shell's background job inherits SIGINT ignored; the disposition is set
# explicitly (default or ignore) before the program is started.
with_sigint() {
  exec python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_IGN if sys.argv[1] == "ignore" else signal.SIG_DFL)
os.execv(sys.argv[2], sys.argv[2:])' "$@"
}

start_client() {
  rm -f "$LOG"
  "$@" "$BIN/KivStreamerClient" > "$ROOT/client.out" 2>&1 &
  CLIENT=$!
  waitfor 'grep -q -F -- "- - - -   KivStreamerClient 7 ready   - - - -" "$LOG" 2>/dev/null' \
    || fail "KivStreamerClient7 did not get ready"
  grep -q 'KivStreamerClient7' "$LOG" || fail "the bus did not name the satellite KivStreamerClient7"
}

# Started with SIGINT ignored (a background job of a shell): it stays.
start_client with_sigint ignore
kill -INT $CLIENT
sleep 0.5
kill -0 $CLIENT 2>/dev/null || fail "an inherited ignored SIGINT ended the process"
kill -TERM $CLIENT
waitfor '! kill -0 $CLIENT 2>/dev/null' || fail "SIGTERM did not end it"
wait $CLIENT; status=$?
[ $status -eq 0 ] || fail "exit $status after SIGTERM"
grep -q -F 'Received signal 15 -> terminating' "$LOG" || fail "SIGTERM not logged with its number"
echo "ok   an ignored SIGINT stays ignored; SIGTERM stops"

start_client with_sigint default
kill -INT $CLIENT
waitfor '! kill -0 $CLIENT 2>/dev/null' || fail "SIGINT did not end it"
wait $CLIENT; status=$?
[ $status -eq 0 ] || fail "exit $status after SIGINT"
grep -q -F 'Received signal 2 -> terminating' "$LOG" || fail "SIGINT not logged with its number"
# The bus's DEBUG lines of the satellite's destruction may come in between.
tail -n 1 "$LOG" | grep -q -F -- '- - - -   KivStreamerClient Deleted   - - - -' || fail "the log's last line"
grep -v -F '[DEBUG]' "$LOG" | grep -v '^$' | tail -n 2 | head -n 1 \
  | grep -q -F -- '- - - -   KivStreamerClient Stopped   - - - -' || fail "Stopped is not the line before Deleted"
echo "ok   SIGINT: exit 0, Stopped then Deleted"
