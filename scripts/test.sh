#!/usr/bin/env bash
# Installs the packages, builds everything and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIV_BUILD_DIR:-$here/build}"
bash "$here/scripts/install-packages.sh"
bash "$here/scripts/build.sh"
# The sanitizer trees are built here, at full width, before the tests: a
# build beside them holds up the real-time roads (streams, recordings) with
# its disk and memory traffic. A tree that fails to build fails the suite's
# test sanitizer_trees with the build's own words, the tests that run in it
# do not run, and the other tests still run.
bash "$here/scripts/build-sanitized.sh" "$build" || echo "test.sh: a sanitizer tree did not build; the test sanitizer_trees says why"
# Tests make their own temporary KIV_ROOT; this one only catches strays.
export KIV_ROOT="$(mktemp -d /tmp/kiv-ci-root.XXXXXX)"
trap 'rm -rf "$KIV_ROOT"' EXIT
out="$build/ctest-output.txt"
set +e
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 600 "$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
set -e
# Skips that stay right under CI say so in one line each; a missing tool is
# no such skip (under CI it fails the test).
allowed=$(grep -h "^KIV ALLOWED SKIP: " "$build/Testing/Temporary/LastTest"*.log 2>/dev/null | sort -u || true)
if [ -n "$allowed" ]; then
  echo
  echo "Tests skipped for a reason that holds under CI too:"
  printf '%s\n' "$allowed" | sed 's/^KIV ALLOWED SKIP: /  /'
  # The runner's own summary stays the last line.
  grep -E "tests passed, .* tests failed out of" "$out" | tail -n 1
fi
exit "$status"
