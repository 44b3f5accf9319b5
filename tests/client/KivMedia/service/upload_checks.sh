#!/usr/bin/env bash
# Whole-file checks of the upload sessions, run by CTest with the service
# tests' program:
#  1. a 200 MB file uploaded in 64 KiB SendData chunks arrives byte for byte
#     (sha256sum of source and result);
#  2. under strace, a set of hostile requests (paths outside the roots, "..",
#     links out of a root, hostile disk-file ids) makes no openat, mkdirat,
#     renameat2 or unlinkat call that names the folder outside the roots.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../../../support/ci_skip.sh
. "$here/../../../support/ci_skip.sh"
tests="${1:?usage: upload_checks.sh <media_service_tests>}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kiv-upload-checks-XXXXXX")"
trap 'rm -rf "$work"' EXIT
status=0

mkdir -p "$work/result"
head -c $((200 * 1024 * 1024)) /dev/urandom > "$work/source.bin"
if ! KIV_UPLOAD_SOURCE="$work/source.bin" KIV_UPLOAD_RESULT="$work/result/upload.bin" \
     "$tests" --gtest_filter='FileManagerTest.ALargeUploadInChunksKeepsEveryByte' > "$work/large.log" 2>&1; then
  cat "$work/large.log"; echo "FAIL: the large upload failed"; status=1
fi
want="$(sha256sum < "$work/source.bin" | cut -d' ' -f1)"
got="$(sha256sum < "$work/result/upload.bin" 2>/dev/null | cut -d' ' -f1)"
if [ "$want" = "$got" ]; then echo "ok: 200 MB upload, sha256 $want"; else echo "FAIL: sha256 $want != ${got:-missing}"; status=1; fi
rm -f "$work/source.bin" "$work/result/upload.bin"

command -v strace >/dev/null 2>&1 || kiv_cannot_run "strace is not installed (scripts/install-packages.sh)"
strace -f -o /dev/null true 2>/dev/null || kiv_cannot_run "strace cannot trace here (ptrace refused)"
victim="$work/victim"
mkdir -p "$victim"
echo keep > "$victim/keep.mp3"
if ! KIV_HOSTILE_VICTIM="$victim" strace -f -qq -e trace=openat,mkdirat,renameat2,unlinkat -o "$work/trace.log" \
     "$tests" --gtest_filter='FileManagerTest.HostileRequestsForTheAudit' > "$work/hostile.log" 2>&1; then
  cat "$work/hostile.log"; echo "FAIL: the hostile requests were not all refused"; status=1
fi
calls="$(grep -cE 'openat|mkdirat|renameat2|unlinkat' "$work/trace.log")"
if grep -F "$victim" "$work/trace.log" | grep -v 'symlinkat\|FileManagerTest' > "$work/hits.log" && [ -s "$work/hits.log" ]; then
  echo "FAIL: calls on the folder outside the roots:"; cat "$work/hits.log"; status=1
else
  echo "ok: $calls traced calls, none on $victim"
fi
[ "$(cat "$victim/keep.mp3")" = keep ] && [ "$(ls -A "$victim" | wc -l)" -eq 1 ] || { echo "FAIL: $victim changed"; status=1; }
exit $status
