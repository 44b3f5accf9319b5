#!/usr/bin/env bash
# The module host runs the media library module from its folder beside the
# bus directory and a stand-in launcher, three times on an empty root: each
# start joins the bus without the previous version's upgrade and without
# asking the launcher for a restart; the host stops on SIGTERM within 5 s
# (exit 0) and the module's log ends with its destructor's line. Then a
# one-shot run with a login and a password read from the input makes the
# login's database with the library's tables. The module exports KivMain
# and Close and nothing else.
# Arguments: the host, the module, kivreg, the stand-in launcher, the directory module.
set -euo pipefail
host="$1" module="$2" kivreg="$3" standin="$4" directory="$5"
. "$(dirname "$0")/../../../support/ci_skip.sh"
[ -n "${KIV_IN_NETNS:-}" ] || kiv_cannot_run "needs its own network namespace (run_in_netns.sh)"
command -v sqlite3 >/dev/null || kiv_cannot_run "sqlite3 is not installed"

exports="$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')"
[ "$exports" = "Close KivMain " ] || { echo "unexpected exports: $exports"; exit 1; }

root="$(mktemp -d /tmp/kivmedia-host-XXXXXX)"
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill -TERM "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen
bin="$root/program"
mkdir -m 0755 "$bin"
cp "$host" "$module" "$bin/"
"$kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4

restarts="$root/restarts" ready="$root/ready"
"$standin" "$directory" "$restarts" "$ready" &
standin_pid=$!
for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.05; done
[ -e "$ready" ] || { echo "stand-in launcher did not start"; exit 1; }

log="$root/ProgramData/Dorvane/Logs/KivMedia.log"
hostlog="$root/ProgramData/Dorvane/Logs/Kiv.log"
for run in 1 2 3; do
  rm -f "$log"
  "$bin/Kiv" &
  pid=$!
  for _ in $(seq 100); do
    grep -q 'S T A R T I N G' "$log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q 'S T A R T I N G' "$log" || { echo "module did not start"; cat "$log" "$hostlog" || true; kill -KILL "$pid"; exit 1; }
  # The last run stops the host at once, while the module may still be starting.
  [ "$run" != 3 ] && sleep 0.3
  start=$(kiv_monotonic_ms)
  kill -TERM "$pid"
  status=0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "host still running 5 s after SIGTERM"; kill -KILL "$pid"; exit 1; fi
  wait "$pid" || status=$?
  elapsed=$(( $(kiv_monotonic_ms) - start ))
  [ "$status" -eq 0 ] || { echo "Kiv exited with $status"; cat "$hostlog"; exit 1; }
  [ "$elapsed" -le 5000 ] || { echo "host took $elapsed ms to stop"; exit 1; }

  last="$(tail -n 1 "$log")"
  case "$last" in
    *"~KivModuleBaseQT KivMedia") ;;
    *) echo "last module line: $last"; cat "$log"; exit 1 ;;
  esac
  # The shell's order: loop ended, then the object destroyed.
  close_line="$(grep -n 'KivModuleBaseQT KivMedia close' "$log" | cut -d: -f1)"
  end_line="$(grep -n '~KivModuleBaseQT KivMedia' "$log" | cut -d: -f1)"
  [ -n "$close_line" ] && [ "$close_line" -lt "$end_line" ] || { echo "close line missing or late"; cat "$log"; exit 1; }
  grep -q 'Startup version' "$log"
  grep -q 'All threads shut down' "$log" || { echo "no ordered shutdown"; cat "$log"; exit 1; }
  upgrades="$(grep -c 'Upgrading KivMedia from 2.01' "$log" || true)"
  [ "$upgrades" = 0 ] || { echo "run $run took the upgrade road"; cat "$log"; exit 1; }
done
[ ! -e "$restarts" ] || { echo "the launcher was asked to restart:"; cat "$restarts"; exit 1; }

# The one-shot run: the login on the command line, the password on the input.
rm -f "$log"
status=0
printf 'correct horse\n' | timeout 30 "$bin/Kiv" KivMedia.so anna -password - || status=$?
[ "$status" -eq 0 ] || { echo "one-shot host exited with $status"; cat "$log" "$hostlog" || true; exit 1; }
grep -q 'Created first login anna' "$log" || { echo "no first user"; cat "$log"; exit 1; }
if grep -q 'correct horse' "$log" "$hostlog"; then echo "the password reached a log"; exit 1; fi
if grep -q 'Registering to' "$log"; then echo "the one-shot run joined the bus"; exit 1; fi
data="$root/ProgramData/Dorvane/KivMediaV2"
number="$(awk '$2 == "anna" { print $1 }' "$data/userMapping")"
[ -n "$number" ] || { echo "anna is not in userMapping"; cat "$data/userMapping"; exit 1; }
db="$data/KivMedia$number.db"
[ -f "$db" ] || { echo "no database $db"; ls -l "$data"; exit 1; }
tables="$(sqlite3 "$db" .tables | tr -s ' \t' '\n\n' | grep -v '^$')"
sorts="$(printf '%s\n' "$tables" | grep -c '^Medium_' || true)"
others="$(printf '%s\n' "$tables" | grep -vc '^Medium_' || true)"
# The others include the two order tables (MediumOrder_title, MediumOrder_creationDate).
[ "$sorts" = 19 ] && [ "$others" = 25 ] || { echo "tables: $others + $sorts sort tables"; printf '%s\n' "$tables"; exit 1; }
[ "$(sqlite3 "$db" 'SELECT Login FROM Users')" = anna ] || { echo "no account row"; exit 1; }
echo "module in host ok"
