#!/bin/sh
# Builds the media server's widget XML fuzz target (widget descriptions and
# content pages) with clang-14, AddressSanitizer and UndefinedBehaviorSanitizer
# in the shared sanitizer build folder, seeds a description and a list page,
# and runs it for a bounded time.
# Usage: run_widget_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" widgetXml_fuzz
mkdir -p "$out/widget_corpus" "$out/widget_artifacts"
printf '<zumlet apiVersion="1.0" name="N" id="w" settingsUrl="/s"><kivCategory title="A" type="zumletContent" parentMenu="/video"><url>/a</url></kivCategory><kivCategory title="M" type="menu" parentMenu="/audio"><kivCategory title="S" type="zumletContent"><url>/s2</url></kivCategory></kivCategory></zumlet>' > "$out/widget_corpus/seed00"
printf '<page type="list"><group title="G" url="/g"/><item id="1" url="http://x/1.mp3"><field name="mediaType">audio</field><field name="title">T</field><field name="subTitle">S</field></item><item id="2" url="/a"><field name="mediaType">action</field></item></page>' > "$out/widget_corpus/seed01"
printf '<page type="stream"><item url="http://x/v"><field name="mediaType">video</field><field name="duration">100</field></item></page>' > "$out/widget_corpus/seed02"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export LSAN_OPTIONS=suppressions="$src/fuzz/dms_lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/widgetXml_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=20000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/widget_artifacts/" "$out/widget_corpus"
