#!/bin/sh
# The whole system started and stopped through the launcher program, with a
# fresh data root: the module host comes up, a second start is refused, a
# stop leaves no process, lock or listener behind, a restart starts the
# launcher again in its own process. Process checks look only at processes of this data root, so that
# other runs of the same user do not disturb them.
# Usage: launcher_system_check.sh <bin folder>
set -u
. "$(dirname "$0")/../../../support/ci_skip.sh"
bin="$1"
build_bin="$1"
root="$(mktemp -d /tmp/kiv-launcher-check.XXXXXX)"
export KIV_ROOT="$root" HOME="$root" XDG_RUNTIME_DIR="$root"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
log="$root/ProgramData/Dorvane/Logs/KivLauncher.log"
lock="$root/ProgramData/Dorvane/ProcessLocks/KivLauncher"
failed=0

# Pids of the user's processes named $1 that run with this data root.
mine() {
  for pid in $(pgrep -u "$(id -u)" -x "$1"); do
    { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qx "KIV_ROOT=$root" && echo "$pid"
  done
}
cleanup() {
  for name in KivLauncher Kiv ZumletManager; do
    for pid in $(mine "$name"); do kill -9 "$pid" 2>/dev/null; done
  done
  [ -n "${runner:-}" ] && kill "$runner" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failed=1; }
# Polls a condition up to $1 tenths of a second.
within() {
  limit=$1; shift
  i=0
  while [ "$i" -lt "$limit" ]; do
    if "$@"; then return 0; fi
    sleep 0.1; i=$((i + 1))
  done
  return 1
}
has() { [ -n "$(mine "$1")" ]; }
none_left() { ! has KivLauncher && ! has Kiv && ! has ZumletManager; }
stopped_cleanly() { none_left && [ ! -e "$lock" ]; }

# A private installation (hard links, else copies): the start sequence ends
# leftover programs of its own bin folder only, so that runs beside this one
# keep theirs.
mkdir -p "$root/install/bin"
chmod 755 "$root/install" "$root/install/bin"
for f in "$bin"/KivLauncher "$bin"/Kiv "$bin"/Kiv*.so "$bin"/VekDirectory.so "$bin"/libVek.so "$bin"/ZumletManager; do
  [ -e "$f" ] || continue
  ln "$f" "$root/install/bin/" 2>/dev/null || cp -p "$f" "$root/install/bin/" || exit 1
done
kivreg="$bin/kivreg"
bin="$root/install/bin"
"$kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$root/install/" || exit 1
"$kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 3
"$kivreg" set 'Software\Dorvane\Kiv\Config' tessaro.pemkolistener.enabled --string false

if command -v xvfb-run >/dev/null 2>&1 && command -v xauth >/dev/null 2>&1; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-nolisten tcp" "$bin/KivLauncher" >"$root/first.out" 2>&1 &
else
  echo "xvfb-run missing: off screen"
  QT_QPA_PLATFORM=offscreen "$bin/KivLauncher" >"$root/first.out" 2>&1 &
fi
runner=$!
export QT_QPA_PLATFORM=offscreen

within 300 has Kiv || fail "the module host did not start"
"$bin/KivLauncher" >/dev/null 2>&1; rc=$?
[ "$rc" = 0 ] || fail "second start exited $rc"
grep -q "Cannot start KivLauncher, another instance of KivLauncher is already running" "$log" ||
  fail "no duplicate line in the log"
"$bin/KivLauncher" --preSetup >/dev/null 2>&1; rc=$?
[ "$rc" = 0 ] || fail "--preSetup exited $rc"

# Options that only pass a message end with 0; "--indexing" then meets the
# running instance and ends as a duplicate.
duplicates_before=$(grep -c "another instance of KivLauncher is already running" "$log")
"$bin/KivLauncher" --indexing >/dev/null 2>&1; rc=$?
[ "$rc" = 0 ] || fail "--indexing exited $rc"
within 50 grep -q "received Start Indexing message" "$log" || fail "START_INDEXING not received"
[ "$(grep -c "another instance of KivLauncher is already running" "$log")" -gt "$duplicates_before" ] ||
  fail "--indexing beside a running launcher did not end as a duplicate"
"$bin/KivLauncher" --refreshTrayIcon >/dev/null 2>&1; rc=$?
[ "$rc" = 0 ] || fail "--refreshTrayIcon exited $rc"
within 50 grep -q "received Refresh Tray Icon message" "$log" || fail "REFRESH_TRAY_ICON not received"
"$bin/KivLauncher" -firewalladd "Kiv server" "$bin/Kiv" >/dev/null 2>&1; rc=$?
[ "$rc" = 0 ] || fail "-firewalladd exited $rc"
if command -v sqlite3 >/dev/null 2>&1; then
  [ "$(sqlite3 "$root/registry.db" "SELECT name FROM firewall WHERE program = '$bin/Kiv'")" = "Kiv server" ] ||
    fail "no firewall record"
fi

"$bin/KivLauncher" --stop >/dev/null 2>&1; rc=$?
[ "$rc" = 0 ] || fail "--stop exited $rc"
within 350 stopped_cleanly || fail "processes or the lock left 35 s after --stop: $(mine KivLauncher) $(mine Kiv)"
wait "$runner" 2>/dev/null
runner=
[ "$(tail -n 1 "$log" | sed 's/^.* - //')" = "=== KivLauncher shut down ===" ] || fail "log does not end with the shut-down line"

# A restart: the launcher shuts down and starts again in its own process,
# which writes its lock again and starts a new module host.
"$bin/KivLauncher" >"$root/second.out" 2>&1 &
within 300 has Kiv || fail "the module host did not start again"
within 100 test -s "$lock" || fail "no lock"
old="$(cat "$lock")"
old_host="$(mine Kiv)"
starts="$(grep -c -- '- - - - - Starting KivLauncher - - - - -' "$log")"
"$bin/KivLauncher" --restartKiv >/dev/null 2>&1; rc=$?
[ "$rc" = 0 ] || fail "--restartKiv exited $rc"
# The --restartKiv run and the restarted launcher each log a start.
restarted() { [ "$(grep -c -- '- - - - - Starting KivLauncher - - - - -' "$log")" -ge $((starts + 2)) ]; }
within 350 restarted || fail "the launcher did not start again"
same_lock() { [ -s "$lock" ] && [ "$(cat "$lock")" = "$old" ] && kill -0 "$old" 2>/dev/null; }
within 300 same_lock || fail "the restarted launcher is not the same process in the lock ($old): $(cat "$lock" 2>/dev/null)"
new_host() { [ -n "$(mine Kiv)" ] && [ "$(mine Kiv)" != "$old_host" ]; }
within 300 new_host || fail "the restarted launcher did not start the module host"
"$bin/KivLauncher" --stop >/dev/null 2>&1
within 350 stopped_cleanly || fail "processes or the lock left after the second stop"

# A launcher that the single-instance check cannot see (its socket lies in
# another session's runtime folder) is still found by its lock: a start from
# the service ends with 254, a start at log-on takes over from it.
mkdir -m 700 "$root/runA" "$root/runB"
XDG_RUNTIME_DIR="$root/runA" "$bin/KivLauncher" >"$root/a.out" 2>&1 &
within 300 has Kiv || fail "launcher A did not start the module host"
within 100 test -s "$lock" || fail "no lock of launcher A"
first_pid="$(cat "$lock")"
XDG_RUNTIME_DIR="$root/runB" "$bin/KivLauncher" --fromService >/dev/null 2>&1; rc=$?
[ "$rc" = 254 ] || fail "--fromService beside a running launcher exited $rc"
grep -q "user mode Kiv already running, quit." "$log" || fail "no service duplicate line"
XDG_RUNTIME_DIR="$root/runB" "$bin/KivLauncher" /background >"$root/b.out" 2>&1 &
within 350 sh -c "! kill -0 $first_pid 2>/dev/null" || fail "launcher A did not end on the take-over"
taken_over() { [ -s "$lock" ] && [ "$(cat "$lock")" != "$first_pid" ] && has Kiv; }
within 400 taken_over || fail "launcher B did not take over"
# SIGTERM quits in order, as "QUIT_KIV" does.
kill -TERM "$(cat "$lock")"
within 350 stopped_cleanly || fail "processes or the lock left after SIGTERM"
tail -n 1 "$log" | grep -q "=== KivLauncher shut down ===" || fail "SIGTERM did not shut down in order"

# A data root that cannot be made holds no settings store: the start ends
# at once with the store's failing status and says why, without a crash.
touch "$root/plainfile"
KIV_ROOT="$root/plainfile/root" "$bin/KivLauncher" >"$root/noroot.out" 2>&1; rc=$?
[ "$rc" = 3 ] && grep -q "cannot open the settings store $root/plainfile/root/registry.db" "$root/noroot.out" ||
  fail "a start without a data folder exited $rc: $(cat "$root/noroot.out")"

# Run from the build's own bin/ with no InstallDir: the launcher finds the
# directory and the module host beside itself, and the module host holds no
# socket of the launcher (they share no socket inode).
fresh="$root/fresh"
mkdir -p "$fresh"
(
  export KIV_ROOT="$fresh" HOME="$fresh" XDG_RUNTIME_DIR="$fresh"
  "$kivreg" set 'Software\Dorvane\Kiv\Config' tessaro.pemkolistener.enabled --string false
  "$build_bin/KivLauncher" >"$root/fresh.out" 2>&1 &
  launcher=$!
  mine_fresh() {
    for pid in $(pgrep -u "$(id -u)" -x "$1"); do
      { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qx "KIV_ROOT=$fresh" && echo "$pid"
    done
  }
  answers() { python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", 29831), 1)' 2>/dev/null; }
  host_up() { [ -n "$(mine_fresh Kiv)" ]; }
  status=0
  within 300 answers || { echo "FAIL: no directory on 29831 from the build's bin without InstallDir"; status=1; }
  if within 300 host_up; then
    host="$(mine_fresh Kiv | head -n 1)"
    sockets() { ls -l "/proc/$1/fd" 2>/dev/null | sed -n 's/.*\(socket:\[[0-9]*\]\).*/\1/p' | sort -u; }
    sockets "$launcher" >"$root/launcher.sockets"
    sockets "$host" >"$root/host.sockets"
    [ -s "$root/launcher.sockets" ] || { echo "FAIL: no socket of the launcher seen"; status=1; }
    shared="$(comm -12 "$root/launcher.sockets" "$root/host.sockets")"
    [ -z "$shared" ] || { echo "FAIL: the module host holds sockets of the launcher: $shared"; status=1; }
  else
    echo "FAIL: the module host did not start from the build's bin"; status=1
  fi
  "$build_bin/KivLauncher" --stop >/dev/null 2>&1
  within 350 sh -c "! kill -0 $launcher 2>/dev/null" || { echo "FAIL: the launcher did not stop"; status=1; }
  for pid in $(mine_fresh Kiv) $(mine_fresh KivLauncher); do kill -9 "$pid" 2>/dev/null; done
  exit "$status"
) || failed=1

# A launcher that listens but never takes a message: --stop asks it again
# and then says that the stop failed, instead of answering 0; --restartKiv
# says the same of its restart.
digest="$(printf %s "$(realpath "$root")" | sha1sum | cut -c1-12)"
mkdir -p -m 700 "$root/instances"
deaf_socket="$root/instances/KivLauncher-$digest"
rm -f "$deaf_socket"
python3 -c '
import socket, sys
listener = socket.socket(socket.AF_UNIX)
listener.bind(sys.argv[1])
listener.listen(8)
held = []
while True:
    held.append(listener.accept()[0])
' "$deaf_socket" &
deaf=$!
within 50 test -S "$deaf_socket" || fail "the deaf listener did not start"
"$bin/KivLauncher" --stop >"$root/deaf-stop.out" 2>&1; rc=$?
[ "$rc" = 1 ] || fail "--stop to a launcher that never takes the message exited $rc"
grep -q "did not take the message to stop" "$root/deaf-stop.out" || fail "--stop did not say the stop failed: $(cat "$root/deaf-stop.out")"
# So does --restartKiv, which asks once: a second message could restart twice.
"$bin/KivLauncher" --restartKiv >"$root/deaf-restart.out" 2>&1; rc=$?
[ "$rc" = 1 ] || fail "--restartKiv to a launcher that never takes the message exited $rc"
grep -q "did not take the message to restart" "$root/deaf-restart.out" ||
  fail "--restartKiv did not say the restart failed: $(cat "$root/deaf-restart.out")"
kill "$deaf" 2>/dev/null
rm -f "$deaf_socket"
"$bin/KivLauncher" --stop >/dev/null 2>&1 || fail "--stop with no launcher listening exited $?"

[ "$failed" = 0 ] && echo "launcher system check passed"
exit "$failed"
