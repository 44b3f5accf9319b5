#!/bin/sh
# Builds the stream relay's request fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder, seeds HTTP, RTSP and tunnelled requests and answers, runs the
# corpus and then for a bounded time. Usage: run_relay_fuzz.sh SOURCE_DIR
# BUILD_DIR SECONDS. Skips (77), or fails under CI, when clang-14 or its
# fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-30}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" relayRequest_fuzz
corpus="$out/relay_corpus"
mkdir -p "$corpus" "$out/relay_artifacts"
# First byte: bit 0 stream started, bits 1-2 HTTP / RTSP request / RTSP answer, bit 3 a later request.
printf '\001GET /fuzzkey/1/C1/x.mp3?q=1 HTTP/1.1\r\nRange: bytes=1-2\r\nUser-Agent: NSPlayer/8.0\r\n\r\nGET /FUZZKEY/1/C1/y.srt HTTP/1.1\r\n\r\n' > "$corpus/pipelined"
printf '\000POST /FUZZKEY/1/C1/x.3gp HTTP/1.0\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 999\r\n\r\nT1BUSU9OUyBydHNwOi8vaC9GVVpaS0VZLzEvQzEveC4zZ3AgUlRTUC8xLjANCkNTZXE6IDENCg0K' > "$corpus/tunnel"
printf '\003SETUP rtsp://h/FUZZKEY/1/C1/live.3gp/trackID=1 RTSP/1.0\r\nTransport: RTP/AVP;client_port=5000-5001\r\n\r\nOPTIONS * RTSP/1.0\r\n\r\n' > "$corpus/setup"
printf '\005RTSP/1.0 200 OK\r\nTransport: RTP/AVP;client_port=10000-10001;server_port=6970\r\nContent-base: rtsp://127.0.0.1:954/7.3gp/\r\nRTP-Info: url=rtsp://a/7.3gp/trackID=1,url=rtsp://a/7.3gp/trackID=2\r\n\r\n' > "$corpus/answer"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/bin/relayRequest_fuzz" -runs=0 "$corpus" > "$out/relay_corpus.log" 2>&1 || { cat "$out/relay_corpus.log"; exit 1; }
exec "$build/bin/relayRequest_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=16400 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/relay_artifacts/" "$corpus"
