#!/usr/bin/env bash
# Installs the packages, builds everything and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIV_BUILD_DIR:-$here/build}"
bash "$here/scripts/install-packages.sh"
bash "$here/scripts/build.sh"
# Tests make their own temporary KIV_ROOT; this one only catches strays.
export KIV_ROOT="$(mktemp -d /tmp/kiv-ci-root.XXXXXX)"
trap 'rm -rf "$KIV_ROOT"' EXIT
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 600
