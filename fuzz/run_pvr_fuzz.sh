#!/bin/sh
# Builds the recorder's file-name fuzz target with clang-14, AddressSanitizer
# and UndefinedBehaviorSanitizer in the shared sanitizer build folder (the
# tests hold one lock on it), seeds names, and runs it for a bounded time.
# Usage: run_pvr_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" recordingName_fuzz
mkdir -p "$out/pvr_corpus" "$out/pvr_artifacts"
printf 'News_CH1_03-01-2024 20-00-00 Kiv.asf' > "$out/pvr_corpus/own"
printf 'News_03-01-2024 20-00-00 Kiv 2.wma' > "$out/pvr_corpus/own_numbered"
printf 'Evening News_CH5_25_03_2008_20_00_00.dvr-ms' > "$out/pvr_corpus/mediacenter"
printf 'X_2008_03_25_20_00_00.wtv' > "$out/pvr_corpus/year_first"
printf 'A_B.wtv' > "$out/pvr_corpus/short"
printf '_99999999999999999999_-1.WTV' > "$out/pvr_corpus/big_numbers"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/recordingName_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=512 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/pvr_artifacts/" "$out/pvr_corpus"
