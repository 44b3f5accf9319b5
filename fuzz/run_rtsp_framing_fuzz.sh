#!/bin/sh
# Builds the RTSP connection framing's fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder, seeds pipelined, interleaved and tunnelled byte streams and
# runs it for a bounded time.
# Usage: run_rtsp_framing_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" rtspFraming_fuzz
mkdir -p "$out/rtspframing_corpus" "$out/rtspframing_artifacts"
python3 - "$out/rtspframing_corpus" <<'PY'
import base64, os, sys
folder = sys.argv[1]
def read(data, tunnel=False):
    # One read of up to 64 * 127 + 1 bytes.
    n = max(len(data) - 1, 0) // 64
    return bytes([(0x80 if tunnel else 0) | n]) + data[: n * 64 + 1]
seeds = [
    read(b"SET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 5\r\n\r\nhelloOPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n"),
    read(b"$\x00\x00\x04abcd\x81\xc9\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00PLAY rtsp://h/a RTSP/1.0\r\n\r\n"),
    read(b"POST /a HTTP/1.0\r\nx-sessioncookie: c\r\nContent-Length: 32767\r\n\r\nT1BUSU9OUw=="),
    read(base64.b64encode(b"DESCRIBE rtsp://h:954/1.3gp RTSP/1.0\r\nCSeq: 2\r\n\r\n"), True),
]
for i, s in enumerate(seeds):
    with open(os.path.join(folder, "stream%02d" % i), "wb") as f:
        f.write(s)
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/rtspFraming_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=70000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/rtspframing_artifacts/" "$out/rtspframing_corpus"
