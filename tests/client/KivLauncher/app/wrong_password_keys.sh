#!/bin/sh
# Drives the wrong-password dialog on the X display as a user would: waits for
# the window "Incorrect Password" and for the field centres the test wrote
# (login x y, password x y, window coordinates), clicks into the login field
# and types there, then clicks into the password field, types the password
# and presses Return. Every wait is bounded. usage: SCRIPT GEOMETRY PASSWORD
geometry=$1 password=$2
window=$(timeout 30 xdotool search --sync --name '^Incorrect Password$' | head -n 1)
[ -n "$window" ] || { echo "no window named Incorrect Password"; exit 1; }
waited=0
while [ ! -s "$geometry" ] && [ "$waited" -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
read lx ly px py < "$geometry" || { echo "no field geometry"; exit 1; }
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool mousemove --window "$window" "$lx" "$ly" click 1
xdotool type --delay 20 "zz"
xdotool mousemove --window "$window" "$px" "$py" click 1
xdotool type --delay 20 "$password"
xdotool key Return
echo "typed into window $window"
