#!/bin/sh
# Runs a command on a private virtual X display (xvfb-run) with Qt on X11.
# The display number search starts at a random point, so that parallel runs
# rarely race for the same one. Without xvfb-run it skips (77), or fails
# under CI.
. "$(dirname "$0")/../ci_skip.sh"
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v xauth >/dev/null 2>&1; then
  kiv_cannot_run "xvfb-run or xauth missing"
fi
start=$(( $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 800 + 100 ))
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -n "$start" -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
