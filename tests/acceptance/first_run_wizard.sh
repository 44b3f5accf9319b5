#!/bin/sh
# A new user's first run of the setup wizard, on the virtual display this
# runs on (xvfb-run), driven as a user drives it: Return on the language
# page; on the account page a click in the login field, then the login, the
# e-mail, the password and its confirmation typed with Tab between them, and
# Return; Return on the media sources page, which offers the user's own
# folders; the first indexing runs to its end (a warning box that it shows
# is answered with Return); a click on Next; "Skip" at the country (no tuner here);
# Return on the final dialog, which ends the program. The wizard starts the
# system itself. The clicks go where a user clicks: the wizard's windows
# have fixed sizes, so their fields and buttons stay where they are.
# The system the wizard started runs on this display, as on a user's
# desktop: once driven, the session stays until the file DONE is made (at
# most 10 minutes).
# With MODE "local" (no web service set, the default) the wizard is not
# started here: scripts/launch.sh starts Kiv on a new data folder, and the
# launcher opens the wizard; Back on the account page is tried first (the
# language page again, then Return), and the account has no e-mail.
# Usage: first_run_wizard.sh BUILD_DIR OUT_DIR LOGIN PASSWORD WEB_LOG RESULT DONE [MODE]
# Writes one line "FAIL step: what" per failure to RESULT, then "driven".
set -u
build=$1 out=$2 login=$3 password=$4 web_log=$5 result=$6 done=$7 mode=${8:-web}
wizard=
: >"$result"
# The session lasts until the system is used and stopped.
session() {
  echo driven >>"$result"
  i=0
  while [ ! -e "$done" ] && [ "$i" -lt 6000 ]; do
    sleep 0.1
    i=$((i + 1))
  done
}
trap '[ -n "$wizard" ] && kill "$wizard" 2>/dev/null; session' EXIT
pictures=first-run
[ "$mode" = local ] && pictures=first-desktop
shot() { import -window root "$out/$pictures-$1.png" 2>/dev/null; }
fail() { echo "FAIL $1: $2" >>"$result"; shot "failed"; exit 1; }
. "$(dirname "$0")/within.sh"
window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window "$1")" ]; }
# A window other than $2 titled $1: the next wizard, or the next one's page in a new window.
has_other_window() { w=$(window "$1"); [ -n "$w" ] && [ "$w" != "$2" ]; }
focus() {
  wid=$(window "$1")
  [ -n "$wid" ] || return 1
  xdotool windowfocus --sync "$wid" 2>/dev/null
  sleep 0.3
}
running() { kill -0 "$wizard" 2>/dev/null; }
# The library's indexing state, read from the bus: the drive waits for it
# as a user waits for the bar; nothing is set up through the bus.
indexed() { "$build/bin/vekcall" KivMediaV2 GetIndexingState 2>/dev/null | grep -q '"answer":\["DONE"'; }

bin="$build/bin"
if [ "$mode" = local ]; then
  # The start of a new user on a desktop: the launcher hands over to the wizard.
  bash "$(dirname "$0")/../../scripts/launch.sh" >"$out/first-run-launch.out" 2>&1 &
  launch=$!
  wizard_pid() { wizard=$(pgrep -n -u "$(id -u)" -x KivSetupWizard); [ -n "$wizard" ]; }
  within 300 wizard_pid || fail "start" "the launcher opened no wizard within 30 s: $(tail -n 3 "$out/first-run-launch.out")"
  # The launcher ends once the wizard runs: the wizard starts Kiv again.
  within 300 sh -c "! kill -0 $launch 2>/dev/null" || fail "start" "the launcher still runs beside the wizard"
  wait "$launch"
else
  "$bin/KivSetupWizard" >"$out/first-run-wizard.out" 2>&1 &
  wizard=$!
fi
within 300 has_window "Kiv Account Setup Wizard" || fail "start" "no language page within 30 s"
language=$(window "Kiv Account Setup Wizard")
focus "Kiv Account Setup Wizard"
shot language
# Language page: English stays; Return is Next.
xdotool key Return
within 100 has_other_window "Kiv Account Setup Wizard" "$language" || fail "language" "no account page after Next"
if [ "$mode" = local ]; then
  # Back (Alt+B) on the account page: the language page again, then on.
  account=$(window "Kiv Account Setup Wizard")
  focus "Kiv Account Setup Wizard"
  xdotool key alt+b
  within 100 has_other_window "Kiv Account Setup Wizard" "$account" || fail "back" "no language page after Back"
  language=$(window "Kiv Account Setup Wizard")
  focus "Kiv Account Setup Wizard"
  shot language-again
  xdotool key Return
  within 100 has_other_window "Kiv Account Setup Wizard" "$language" || fail "back" "no account page after the language page"
fi
focus "Kiv Account Setup Wizard" || fail "account" "the account page went away"
sleep 0.5
shot account
# Create Account tab: the login field, then Tab through the form (no
# e-mail without a web service).
if [ "$mode" = local ]; then
  xdotool mousemove --window "$wid" 313 240 click 1
else
  xdotool mousemove --window "$wid" 313 172 click 1
fi
sleep 0.3
xdotool type --delay 30 "$login"
xdotool key Tab
if [ "$mode" != local ]; then
  xdotool type --delay 30 "$login@example.org"
  xdotool key Tab
fi
xdotool type --delay 30 "$password"
xdotool key Tab
xdotool type --delay 30 "$password"
shot account-filled
xdotool key Return
if [ "$mode" != local ]; then
  created() { grep -q "special.user.create.*	lg: $login	" "$web_log" 2>/dev/null; }
  within 200 created || fail "account" "the web service was not asked to create '$login' within 20 s"
fi
# The answer comes back, the media sources page follows.
sleep 3
has_window "Error" && fail "account" "the account was refused"
shot media-sources
xdotool key Return
# Indexing page: the wizard starts the system, registers the account, adds
# the folders and indexes them.
within 1800 indexed || fail "indexing" "the library was not indexed within 180 s"
# A box the page shows is answered (a warning: the set-up goes on; an error
# ends the wizard); then Next leads to the country. Next is clicked, not
# Return: the page's bar may follow the library a moment later, and until
# Next is enabled a Return could go to the focused Skip. Next sits in the
# window's bottom right corner, whatever the page's height.
n=0
while ! has_window "Kiv TV Setup Wizard"; do
  n=$((n + 1))
  [ "$n" -le 30 ] || fail "indexing" "no country page 30 s after the indexing ended"
  running || fail "indexing" "the wizard ended before the country page: $(tail -n 3 "$out/first-run-wizard.out")"
  if has_window "Error"; then
    shot error-box
    fail "indexing" "the indexing page showed an error"
  elif has_window "Warning"; then
    shot warning-box
    focus "Warning"
  else
    shot indexed
    focus "Kiv Account Setup Wizard"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool mousemove --window "$wid" $((WIDTH - 52)) $((HEIGHT - 24)) click 1
    sleep 1
    continue
  fi
  xdotool key Return
  sleep 1
done
focus "Kiv TV Setup Wizard"
shot country
# No TV tuner on this PC: Skip, left of Next.
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove --window "$wid" $((WIDTH - 138)) $((HEIGHT - 24)) click 1
within 100 has_window "Kiv Setup Wizard" || fail "country" "no final dialog after Skip"
focus "Kiv Setup Wizard"
shot final
xdotool key Return
within 100 sh -c "! kill -0 $wizard 2>/dev/null" || fail "final" "the wizard still runs 10 s after Close"
if [ "$mode" = local ]; then
  # Not this script's child: its end is all there is to see.
  wizard=
else
  wait "$wizard"
  code=$?
  wizard=
  [ "$code" = 0 ] || fail "final" "the wizard ended with $code, not 0"
fi
