#!/usr/bin/env bash
# The checked-in docs/architecture.svg is what its dot source draws today.
# Compared by content, not by file times: in a fresh clone every file has the
# time of the checkout, so an SVG left behind by an edited source would look
# as new as that source; a fresh render tells them apart in any clone.
# Usage: architecture_svg_check.sh SOURCE_DIR
set -u
src="$1"
. "$src/tests/support/ci_skip.sh"
command -v dot >/dev/null 2>&1 || kiv_cannot_run "dot (graphviz) is missing"
[ -f "$src/docs/architecture.svg" ] || { echo "FAIL docs/architecture.svg is missing"; exit 1; }
fresh="$(mktemp /tmp/kiv-architecture.XXXXXX.svg)"
trap 'rm -f "$fresh"' EXIT
dot -Tsvg "$src/docs/architecture.dot" -o "$fresh" || { echo "FAIL dot cannot render docs/architecture.dot"; exit 1; }
if ! cmp -s "$fresh" "$src/docs/architecture.svg"; then
  echo "FAIL docs/architecture.svg does not match a fresh render of docs/architecture.dot:"
  diff "$src/docs/architecture.svg" "$fresh" | head -n 20
  echo "render it again: cmake --build build --target architecture_svg, then commit docs/architecture.svg"
  exit 1
fi
echo "docs/architecture.svg matches its source"
