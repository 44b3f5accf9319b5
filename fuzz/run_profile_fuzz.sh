#!/bin/sh
# Builds the encoding profile's fuzz target (a stream request's settings and
# device limits as serialised VARIANTs) with clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer in the sanitizer build folder that the other
# fuzz targets share (the tests hold one lock on it), lets it write its seed
# corpus, and runs it for a bounded time. Usage: run_profile_fuzz.sh
# SOURCE_DIR BUILD_DIR SECONDS. Skips (77), or fails under CI, when clang-14
# or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" encodingProfile_fuzz
mkdir -p "$out/profile_corpus" "$out/profile_artifacts" "$out/profile_root"
# The profile reads its performance index from the settings store: a fresh one.
export KIV_ROOT="$out/profile_root" HOME="$out/profile_root"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
KIV_FUZZ_WRITE_SEEDS="$out/profile_corpus" "$build/bin/encodingProfile_fuzz" -runs=0 "$out/profile_corpus" \
  > "$out/profile_seeds.log" 2>&1 || { cat "$out/profile_seeds.log"; exit 1; }
exec "$build/bin/encodingProfile_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=16384 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/profile_artifacts/" "$out/profile_corpus"
