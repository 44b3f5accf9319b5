#!/bin/sh
# Builds the RTSP request parser's fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder, seeds one request of each kind and runs it for a bounded time.
# Usage: run_rtsp_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" rtspRequest_fuzz
mkdir -p "$out/rtsp_corpus" "$out/rtsp_artifacts"
python3 - "$out/rtsp_corpus" <<'PY'
import os, sys
folder = sys.argv[1]
# The first byte picks a method the target puts in front (0: none).
seeds = [
    b"\x00OPTIONS rtsp://h:954/a.3gp RTSP/1.0\r\nCSeq: 1\r\nPragma: initiate-session\r\n\r\n",
    b"\x00DESCRIBE rtsp://h:954/s.3gp RTSP/1.0\r\ncseq: 2\r\nSession: 1;timeout=60\r\n\r\n",
    b"\x05rtsp://h/s.3gp/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=6970-6971,RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
    b"\x05rtsp://h:954/s.rm/streamid=0 RTSP/1.0\r\nTransport: x-real-rdt/udp;client_port=6970;mode=play,x-pn-tng/tcp;mode=play\r\n\r\n",
    b"\x05rtsp://h:954/s RTSP/1.0\r\nTransport: RAW/RAW/UDP;unicast;destination=1.2.3.4;client_port=5;\r\n\r\n",
    b"\x03rtsp://h:954/s RTSP/1.0\r\nRange: npt=12.5-20\r\nScale: 2\r\n\r\n",
    b"\x08rtsp://h:954/s RTSP/1.0\r\nSetDeliveryBandwidth: Bandwidth=5000\r\n\r\n",
    b"\x00GET /s.flv HTTP/1.1\r\nRange: bytes=-500\r\nConnection: close\r\n\r\n",
    b"\x00GET /s HTTP/1.0\r\nUser-Agent: QuickTime/7\r\nx-sessioncookie: abc\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n",
    b"\x00POST /s HTTP/1.0\r\nx-sessioncookie: abc\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n",
    b"\x00HEAD /a.mp3 HTTP/1.1\r\nUser-Agent: x\r\n\r\n",
]
for i, s in enumerate(seeds):
    with open(os.path.join(folder, "req%02d" % i), "wb") as f:
        f.write(s)
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/rtspRequest_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=70000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/rtsp_artifacts/" "$out/rtsp_corpus"
