#!/bin/sh
# The control panel as the user meets it, on the virtual display this runs
# on (xvfb-run), against the running system: its window comes up on the
# login screen, the password typed and Return log the user in, the media
# sources page adds a folder through the folder dialog and refreshes the
# library; a second start passes "--show" to the first and ends with 255,
# "--quit" ends the first with 0. The clicks go where a user clicks: the
# window is the fixed 400x450 one, so its buttons stay where they are.
# Usage: control_panel.sh BUILD_DIR OUT_DIR PASSWORD FOLDER
# Prints one line "FAIL step: what" per failure.
set -u
build=$1 out=$2 password=$3 folder=$4
first=
trap '[ -n "$first" ] && kill "$first" 2>/dev/null' EXIT
shot() { import -window root "$out/control-panel-$1.png" 2>/dev/null; }
fail() { echo "FAIL $1: $2"; shot "failed"; exit 1; }
. "$(dirname "$0")/within.sh"
session_user() { "$build/bin/kivreg" get 'Software\Dorvane\Kiv\ControlPanel' lastSession 2>/dev/null; }
logged_in() { [ "$(session_user)" = anna ]; }
window() { xdotool search --onlyvisible --name '^Kiv Control Panel$' 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window)" ]; }
# A click at x, y of the window.
click() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.5
}

"$build/bin/KivControlPanel" >"$out/control-panel.out" 2>&1 &
first=$!
within 300 has_window || fail "start" "no window within 30 s"
wid=$(window)
xdotool windowfocus --sync "$wid" 2>/dev/null
sleep 1
shot login

# The password field has the focus on the login screen; Remember Me is ticked.
xdotool type --delay 40 "$password"
xdotool key Return
within 200 logged_in || fail "login" "no session for anna within 20 s (stored: '$(session_user)')"
sleep 1
shot home

# Home page: Media Sources, the second button of the first row.
click 200 95
shot media-sources
# Simple tab: "+" opens the folder dialog, whose directory field has the
# focus; the folder is typed and chosen with Return.
windows() { xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l; }
before=$(windows)
click 60 127
more_windows() { [ "$(windows)" -gt "$before" ]; }
within 100 more_windows || fail "media sources" "no folder dialog"
sleep 0.5
shot folder-dialog
xdotool type --delay 20 "$folder"
xdotool key Return
within 100 sh -c "[ \"\$(xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l)\" -le $before ]" ||
  fail "media sources" "the folder dialog stayed open"
sleep 1
shot folder-added
# Refresh: the library indexes the new folder.
click 340 367
sleep 2
shot refreshing

"$build/bin/KivControlPanel" >>"$out/control-panel.out" 2>&1
code=$?
[ "$code" = 255 ] || fail "second start" "exited $code, not 255"
kill -0 "$first" 2>/dev/null || fail "second start" "the first instance ended"
"$build/bin/KivControlPanel" --quit >>"$out/control-panel.out" 2>&1
within 100 sh -c "! kill -0 $first 2>/dev/null" || fail "quit" "the first instance still runs 10 s after --quit"
wait "$first"
code=$?
first=
[ "$code" = 0 ] || fail "quit" "the first instance ended with $code, not 0"
