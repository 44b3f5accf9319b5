#!/bin/sh
# Builds the image folder's request-path fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder (the tests hold one lock on it), seeds valid and refused
# paths, and runs it for a bounded time.
# Usage: run_imagepath_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" imagePath_fuzz
mkdir -p "$out/imagepath_corpus" "$out/imagepath_artifacts"
seed() { printf '\005\000\000\000\000\000\000\000\000%s' "$2" > "$out/imagepath_corpus/$1"; }
seed seed00 'w/16/h/16/t/false/u/false/1.jpg'
seed seed01 'w/16/h/16/t/true/u/false/F*/a/b.jpg.jpg.resize'
seed seed02 'h/9/w/3/u/false/dir/x.y.png'
seed seed03 'w/16/h/16/u/true/5f3a.jpg'
seed seed04 'w/0/h/16/u/false/missing.jpg'
# The largest offset from the end: the sum must not overflow.
printf '\377\377\377\377\377\377\377\177\002%s' 'w/16/h/16/t/false/u/false/1.jpg' > "$out/imagepath_corpus/seed05"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/imagePath_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=2000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/imagepath_artifacts/" "$out/imagepath_corpus"
