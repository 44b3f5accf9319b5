#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $KIV_BUILD_DIR).
set -euo pipefail
# Modules and plug-ins in a folder that others can write are refused at load.
umask 022
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIV_BUILD_DIR:-$here/build}"
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j"$(nproc)"
