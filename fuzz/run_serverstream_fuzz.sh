#!/bin/sh
# Builds the server-side playlist's fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the sanitizer build
# folder that the other fuzz targets share (the tests hold one lock on it),
# seeds a few playlists and runs it for a bounded time. Usage:
# run_serverstream_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS. Skips (77), or
# fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" serverStream_fuzz
mkdir -p "$out/serverstream_corpus" "$out/serverstream_artifacts"
printf '%s' 'u=%2Fa.mp3&u=%2Fb.mp3&s=5&e=0&d=600' > "$out/serverstream_corpus/two"
printf '%s' 'u=%2&u=%zz&s=-1&e=99999999999&d=600' > "$out/serverstream_corpus/escapes"
printf '%s' 'u=/1&u=/2&u=/3&u=/4&u=/5&u=/6&u=/7&s=1&e=2&d=3&u=/8' > "$out/serverstream_corpus/eleven"
printf '%s' 's=0&d=1' > "$out/serverstream_corpus/short"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/serverStream_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=4096 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/serverstream_artifacts/" "$out/serverstream_corpus"
