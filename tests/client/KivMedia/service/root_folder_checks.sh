#!/usr/bin/env bash
# Virtual folder requests under strace: the scan, refresh and path services
# given traversal paths (".." parts, absolute rests, links out of a root,
# unknown roots) make no openat, renameat2, unlinkat or rmdir call that names
# the folder outside the roots, and leave that folder as it was.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../../../support/ci_skip.sh
. "$here/../../../support/ci_skip.sh"
tests="${1:?usage: root_folder_checks.sh <media_service_tests>}"
command -v strace >/dev/null 2>&1 || kiv_cannot_run "strace is not installed (scripts/install-packages.sh)"
strace -f -o /dev/null true 2>/dev/null || kiv_cannot_run "strace cannot trace here (ptrace refused)"
work="$(mktemp -d "${TMPDIR:-/tmp}/kiv-root-checks-XXXXXX")"
trap 'rm -rf "$work"' EXIT
status=0
victim="$work/victim"
mkdir -p "$victim/sub"
echo keep > "$victim/keep.mp3"
if ! KIV_HOSTILE_VICTIM="$victim" strace -f -qq -e trace=openat,renameat2,unlinkat,rmdir -o "$work/trace.log" \
     "$tests" --gtest_filter='RootFoldersTest.TraversalPathsForTheAudit' > "$work/run.log" 2>&1; then
  cat "$work/run.log"; echo "FAIL: the traversal paths were not all refused"; status=1
fi
calls="$(grep -cE 'openat|renameat2|unlinkat|rmdir' "$work/trace.log")"
if grep -F "$victim" "$work/trace.log" | grep -v 'symlinkat\|RootFoldersTest' > "$work/hits.log" && [ -s "$work/hits.log" ]; then
  echo "FAIL: calls on the folder outside the roots:"; cat "$work/hits.log"; status=1
else
  echo "ok: $calls traced calls, none on $victim"
fi
[ "$(cat "$victim/keep.mp3")" = keep ] && [ "$(ls -A "$victim" | wc -l)" -eq 2 ] || { echo "FAIL: $victim changed"; status=1; }
exit $status
