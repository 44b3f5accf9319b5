#!/bin/bash
# The program itself on a virtual display with a private data root: every
# invalid command line logs why and ends with 0; while a wizard is shown, a
# second start hands "ACTIVATE" (or, with exactly -pemko, "PEMKO_PLUGGED")
# to the running one and ends with 0.
# usage: setup_wizard_program.sh PROGRAM KIVREG
set -u
. "$(dirname "$0")/../../support/ci_skip.sh"
program=$1 kivreg=$2
root=$(mktemp -d)
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
export KIV_ROOT=$root HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_RUNTIME_DIR=$root/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
"$kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4 || kiv_cannot_run "kivreg cannot write the settings store"
log=$root/ProgramData/Dorvane/Logs/KivSetupWizard.log
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Each invalid form: exit 0 at once, its line in the log.
while IFS='|' read -r expected args; do
  [ -f "$log" ] && : > "$log"
  # shellcheck disable=SC2086
  timeout 20 "$program" $args
  code=$?
  [ "$code" = 0 ] || fail "'$args' ended with $code"
  grep -q "\[INFO \] - ${expected}Usage:" "$log" || fail "'$args' did not log '${expected}Usage:'"
done <<'CASES'
Invalid argument, |-tv alice -tuner foo
Invalid argument, |-pemko
Invalid argument, |-x alice
Invalid argument, |alice
|-tv alice -tuner
|-tv alice -tuner analog extra
CASES

# The whole set-up starts with the language wizard: a first instance shows it.
: > "$log"
"$program" &
first=$!
for _ in $(seq 1 100); do
  grep -q "\[main\] starting Language Wizard." "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q "\[main\] starting Language Wizard." "$log" || fail "the first instance showed no language wizard"

second() { # expected message, arguments...
  local expected=$1 before
  shift
  before=$(grep -c "message received: " "$log")
  timeout 20 "$program" "$@"
  local code=$?
  [ "$code" = 0 ] || fail "second start '$*' ended with $code"
  # Each start hands over one message, and this one is the newest.
  for _ in $(seq 1 50); do
    if [ "$(grep -c "message received: " "$log")" -gt "$before" ]; then
      grep "message received: " "$log" | tail -n 1 | grep -q "message received: $expected\$" && return
      break
    fi
    sleep 0.1
  done
  fail "the running instance received no $expected from '$*'"
}
second ACTIVATE
second ACTIVATE -tv alice
second PEMKO_PLUGGED -PEMKO
second ACTIVATE -pemko extra
grep -q "Cannot start SetupWizard: another instance of SetupWizard is already running" "$log" ||
  fail "a second start did not say why it ends"
grep -q "A pemko has been plugged" "$log" || fail "-pemko did not log its plug"
kill -0 "$first" 2>/dev/null || fail "the first instance did not stay"

[ "$failures" = 0 ] || { cat "$log"; exit 1; }
echo "setup wizard program checks passed"
