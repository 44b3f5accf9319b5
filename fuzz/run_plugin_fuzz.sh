#!/bin/sh
# Builds the plug-in description's fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder, seeds a few descriptions and runs it for a bounded time.
# Usage: run_plugin_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" pluginDescription_fuzz
mkdir -p "$out/plugin_corpus" "$out/plugin_artifacts"
python3 - "$out/plugin_corpus" <<'PY'
import os, sys
folder = sys.argv[1]
seeds = [
    '<plugins><plugin type="Input" name="A" file="a" version="1"><inputCapabilities>'
    '<protocols><p>file://</p></protocols><formats><f>*</f></formats></inputCapabilities>'
    '<extraCapabilities><e>demuxer</e></extraCapabilities></plugin></plugins>',
    '<?xml version="1.0"?><p><x type="transcoder" name="T"><outputCapabilities>'
    '<AudioCodecs><c>aac</c><c/></AudioCodecs></outputCapabilities></x><y type="bad"/></p>',
    '<!-- c --><r><![CDATA[<x>]]><o type=\'Output\' name="O"/></r>',
]
for i, s in enumerate(seeds):
    with open(os.path.join(folder, "seed%02d" % i), "wb") as f:
        f.write(s.encode())
# Lead bytes without their continuation at the very end (the XML reader once
# stepped past the text on such input).
with open(os.path.join(folder, "cut_multibyte"), "wb") as f:
    f.write(b'<p><x type="Input" name="A<?xml versi\xce\xceo\xcen\xce')
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/pluginDescription_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=65536 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/plugin_artifacts/" "$out/plugin_corpus"
