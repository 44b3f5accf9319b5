#!/bin/sh
# Builds the widget runtime's settings-file and URL fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder (the tests hold one lock on it), seeds it, and runs it for a
# bounded time.
# Usage: run_zumlet_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" zumletSettings_fuzz
mkdir -p "$out/zumlet_corpus" "$out/zumlet_artifacts"
printf '\000a = plain # note\nb = v2:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\nc = one\n two\n\nEndConfigFile\nd = 4\n' > "$out/zumlet_corpus/settings"
printf '\000x = v2:!!!=\ny=\n=z\n#only\n' > "$out/zumlet_corpus/garbage"
printf '\001/list?q=a%%2541&q=2&e=&p=a+b%%2B&u=%%C3%%BC' > "$out/zumlet_corpus/url"
printf '\001?%%&=%%zz&%%00=x#frag' > "$out/zumlet_corpus/url_odd"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/zumletSettings_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=4096 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/zumlet_artifacts/" "$out/zumlet_corpus"
