#!/bin/sh
# Builds the service link module's services fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder (the tests hold one lock on it), seeds requests, and runs it
# for a bounded time.
# Usage: run_vekclient_services_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" vekclientServices_fuzz
mkdir -p "$out/vekclientServices_corpus" "$out/vekclientServices_artifacts"
# SetUploadSpeed [I4 640]; SetPerformanceIndex [R8]; AddUserAccount [BSTR a].
printf '\004\005\001\001\200\002\000\000' > "$out/vekclientServices_corpus/seed00"
printf '\011\005\001\003\011\002' > "$out/vekclientServices_corpus/seed01"
printf '\001\005\002\002\001a\002\001b' > "$out/vekclientServices_corpus/seed02"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/vekclientServices_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=2048 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/vekclientServices_artifacts/" "$out/vekclientServices_corpus"
