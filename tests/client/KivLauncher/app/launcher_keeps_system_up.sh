#!/usr/bin/env bash
# The launcher keeps the system up, each part on a fresh data root with a
# private installation of the build's programs:
#  - a module host killed with SIGKILL is logged at once and started again,
#    and the library answers again; a stop asked for starts nothing;
#  - a module host that crashes at every start (a stand-in that goes through
#    the crash handler) is started again 5 times, each end logged with its
#    crash dump, then shown as failed and left down;
#  - started as the unit that KivMediaService -install writes runs it, as
#    PID 1 of a PID namespace (its manager, like the kernel there, ends every
#    process of the unit when the main one ends), --restartKiv restarts the
#    launcher in place: the same process, the system up again.
# Process checks look only at processes of the part's data root.
# Usage: launcher_keeps_system_up.sh BIN_DIR FIXTURE_DIR (inside run_in_netns.sh)
set -u
build_bin="$(cd "$1" && pwd)"
fixtures="$(cd "$2" && pwd)"
. "$(dirname "$0")/../../../support/ci_skip.sh"
[ "${KIV_IN_NETNS:-}" = 1 ] || kiv_cannot_run "needs a private network namespace (run_in_netns.sh)"
unshare -p -f --mount-proc true 2>/dev/null || kiv_cannot_run "PID namespaces are not permitted here"
top="$(mktemp -d /tmp/kiv-keeps-up.XXXXXX)"
chmod 755 "$top"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY DISPLAY
export QT_QPA_PLATFORM=offscreen
failed=0
fail() { echo "FAIL [$part]: $*"; failed=1; }

# Pids of the user's processes named $1 that run with the data root $root.
mine() {
  local pid
  for pid in $(pgrep -u "$(id -u)" -x "$1"); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "KIV_ROOT=$root" && echo "$pid"
  done
}
cleanup() {
  local r name pid
  for r in "$top"/*/; do
    root="${r%/}"
    for name in KivLauncher Kiv ZumletManager; do
      for pid in $(mine "$name"); do kill -9 "$pid" 2>/dev/null; done
    done
  done
  [ -n "${ns:-}" ] && kill -9 "$ns" 2>/dev/null
  [ "${KIV_KEEP:-}" = 1 ] && echo "kept $top" || rm -rf "$top"
}
trap cleanup EXIT
# Polls a command up to $1 tenths of a second.
within() {
  local limit=$1 i=0
  shift
  while [ "$i" -lt "$limit" ]; do
    "$@" && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}
now_ms() { date +%s%3N; }
has() { [ -n "$(mine "$1")" ]; }
none_left() { ! has KivLauncher && ! has Kiv && ! has ZumletManager; }
ready() { KIV_ROOT="$root" "$build_bin/vekcall" KivMediaV2 IsReady 2>/dev/null | grep -q '^{"code":0,'; }

# A fresh data root $top/$1 and its installation $root/install/bin, hard
# links of the build's programs (copies where links fail); the programs
# named after the first argument come from the fixtures instead, as
# NAME=FIXTURE.
new_system() {
  root="$top/$1"
  shift
  bin="$root/install/bin"
  log="$root/ProgramData/Dorvane/Logs/KivLauncher.log"
  mkdir -p "$bin"
  chmod 755 "$root" "$root/install" "$bin"
  local f
  for f in "$build_bin"/KivLauncher "$build_bin"/Kiv "$build_bin"/Kiv*.so "$build_bin"/VekDirectory.so \
    "$build_bin"/libVek.so "$build_bin"/ZumletManager; do
    [ -e "$f" ] || continue
    ln "$f" "$bin/" 2>/dev/null || cp -p "$f" "$bin/" || return 1
  done
  for f in "$@"; do
    rm -f "$bin/${f%%=*}"
    cp "$fixtures/${f#*=}" "$bin/${f%%=*}" && chmod 755 "$bin/${f%%=*}"
  done
  KIV_ROOT="$root" "$build_bin/kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$root/install/" || return 1
  KIV_ROOT="$root" "$build_bin/kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 3
  KIV_ROOT="$root" "$build_bin/kivreg" set 'Software\Dorvane\Kiv\Config' tessaro.pemkolistener.enabled --string false
}
# Runs the launcher of the current system with arguments, in the background.
start_launcher() {
  KIV_ROOT="$root" HOME="$root" XDG_RUNTIME_DIR="$root" "$bin/KivLauncher" "$@" >>"$root/launcher.out" 2>&1 &
}
stop_launcher() {
  KIV_ROOT="$root" HOME="$root" XDG_RUNTIME_DIR="$root" "$bin/KivLauncher" --stop >/dev/null 2>&1
  within 350 none_left || fail "processes left 35 s after --stop: $(mine KivLauncher) $(mine Kiv)"
}

# --- a killed module host is started again --------------------------------
part="killed module host"
new_system killed || exit 1
start_launcher
if within 600 ready; then
  old="$(mine Kiv)"
  kill -9 "$old"
  killed_at=$(now_ms)
  line="the module host Kiv (pid $old) ended unexpectedly: killed by signal 9 (SIGKILL), no crash dump; starting it again (1 of 5 within 10 minutes)"
  within 50 grep -qF "[ERROR] - [KivLauncher::onTaskEnded] $line" "$log" ||
    fail "no ERROR line within 5 s: $(grep -F 'onTaskEnded' "$log")"
  replaced() { local now; now="$(mine Kiv)"; [ -n "$now" ] && [ "$now" != "$old" ]; }
  if within 150 replaced && within 150 ready; then
    echo "killed module host: the library answers again $(($(now_ms) - killed_at)) ms after the kill"
  else
    fail "the library did not answer again within 15 s of the kill (host now: $(mine Kiv))"
  fi
  errors_before=$(grep -c 'ended unexpectedly' "$log")
  stop_launcher
  [ "$(grep -c 'ended unexpectedly' "$log")" = "$errors_before" ] || fail "the asked stop was taken for a death"
  grep -q 'the module host Kiv started again' "$log" || fail "no line for the start again"
else
  fail "the library did not answer within 60 s of the start: $(tail -n 5 "$log")"
  stop_launcher
fi

# --- a module host that crashes at every start -----------------------------
part="crashing module host"
new_system crashing Kiv=CrashingHost || exit 1
start_launcher
given_up() { grep -qF 'it ended 6 times within 10 minutes and is not started again' "$log" 2>/dev/null; }
if within 300 given_up; then
  sleep 2
  starts="$(grep -c '^Kiv ' "$root/standin.trace")"
  [ "$starts" = 6 ] || fail "the host was started $starts times, not 6 (the first and 5 again)"
  # Each end named with the dump of its own process.
  while read -r name pid; do
    dump="$(grep -F "(pid $pid) ended unexpectedly: exit status 139, crash dump " "$log" | sed 's/.*crash dump \([^;]*\);.*/\1/')"
    [ -n "$dump" ] && grep -qx "pid: $pid" "$dump" 2>/dev/null || fail "the end of $pid names no dump of its own: '$dump'"
  done <"$root/standin.trace"
  status="$(KIV_ROOT="$root" "$build_bin/vekcall" KivLauncher GetKivStatus 2>&1)"
  printf '%s' "$status" | grep -q '"answer":\[201\]' || fail "the status does not show the failure: $status"
  grep -qF 'Kiv status error' "$log" && fail "the failure was shown as an unknown status"
else
  fail "no give-up line within 30 s: $(grep -F 'onTaskEnded' "$log" | tail -n 3)"
fi
stop_launcher

# --- the launcher's restart in place, as the service unit runs it ----------
part="restart in place"
new_system service || exit 1
units="$root/units"
mkdir -p "$units"
KIV_ROOT="$root" "$build_bin/kivreg" set 'Software\Dorvane\Kiv\Config' service.unitFolder --string "$units"
out="$(KIV_ROOT="$root" HOME="$root" "$build_bin/KivMediaService" -install kivtest "$(id -un)" 2>&1)"
unit="$units/kivtest.service"
[ "$out" = "Service installed!" ] && [ -f "$unit" ] || fail "no unit written: $out"
# The unit's manager follows its main process: the launcher itself, directly.
grep -qx 'Type=simple' "$unit" || fail "the unit is not Type=simple: $(cat "$unit")"
grep -q '^KillMode=' "$unit" && fail "the unit changes how its processes are stopped: $(grep '^KillMode=' "$unit")"
exec_line="$(sed -n 's/^ExecStart=//p' "$unit")"
program="$(printf '%s' "$exec_line" | sed -n 's/^"\([^"]*\)".*/\1/p')"
arguments="$(printf '%s' "$exec_line" | sed -n 's/^"[^"]*" *//p')"
folder="$(sed -n 's/^WorkingDirectory=//p' "$unit")"
[ "$program" = "$bin/KivLauncher" ] || fail "ExecStart runs '$program', not the launcher"
(
  cd "$folder" || exit 1
  # shellcheck disable=SC2086 # the unit's own words
  KIV_ROOT="$root" HOME="$root" XDG_RUNTIME_DIR="$root" exec unshare -p -f --mount-proc "$program" $arguments \
    >>"$root/launcher.out" 2>&1
) &
ns=$!
launcher_pid() { pgrep -P "$ns" -x KivLauncher; }
if within 600 ready && [ -n "$(launcher_pid)" ]; then
  pid="$(launcher_pid)"
  nspid="$(sed -n 's/^NSpid:.*[[:space:]]\([0-9]*\)$/\1/p' "/proc/$pid/status")"
  [ "$nspid" = 1 ] || fail "the launcher is not PID 1 of its namespace ($nspid)"
  host="$(mine Kiv)"
  restarted_at=$(now_ms)
  KIV_ROOT="$root" HOME="$root" XDG_RUNTIME_DIR="$root" "$bin/KivLauncher" --restartKiv >/dev/null 2>&1 ||
    fail "--restartKiv exited $?"
  started_twice() { [ "$(grep -c -- '- - - - - Starting KivLauncher - - - - -' "$log")" -ge 2 ]; }
  new_host() { local now; now="$(mine Kiv)"; [ -n "$now" ] && [ "$now" != "$host" ]; }
  if within 300 started_twice && within 300 new_host && within 300 ready; then
    echo "restart in place: the library answers again $(($(now_ms) - restarted_at)) ms after --restartKiv"
  else
    fail "the system is not up again 30 s after --restartKiv: launcher $(launcher_pid), host $(mine Kiv)"
  fi
  [ "$(launcher_pid)" = "$pid" ] || fail "the launcher's process changed: $pid, now '$(launcher_pid)'"
  grep -q 'KivLauncher starts again in this process' "$log" || fail "no line for the restart in place"
  [ "$(grep -c 'KivLauncher started from service' "$log")" -ge 2 ] || fail "the restarted launcher is no longer the service's"
  grep -qF 'could not start again in this process' "$log" && fail "$(grep -F 'could not start again' "$log")"
else
  fail "the system did not come up as PID 1 within 60 s: $(tail -n 5 "$log")"
fi
stop_launcher
wait "$ns" 2>/dev/null
ns=

[ "$failed" = 0 ] && echo "the launcher kept the system up"
exit "$failed"
