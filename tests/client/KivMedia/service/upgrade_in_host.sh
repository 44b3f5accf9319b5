#!/usr/bin/env bash
# Two library files without a "DatabaseVersion" record are put into place
# (made by one-shot runs, then stripped of their version, with the iTunes
# library enabled) and the module host starts the media library beside the
# bus directory and a stand-in launcher: both files read "3.0" afterwards
# and the stand-in control panel of <InstallDir>/bin recorded exactly one
# start, with "--indexing".
# Arguments: the host, the module, kivreg, the stand-in launcher, the directory module.
set -euo pipefail
host="$1" module="$2" kivreg="$3" standin="$4" directory="$5"
. "$(dirname "$0")/../../../support/ci_skip.sh"
[ -n "${KIV_IN_NETNS:-}" ] || kiv_cannot_run "needs its own network namespace (run_in_netns.sh)"
command -v sqlite3 >/dev/null || kiv_cannot_run "sqlite3 is not installed"

root="$(mktemp -d /tmp/kivmedia-upgrade-XXXXXX)"
standin_pid="" pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  [ -n "$standin_pid" ] && kill -TERM "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen
bin="$root/program"
mkdir -m 0755 "$bin" "$root/install" "$root/install/bin" "$root/old"
cp "$host" "$module" "$bin/"
"$kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4
"$kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$root/install"
record="$root/panel.args"
printf '#!/bin/sh\necho "$@" >> %s\n' "$record" > "$root/install/bin/KivControlPanel"
chmod 0755 "$root/install/bin/KivControlPanel"

data="$root/ProgramData/Dorvane/KivMediaV2"
log="$root/ProgramData/Dorvane/Logs/KivMedia.log"
hostlog="$root/ProgramData/Dorvane/Logs/Kiv.log"
for login in anna bert; do
  printf 'secret words\n' | timeout 30 "$bin/Kiv" KivMedia.so "$login" -password - \
    || { echo "one-shot run for $login failed"; cat "$log" "$hostlog" || true; exit 1; }
done
dbs=()
for login in anna bert; do
  number="$(awk -v l="$login" '$2 == l { print $1 }' "$data/userMapping")"
  db="KivMedia$number.db"
  [ -f "$data/$db" ] || { echo "no database for $login"; ls -l "$data"; exit 1; }
  # The old library as the previous version left it: no version record.
  mv "$data/$db" "$root/old/$db"
  sqlite3 "$root/old/$db" "DELETE FROM ConfigurationRecords WHERE Name='DatabaseVersion';
    INSERT OR REPLACE INTO ConfigurationRecords (Name, Value) VALUES ('app.iTunes.enabled', 'true');"
  [ -z "$(sqlite3 "$root/old/$db" "SELECT Value FROM ConfigurationRecords WHERE Name='DatabaseVersion'")" ]
  cp "$root/old/$db" "$data/$db"
  dbs+=("$data/$db")
done
rm -f "$record"

restarts="$root/restarts" ready="$root/ready"
"$standin" "$directory" "$restarts" "$ready" &
standin_pid=$!
for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.05; done
[ -e "$ready" ] || { echo "stand-in launcher did not start"; exit 1; }

rm -f "$log"
"$bin/Kiv" &
pid=$!
versions() { for db in "${dbs[@]}"; do sqlite3 "$db" "SELECT Value FROM ConfigurationRecords WHERE Name='DatabaseVersion'"; done | tr '\n' ' '; }
for _ in $(seq 300); do
  [ "$(versions)" = "3.0 3.0 " ] && grep -q 'S T A R T I N G' "$log" 2>/dev/null && break
  sleep 0.1
done
# Let a second, faulty start of the panel show itself.
sleep 1
kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { echo "host still running 10 s after SIGTERM"; exit 1; }
wait "$pid" || true
pid=""

[ "$(versions)" = "3.0 3.0 " ] || { echo "versions: $(versions)"; cat "$log"; exit 1; }
[ -f "$record" ] || { echo "the control panel was not started"; cat "$log"; exit 1; }
starts="$(grep -c '^--indexing$' "$record" || true)"
lines="$(wc -l < "$record")"
[ "$starts" = 1 ] && [ "$lines" = 1 ] || { echo "control panel starts:"; cat "$record"; exit 1; }
echo "upgrade in host ok"
