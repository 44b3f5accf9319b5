#!/bin/sh
# The setup wizard's TV set-up as the README starts it, on the virtual
# display this runs on (xvfb-run), driven as a user drives it: the country
# chosen in its list (typed, then Return) and Next; Return on "Kiv detected
# a DIGITAL tuner"; the scan runs in its "Channels Scan" window to its end;
# the channels listing is photographed, then Finish keeps the channels and
# ends the wizard. A second start is ended with SIGTERM, within 5 s.
# Usage: tv_wizard.sh BUILD_DIR OUT_DIR LOGIN RESULT
# Writes one line "FAIL step: what" per failure to RESULT, then "driven".
set -u
build=$1 out=$2 login=$3 result=$4
: >"$result"
wizard=
trap '[ -n "$wizard" ] && kill -9 "$wizard" 2>/dev/null; echo driven >>"$result"' EXIT
shot() { import -window root "$out/tv-wizard-$1.png" 2>/dev/null; }
fail() { echo "FAIL $1: $2" >>"$result"; shot failed; exit 1; }
. "$(dirname "$0")/within.sh"
window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window "$1")" ]; }
no_window() { [ -z "$(window "$1")" ]; }
running() { kill -0 "$wizard" 2>/dev/null; }

"$build/bin/KivSetupWizard" -tv "$login" -tuner digital >"$out/tv-wizard.out" 2>&1 &
wizard=$!
within 300 has_window "Kiv TV Setup Wizard" || fail "start" "no TV set-up window within 30 s"
xdotool windowfocus --sync "$(window "Kiv TV Setup Wizard")" 2>/dev/null
sleep 0.5
# The country list, then Next: the window is 500 x 360, centred on 1024 x 768.
xdotool mousemove 390 358 click 1
sleep 0.5
xdotool type Germany
xdotool key Return
sleep 0.5
shot country
xdotool mousemove 700 500 click 1
# The tuner page: the detection reports it.
sleep 3
shot tuner
xdotool key Return
within 300 has_window "Channels Scan" || fail "scan" "no Channels Scan window within 30 s"
sleep 5
shot scanning
within 2400 no_window "Channels Scan" || fail "scan" "the scan did not end within 240 s"
sleep 1
shot channels
# Finish (Alt+F), the set-up's last page, keeps the checked channels and ends it.
xdotool key alt+f
stopped() { ! running; }
within 300 stopped || fail "finish" "the wizard still runs 30 s after Finish"
wizard=
# A second start, ended by SIGTERM.
"$build/bin/KivSetupWizard" -tv "$login" -tuner digital >>"$out/tv-wizard.out" 2>&1 &
wizard=$!
within 300 has_window "Kiv TV Setup Wizard" || fail "restart" "no TV set-up window within 30 s"
kill -TERM "$wizard"
within 50 stopped || fail "SIGTERM" "the wizard still runs 5 s after SIGTERM"
wizard=
