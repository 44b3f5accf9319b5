#!/bin/sh
# The control panel's account pages on the embedded default (no web
# service), on the virtual display this runs on (xvfb-run), against the
# running system, driven as a user drives them: logged in with the password
# and Return; Accounts, "+", a new login and its password twice, Return; then
# My Profile, the old password, the new one twice, Return, and OK on
# "Password correctly changed"; "--quit" ends it. The window is the fixed
# 400x450 one, so its buttons stay where they are.
# Usage: control_panel_accounts.sh BUILD_DIR OUT_DIR PASSWORD NEW_LOGIN NEW_LOGIN_PASSWORD NEW_PASSWORD
# Prints one line "FAIL step: what" per failure.
set -u
build=$1 out=$2 password=$3 login=$4 login_password=$5 fresh=$6
panel=
trap '[ -n "$panel" ] && kill "$panel" 2>/dev/null' EXIT
shot() { import -window root "$out/control-panel-accounts-$1.png" 2>/dev/null; }
fail() { echo "FAIL $1: $2"; shot failed; exit 1; }
. "$(dirname "$0")/within.sh"
window() { xdotool search --onlyvisible --name '^Kiv Control Panel$' 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window)" ]; }
session_user() { "$build/bin/kivreg" get 'Software\Dorvane\Kiv\ControlPanel' lastSession 2>/dev/null; }
logged_in() { [ "$(session_user)" = anna ]; }
click() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.7
}
digest() { printf %s "$1" | sha1sum | cut -c1-40; }
accounts() { "$build/bin/vekcall" KivMediaV2 ListAccountInfo 2>/dev/null; }
# Whether the library holds login $1 with the digest of password $2 ([login, Windows login, digest] rows).
holds() {
  accounts | python3 -c 'import json, sys
sys.exit(0 if [sys.argv[1], sys.argv[2]] in [[r[0], r[2]] for r in json.load(sys.stdin)["answer"]] else 1)' "$1" "$(digest "$2")"
}
added() { holds "$login" "$login_password"; }
changed() { holds anna "$fresh"; }

"$build/bin/KivControlPanel" >"$out/control-panel-accounts.out" 2>&1 &
panel=$!
within 300 has_window || fail "start" "no window within 30 s"
wid=$(window)
xdotool windowfocus --sync "$wid" 2>/dev/null
sleep 1
xdotool type --delay 40 "$password"
xdotool key Return
within 200 logged_in || fail "login" "no session for anna within 20 s"
sleep 1
# Home page: Accounts, the third tile of the second row; then "+".
click 327 205
shot accounts
click 88 131
shot add
# Without a web service the new account's login has the focus; the e-mail is off.
xdotool type --delay 40 "$login"
xdotool key Tab
xdotool type --delay 40 "$login_password"
xdotool key Tab
xdotool type --delay 40 "$login_password"
xdotool key Return
within 100 added || fail "add account" "no account $login with its password's digest in the library within 10 s: $(accounts)"
sleep 1
shot added
# Back to the accounts page, back home, then My Profile: the old password, the new one twice.
click 25 20
click 25 20
click 200 205
shot profile
click 293 98
xdotool type --delay 40 "$password"
xdotool key Tab
xdotool type --delay 40 "$fresh"
xdotool key Tab
xdotool type --delay 40 "$fresh"
xdotool key Return
within 100 changed || fail "change password" "anna's library password is not the new one within 10 s"
sleep 1
shot password-changed
xdotool key Return
"$build/bin/KivControlPanel" --quit >>"$out/control-panel-accounts.out" 2>&1
within 100 sh -c "! kill -0 $panel 2>/dev/null" || fail "quit" "still running 10 s after --quit"
panel=
