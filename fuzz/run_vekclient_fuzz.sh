#!/bin/sh
# Builds the service link's packet fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder (the tests hold one lock on it), seeds packets, and runs it
# for a bounded time.
# Usage: run_vekclient_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" linkPacket_fuzz
mkdir -p "$out/vekclient_corpus" "$out/vekclient_artifacts" "$out/vekclient_root"
# Settings the packets write (the public address) go to a store of its own.
export KIV_ROOT="$out/vekclient_root"
# A relayed request, a status with its message, a public address, a pong.
printf '\000\000\000\003\000\000\000\011\000\000\000\002\000K\000M\000\000\000\001\000S\000\000\000\000\000\003\000\000\000\005' > "$out/vekclient_corpus/seed00"
printf '\000\000\000\007\000\000\000\001bad\000\000\000\000\031\001\000\250\300\000\000\000\002' > "$out/vekclient_corpus/seed01"
printf '\000\000\000\007\000\000\000\014\000\000\000\026' > "$out/vekclient_corpus/seed02"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/linkPacket_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=4096 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/vekclient_artifacts/" "$out/vekclient_corpus"
