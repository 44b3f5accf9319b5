#!/bin/sh
# Builds the media server's XML fuzz target (device-profile files and action
# arguments) with clang-14, AddressSanitizer and UndefinedBehaviorSanitizer in
# the shared sanitizer build folder (the tests hold one lock on it), seeds a
# profile file and an action, and runs it for a bounded time.
# Usage: run_dms_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" deviceProfiles_fuzz
mkdir -p "$out/dms_corpus" "$out/dms_artifacts"
cp "$src/client/KivDMS/core/KivDMS.xml" "$out/dms_corpus/seed00"
printf '<dma><version>2</version><device version="2.0"><userAgent>Sony*TV</userAgent><profile><x>1</x></profile><additionalProfiles><profile><a/></profile><b/></additionalProfiles><imageWidth>9</imageWidth><alphaSorted>1</alphaSorted></device><device><userAgent>*</userAgent><userAgent>Xbox</userAgent></device><z/></dma>' > "$out/dms_corpus/seed01"
printf '<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>0</ObjectID><Filter></Filter></u:Browse>' > "$out/dms_corpus/seed02"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export LSAN_OPTIONS=suppressions="$src/fuzz/dms_lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/deviceProfiles_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=20000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/dms_artifacts/" "$out/dms_corpus"
