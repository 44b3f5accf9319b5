#!/usr/bin/env bash
# Installs the packages, builds the tree and starts Kiv on its embedded
# default: data under $KIV_ROOT (default ~/.local/share/kiv), media from the
# user's Music, Pictures and Videos folders.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIV_BUILD_DIR:-$here/build}"
bash "$here/scripts/install-packages.sh"
bash "$here/scripts/build.sh"

export KIV_ROOT="${KIV_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/kiv}"
mkdir -p "$KIV_ROOT/ProgramData/Dorvane/Logs"
# The installation folder is the one that holds bin/.
"$build/bin/kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$build/"

echo "Kiv data folder: $KIV_ROOT/ProgramData/Dorvane"
echo "Settings store:  $KIV_ROOT/registry.db (read and write it with $build/bin/kivreg)"
if [ -x "$build/bin/KivLauncher" ]; then
  exec "$build/bin/KivLauncher" /background
fi

# Until the launcher exists, start what it would start: the bus directory,
# then the module host with every module of bin/. Ctrl-C stops both.
"$build/bin/vekdirectory" &
directory=$!
trap 'kill "$directory" 2>/dev/null; wait "$directory" 2>/dev/null' EXIT
sleep 1
echo "Logs: $KIV_ROOT/ProgramData/Dorvane/Logs (more detail: kivreg set 'Software\Dorvane\Kiv' LogLevel --dword 4)"
"$build/bin/Kiv" "$@"
