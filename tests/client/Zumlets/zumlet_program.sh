#!/usr/bin/env bash
# Starts ZumletManager (a copy beside a "Zumlets" folder of the sample
# widgets) with a fresh KIV_ROOT on a bus of its own, asks it for one page of
# each kind, checks every page with xmllint, then stops it with SIGTERM.
# Arguments: the build's bin folder, the sample widgets, the fetch helper.
set -euo pipefail
bin="$1" samples="$2" fetch="$3"
. "$(dirname "$0")/../../support/ci_skip.sh"
command -v xmllint >/dev/null || kiv_cannot_run "xmllint is not installed"
root="$(mktemp -d /tmp/kiv-zumlets-XXXXXX)"
directory_pid=""
manager_pid=""
cleanup() {
  [ -n "$manager_pid" ] && kill -KILL "$manager_pid" 2>/dev/null || true
  [ -n "$directory_pid" ] && kill -TERM "$directory_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root"
"$bin/kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4

mkdir -p "$root/program/Zumlets" "$root/pages"
cp "$bin/ZumletManager" "$root/program/"
cp -r "$samples/pages" "$samples/broken" "$root/program/Zumlets/"
log="$root/ProgramData/Dorvane/Logs/ZumletManager.log"

"$bin/vekdirectory" &
directory_pid=$!
"$root/program/ZumletManager" >"$root/stdout.txt" &
manager_pid=$!
for _ in $(seq 200); do
  grep -q 'Register returned 0' "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q 'Register returned 0' "$log" || { echo "ZumletManager did not register"; cat "$log" || true; exit 1; }

codes="$("$fetch" "$root/pages" pages /list pages /message pages /stream pages /form pages /redirect \
         pages /settings pages /error broken /list)"
expected="$(printf '0\n0\n0\n0\n0\n0\n404\n404')"
[ "$codes" = "$expected" ] || { echo "return codes:"; echo "$codes"; exit 1; }
for page in "$root"/pages/*.xml; do
  xmllint --noout "$page"
  root_name="$(xmllint --xpath 'name(/*)' "$page")"
  [ "$root_name" = "zumletContent" ] || { echo "$page has the root $root_name"; exit 1; }
done
[ "$(ls "$root"/pages/*.xml | wc -l)" -eq 6 ] || { echo "not every page was written"; exit 1; }

kill -TERM "$manager_pid"
status=0
wait "$manager_pid" || status=$?
manager_pid=""
[ "$status" -eq 0 ] || { echo "ZumletManager exited with $status"; exit 1; }
for _ in $(seq 50); do
  grep -q 'Received signal 15 -> terminating' "$log" && break
  sleep 0.1
done
grep -q 'Received signal 15 -> terminating' "$log" || { echo "no signal line"; cat "$log"; exit 1; }
# A failing script is found by the runtime's line and Lua's own message.
grep -q 'error calling lua.test' "$root/stdout.txt" || { echo "no error line on standard output"; exit 1; }
grep -q 'widget failed on purpose' "$log" || { echo "Lua's message is not in the log"; exit 1; }
echo "ZumletManager served and stopped cleanly"
