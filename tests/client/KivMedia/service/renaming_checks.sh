#!/usr/bin/env bash
# Hostile RenameMedium, RenameFolder, DeleteFolders, DeleteMedia,
# RemoveImportedMedia and AddMedia requests under strace: no renameat2,
# unlinkat or rmdir call names a path outside the temporary roots, the
# folder outside the roots stays as it was, and the pre-existing target of a
# RenameMedium keeps its bytes (sha256sum before and after).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../../../support/ci_skip.sh
. "$here/../../../support/ci_skip.sh"
tests="${1:?usage: renaming_checks.sh <media_service_tests>}"
command -v strace >/dev/null 2>&1 || kiv_cannot_run "strace is not installed (scripts/install-packages.sh)"
strace -f -o /dev/null true 2>/dev/null || kiv_cannot_run "strace cannot trace here (ptrace refused)"
work="$(mktemp -d "${TMPDIR:-/tmp}/kiv-renaming-checks-XXXXXX")"
trap '[ -n "${KIV_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
status=0
victim="$work/victim"
lib="$work/second"
mkdir -p "$victim/sub" "$lib"
echo keep > "$victim/keep.mp3"
echo a > "$lib/a.mp3"
echo taken > "$lib/taken.mp3"
before="$(sha256sum < "$lib/taken.mp3")"
if ! KIV_HOSTILE_VICTIM="$victim" KIV_HOSTILE_LIB="$lib" \
     strace -f -qq -y -e trace=renameat2,renameat,rename,unlinkat,unlink,rmdir -o "$work/trace.log" \
     "$tests" --gtest_filter='RenamingTest.HostileRequestsForTheAudit' > "$work/run.log" 2>&1; then
  cat "$work/run.log"; echo "FAIL: the hostile requests were not all refused"; status=1
fi
# Every path that a traced call names lies in the test's own temporary root
# (kivtest-*) or in the second root made here.
tmp="${TMPDIR:-/tmp}"; tmp="${tmp%/}"
calls="$(grep -cE 'rename|unlink|rmdir' "$work/trace.log")"
# With -y a descriptor shows its folder: fd<folder>, "name" is folder/name.
grep -E 'rename|unlink|rmdir' "$work/trace.log" |
  grep -oE '([0-9]+<[^>]*>, )?"[^"]*"' |
  sed -E -e 's/^[0-9]+<[^>]*>, "(\/[^"]*)"$/\1/' -e 's/^[0-9]+<([^>]*)>, "([^"]*)"$/\1\/\2/' -e 's/^"([^"]*)"$/\1/' |
  sort -u > "$work/paths.log"
outside="$(grep -vE "^($tmp/kivtest-[^/]+|$lib)(/|$)" "$work/paths.log")"
if [ -n "$outside" ]; then
  echo "FAIL: calls on paths outside the temporary roots:"; echo "$outside"; status=1
else
  echo "ok: $calls traced calls, all inside the temporary roots"
fi
[ "$(cat "$victim/keep.mp3")" = keep ] && [ "$(ls -A "$victim" | wc -l)" -eq 2 ] || { echo "FAIL: $victim changed"; status=1; }
after="$(sha256sum < "$lib/taken.mp3")"
[ "$before" = "$after" ] && echo "ok: the rename target kept its bytes" || { echo "FAIL: taken.mp3 changed"; status=1; }
exit $status
