#!/bin/sh
# Builds the TV-guide module's guide-file fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder (the tests hold one lock on it), seeds guide files, and runs
# it for a bounded time.
# Usage: run_tvxml_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" guideListing_fuzz
mkdir -p "$out/tvxml_corpus" "$out/tvxml_artifacts"
cp "$src/tests/client/KivTVXML/fixtures/listing.xml" "$out/tvxml_corpus/seed00"
{ cat "$src/tests/client/KivTVXML/fixtures/channellisting.xml"; printf '\001'; cat "$src/tests/client/KivTVXML/fixtures/channelmap.txt"; } > "$out/tvxml_corpus/seed01"
{ cat "$src/tests/client/KivTVXML/fixtures/lineup/ATSC/channellisting.xml"; printf '\001'; cat "$src/tests/client/KivTVXML/fixtures/lineup/ATSC/channelmap.txt"; } > "$out/tvxml_corpus/seed03"
printf '<tv><channel id="1"><display-name>2 A</display-name></channel><programme start="20270314013000" stop="20270314033000" channel="1"><title>T</title><new/></programme></tv>\0012 A\r\n/m\r\n' > "$out/tvxml_corpus/seed02"
# Lead bytes without their continuation at the very end (the XML reader once
# stepped past the text on such input).
printf '<tv><channel id="1"><display-name>\316\316o\316n\316' > "$out/tvxml_corpus/cut_multibyte"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/guideListing_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=20000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/tvxml_artifacts/" "$out/tvxml_corpus"
