#!/bin/sh
# The control panel's account pages on the embedded default (no web
# service), on the virtual display this runs on (xvfb-run), against the
# running system, driven as a user drives them: logged in with the password
# and Return; Accounts, "+", a new login and its password twice, Return; then
# My Profile, the old password, the new one twice, Return, and OK on
# "Password correctly changed"; "--quit" ends it. The window is the fixed
# 400x450 one, so its buttons stay where they are. Each click that opens a
# page waits until the window's picture has changed and holds still, so that
# on a busy machine no click or keystroke comes before its page is shown.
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
# The window's picture, as a digest.
picture() { import -window "$wid" rgb:- 2>/dev/null | md5sum | cut -c1-32; }
# Waits up to 15 s for page $1 after an action taken on picture $2: a
# picture other than that one, the same in two looks a quarter of a second
# apart (a page built, a request's answer shown); then keeps it as $1.
page() {
  last= tries=0
  while [ "$tries" -lt 60 ]; do
    sleep 0.25
    now=$(picture)
    [ "$now" != "$2" ] && [ "$now" = "$last" ] && { shot "$1"; return 0; }
    last=$now tries=$((tries + 1))
  done
  fail "$1" "no new page within 15 s"
}
# Clicks at $2,$3 and waits for page $1; the pointer rests there first, so
# that its hover is in the picture before the click.
open_page() {
  xdotool mousemove --window "$wid" "$2" "$3"
  sleep 0.3
  before=$(picture)
  xdotool click 1
  page "$1" "$before"
}
# A click that opens no page (a field's focus).
click() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.5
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
before=$(picture)
xdotool key Return
within 200 logged_in || fail "login" "no session for anna within 20 s"
page home "$before"
# Home page: Accounts, the third tile of the second row; then "+".
open_page accounts 327 205
open_page add 88 131
# Without a web service the new account's login has the focus; the e-mail is off.
xdotool type --delay 40 "$login"
xdotool key Tab
xdotool type --delay 40 "$login_password"
xdotool key Tab
xdotool type --delay 40 "$login_password"
before=$(picture)
xdotool key Return
within 200 added || fail "add account" "no account $login with its password's digest in the library within 20 s: $(accounts)"
page added "$before"
# Back to the accounts page, back home, then My Profile: the old password, the new one twice.
open_page back-accounts 25 20
open_page back-home 25 20
open_page profile 200 205
click 293 98
xdotool type --delay 40 "$password"
xdotool key Tab
xdotool type --delay 40 "$fresh"
xdotool key Tab
xdotool type --delay 40 "$fresh"
before=$(picture)
xdotool key Return
within 200 changed || fail "change password" "anna's library password is not the new one within 20 s"
page password-changed "$before"
xdotool key Return
"$build/bin/KivControlPanel" --quit >>"$out/control-panel-accounts.out" 2>&1
within 100 sh -c "! kill -0 $panel 2>/dev/null" || fail "quit" "still running 10 s after --quit"
panel=
