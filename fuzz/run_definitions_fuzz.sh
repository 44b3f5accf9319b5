#!/bin/sh
# Builds the capture plug-in's fuzz target (device definition files, URL
# helpers) with clang-14, AddressSanitizer and UndefinedBehaviorSanitizer in
# the shared sanitizer build folder, seeds it with a definition file and runs
# it for a bounded time. Usage: run_definitions_fuzz.sh SOURCE_DIR BUILD_DIR
# SECONDS. Skips (77), or fails under CI, without clang-14.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" deviceDefinitions_fuzz
mkdir -p "$out/definitions_corpus" "$out/definitions_artifacts"
cat > "$out/definitions_corpus/seed0" <<'XML'
<devices>
  <device devid="vid_1234&amp;pid_0001" capturename="Kiv Capture" commercialname="Card">
    <capabilities tv="true" radio="false" bda="false"/>
    <tv>
      <interface cat="mux" mpeg2="0"/>
      <filters><f cat="capture" name="Kiv Capture" checkdevice="true"/><f cat="encoder" name="%videoencoder%"/></filters>
      <connections><c sourcefilter="capture" sourcepin="0" sinkfilter="videncoder" sinkpin="0"/></connections>
    </tv>
  </device>
</devices>
XML
printf 'https://host:8080/a%%20b?x=%%G1&y=%%' > "$out/definitions_corpus/seed1"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/deviceDefinitions_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=8000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/definitions_artifacts/" "$out/definitions_corpus"
