#!/usr/bin/env bash
# Installs the packages, builds the tree and starts Kiv through its launcher
# on its embedded default: data under $KIV_ROOT (default
# ~/.local/share/kiv), media from the user's Music, Pictures and Videos
# folders. Arguments go to the launcher.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/install-packages.sh"
bash "$here/scripts/build.sh"
# The rest is the start itself, which the acceptance suite runs as it stands.
exec bash "$here/scripts/launch.sh" "$@"
