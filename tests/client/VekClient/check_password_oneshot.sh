#!/bin/bash
# The one-shot account check as the launcher runs it: "Kiv VekClient.so
# --checkpassword -login anna -password -" with the password on standard
# input, against the check's stand-in service on 127.0.0.1. While it runs, the
# process list never shows the password; afterwards "ValidLogin" holds the
# stand-in's verdict (0 for the right password, 1 for a wrong one).
set -u
bin=$1
standin=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/ci_skip.sh"
for tool in "$bin/Kiv" "$bin/VekClient.so" "$bin/kivreg" "$standin"; do
  [ -e "$tool" ] || kiv_cannot_run "missing $tool"
done
command -v ps >/dev/null || kiv_cannot_run "no ps"

root=$(mktemp -d /tmp/kiv-oneshot-XXXXXX)
export KIV_ROOT=$root HOME=$root
trap 'rm -rf "$root"' EXIT
password='s3cret horse pw'
fail=0

check() { # password given, expected verdict
  local given=$1 expected=$2
  "$bin/kivreg" delete 'Software\Dorvane\Kiv\VekClient' ValidLogin >/dev/null 2>&1
  coproc STANDIN { "$standin" "$root/install" "$password"; }
  local spid=$STANDIN_PID line=""
  read -r -t 30 line <&"${STANDIN[0]}"
  [ "$line" = READY ] || { echo "stand-in did not start ($line)"; fail=1; return; }
  printf '%s\n' "$given" | "$bin/Kiv" VekClient.so --checkpassword -login anna -password - &
  local pid=$! seen=0
  for _ in $(seq 1 300); do
    local args
    args=$(ps -o args= -p "$pid" 2>/dev/null) || break
    seen=1
    case "$args" in *"$given"*) echo "the process list shows the password: $args"; fail=1 ;; esac
    sleep 0.05
  done
  wait "$pid"
  local verdict
  verdict=$("$bin/kivreg" get 'Software\Dorvane\Kiv\VekClient' ValidLogin)
  wait "$spid" 2>/dev/null
  [ "$seen" = 1 ] || { echo "the check was never seen running"; fail=1; }
  if [ "$verdict" != "$expected" ]; then
    echo "ValidLogin for '$given' is '$verdict', expected $expected"; fail=1
  fi
}

check "$password" 0
check "wrong pw" 1
if grep -rq -e "$password" -e "wrong pw" "$root" 2>/dev/null; then
  echo "a password reached a file under the root"; fail=1
fi
[ "$fail" = 0 ] && echo "one-shot check: ok"
exit "$fail"
