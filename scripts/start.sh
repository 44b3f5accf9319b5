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
elif [ -x "$build/bin/Kiv" ]; then
  exec "$build/bin/Kiv"
else
  echo "Built so far: the foundation and the settings store; no launcher or module host to start yet."
fi
