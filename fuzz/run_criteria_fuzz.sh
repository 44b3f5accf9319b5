#!/bin/sh
# Builds the SearchCriteria fuzz target with clang-14 and the sanitizers in
# the shared sanitizer build folder, seeds it with criteria of every kind and
# with 10,000 nested parentheses (refused by the depth cap before matching),
# and runs it for a bounded time.
# Usage: run_criteria_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" searchCriteria_fuzz
corpus="$out/criteria_corpus"
mkdir -p "$corpus" "$out/criteria_artifacts"
printf 'dc:title contains "love"' > "$corpus/seed00"
printf 'upnp:class derivedfrom "object.item.audioItem" and @refID exists false' > "$corpus/seed01"
printf 'upnp:artist contains "x" and (dc:title contains "y\\\\" or upnp:album contains "z\\"")' > "$corpus/seed02"
printf 'upnp:class = "object.container.person.musicArtist" or dc:creator <= ""' > "$corpus/seed03"
python3 -c 'import sys; sys.stdout.write("(" * 10000 + "dc:title = \"x\"" + ")" * 10000)' > "$corpus/seed04"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/searchCriteria_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=30000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/criteria_artifacts/" "$corpus"
