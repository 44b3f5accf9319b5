#!/usr/bin/env bash
# Starts a built Kiv through its launcher on its embedded default: data under
# $KIV_ROOT (default ~/.local/share/kiv), media from the user's Music,
# Pictures and Videos folders. scripts/start.sh runs it after the install
# and the build; the acceptance suite runs it as it stands. Arguments go to
# the launcher.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIV_BUILD_DIR:-$here/build}"

export KIV_ROOT="${KIV_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/kiv}"
new_data=
[ -d "$KIV_ROOT/ProgramData/Dorvane" ] || new_data=1
# All state is owner-only.
(umask 077 && mkdir -p "$KIV_ROOT/ProgramData/Dorvane/Logs")
# The installation folder is the one that holds bin/.
"$build/bin/kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$build/"
# A first start on a desktop: the launcher opens the setup wizard, which
# starts Kiv again when it has finished. Without a display there is no one
# to drive it, and Kiv starts as it is.
if [ -n "$new_data" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  "$build/bin/kivreg" set 'Software\Dorvane\Kiv' FirstTime --dword 1
  echo "New data folder on a desktop: the setup wizard opens first"
fi
# The streaming service starts its engines from here.
"$build/bin/kivreg" set 'Software\Dorvane\Kiv\KivStreamer' KivStreamerClientPath --string "$build/bin/KivStreamerClient"

echo "Kiv data folder: $KIV_ROOT/ProgramData/Dorvane"
echo "Settings store:  $KIV_ROOT/registry.db (read and write it with $build/bin/kivreg)"
echo "Logs: $KIV_ROOT/ProgramData/Dorvane/Logs (more detail: kivreg set 'Software\Dorvane\Kiv' LogLevel --dword 4)"
echo "Stop: $build/bin/KivLauncher --stop (or Ctrl-C here)"
# The launcher starts the bus directory in its own process, then the module
# host with every module of bin/ and the rest that is built; its tray icon
# shows the state. Without a display it runs off screen.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi
exec "$build/bin/KivLauncher" "$@"
