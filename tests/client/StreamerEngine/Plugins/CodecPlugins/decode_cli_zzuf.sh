#!/bin/bash
# Fuzzed MPEG-TS through the decoder core under AddressSanitizer: 200 seeds
# of zzuf at ratio 0.004; no run may crash or report a memory error.
set -u
cli="$1"
. "$(dirname "$0")/../../../../support/ci_skip.sh"
command -v zzuf >/dev/null || kiv_cannot_run "zzuf is missing (scripts/install-packages.sh)"
command -v ffmpeg >/dev/null || kiv_cannot_run "ffmpeg is missing"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 \
  -f lavfi -i sine=duration=1 -c:v mpeg2video -c:a mp2 -shortest -f mpegts "$work/fixture.ts" ||
  { echo "ffmpeg could not make the fixture"; exit 1; }
# zzuf preloads its own library ahead of the sanitizer's. Its mmap hook
# reenters the sanitizer's symbolizer set-up and spins for ever, so reports
# stay unsymbolized (a crash is still seen as one).
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0:abort_on_error=1:symbolize=0
"$cli" "$work/fixture.ts" >/dev/null 2>&1 || { echo "FAIL: $cli does not decode the unfuzzed fixture"; exit 1; }
log="$work/zzuf.log"
# -c: only the file named on the command line is fuzzed; -C 0: go on after
# a crash so that all of them are listed; -t: a bound per run.
zzuf -c -q -C 0 -M -1 -t 20 -s 0:200 -r 0.004 "$cli" "$work/fixture.ts" >"$log" 2>&1
status=$?
if grep -E "zzuf\[.*(signal|crash)|AddressSanitizer" "$log" >/dev/null; then
  echo "FAIL: crashes under zzuf"
  grep -E "signal|AddressSanitizer|crash|zzuf\[" "$log" | head -40
  exit 1
fi
echo "ok: 200 fuzzed runs, zzuf status $status"
grep "zzuf\[" "$log" | head -5
exit 0
