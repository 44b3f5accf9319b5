#!/usr/bin/env bash
# Builds the sanitizer trees that the tests run in, before the tests start
# (scripts/test.sh) and as the suite's test sanitizer_trees that those tests
# wait for, so that none of them spends its time compiling: the clang-14
# tree of the fuzz targets that link the project's libraries, and the capture tests under the
# thread and the address sanitizer. The three builds go side by side; each
# test's own build then only checks that nothing changed. Without clang-14
# the fuzz tree is left to its tests, which say why they cannot run.
# usage: build-sanitized.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${KIV_BUILD_DIR:-$here/build}}"
source "$here/tests/support/ci_skip.sh"
source "$here/fuzz/sanitizer_build.sh"
source "$here/tests/client/StreamerEngine/Plugins/TunerCapture/sanitized_build.sh"

started=$SECONDS
pids=()
names=()
if command -v clang++-14 >/dev/null && command -v clang-14 >/dev/null; then
  mkdir -p "$build/fuzz"
  mapfile -t targets < <(kiv_sanitizer_targets "$here")
  ( kiv_sanitizer_build "$here" "$build/fuzz" "${targets[@]}" ) &
  pids+=($!)
  names+=("fuzz targets (clang-14, address and undefined behaviour)")
fi
for kind in thread address; do
  mkdir -p "$build/sanitize"
  ( kiv_capture_sanitized_build "$here" "$build/sanitize" "$kind" ) &
  pids+=($!)
  names+=("capture tests ($kind sanitizer)")
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "build-sanitized: ${names[$i]} built"
  else
    echo "build-sanitized: ${names[$i]} failed to build"
    status=1
  fi
done
echo "build-sanitized: $((SECONDS - started)) s"
exit "$status"
