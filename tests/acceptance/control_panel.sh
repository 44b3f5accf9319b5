#!/bin/sh
# The control panel as the user meets it, on the virtual display this runs
# on (xvfb-run), against the running system: its window comes up on the
# login screen, the password typed and Return log the user in, the media
# sources page adds a folder through the folder dialog and refreshes the
# library; a second start passes "--show" to the first and ends with 255,
# "--quit" ends the first with 0. The home page's seven tiles show icons, no
# flat square; the folder added is in the library within 2 s, before the
# page is left. Then, remembered, it opens on the home page, every page is
# opened and left untouched, and "--quit" ends it: no setting of the store
# has changed. The clicks go where a user clicks: the window is the fixed
# 400x450 one, so its buttons stay where they are.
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
# The share in percent of the 64x64 square at x, y of a picture that its most
# frequent colour takes, the square's corner colour (the page) left out: a
# letter tile is nearly all its one colour, an icon is not.
flat_share() {
  corner=$(convert "$1" -crop 1x1+"$2"+"$3" +repage -format '%[hex:u.p{0,0}]' info:)
  convert "$1" -crop 64x64+"$2"+"$3" +repage -format %c histogram:info:- |
    awk -v c="$corner" '{ n = $1; sub(":", "", n); for (i = 2; i <= NF; i++) if ($i ~ /^#/) h = substr($i, 2, 6)
      if (h != substr(c, 1, 6) && n + 0 > most) most = n + 0 } END { printf "%d\n", most * 100 / 4096 }'
}
# Every value of the settings store, as kivreg lists it key by key, and the
# scheduled tasks kept beside them.
store="${KIV_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/kiv}/registry.db"
settings() {
  python3 -c 'import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
for (key,) in db.execute("SELECT DISTINCT lower(key) FROM reg_values ORDER BY 1"): print(key)' "$store" |
    while IFS= read -r key; do
      echo "[$key]"
      "$build/bin/kivreg" list "$key"
      echo "[user: $key]"
      "$build/bin/kivreg" list --user "$key"
    done
  python3 -c 'import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
try:
    for row in db.execute("SELECT * FROM tasks ORDER BY name"): print("task", row)
except sqlite3.OperationalError:
    pass' "$store"
}
folder_stored() {
  "$build/bin/vekcall" KivMediaV2 GetRootFolders '["anna", "audio"]' 2>/dev/null | grep -qF "\"$folder\""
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
# The tiles' squares, row by row: General, Media Sources, Webcam; Media
# Servers, My Profile, Accounts; TV.
import -window "$wid" "$out/control-panel-home-window.png" 2>/dev/null
for tile in "General 40 64" "Media-Sources 168 64" "Webcam 295 64" "Media-Servers 40 173" "My-Profile 168 173" \
  "Accounts 295 173" "TV 40 281"; do
  set -- $tile
  share=$(flat_share "$out/control-panel-home-window.png" "$2" "$3")
  [ "${share:-100}" -lt 50 ] || fail "home page" "the $1 tile is a flat square ($share% one colour)"
done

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
within 20 folder_stored || fail "media sources" "the folder added is not in the library's root folders within 2 s"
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

# Remembered: the home page at once. Every page opened and left untouched
# (the back button at the title bar's left) changes no setting.
settings >"$out/settings-before.txt"
"$build/bin/KivControlPanel" >>"$out/control-panel.out" 2>&1 &
first=$!
within 300 has_window || fail "second visit" "no window within 30 s"
wid=$(window)
sleep 2
for tile in "General 72 96" "Media-Sources 200 96" "Webcam 327 96" "Media-Servers 72 205" "My-Profile 200 205" \
  "Accounts 327 205" "TV 72 313"; do
  set -- $tile
  click "$2" "$3"
  sleep 1
  shot "visit-$1"
  click 25 20
  sleep 1
done
shot visited
"$build/bin/KivControlPanel" --quit >>"$out/control-panel.out" 2>&1
within 100 sh -c "! kill -0 $first 2>/dev/null" || fail "second visit" "still running 10 s after --quit"
wait "$first"
first=
settings >"$out/settings-after.txt"
changed=$(diff "$out/settings-before.txt" "$out/settings-after.txt" | grep '^[<>]' | tr '\n' ' ')
[ -z "$changed" ] || fail "second visit" "opening and leaving every page changed settings: $changed"
