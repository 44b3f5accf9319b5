#!/bin/sh
# Builds the capture layer's fuzz target (PSI sections, format blocks) with
# clang-14, AddressSanitizer and UndefinedBehaviorSanitizer in the shared
# sanitizer build folder, seeds it with packets of a generated transport
# stream and runs it for a bounded time. Usage: run_psi_fuzz.sh SOURCE_DIR
# BUILD_DIR SECONDS. Skips (77), or fails under CI, without clang-14.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" psiSection_fuzz
mkdir -p "$out/psi_corpus" "$out/psi_artifacts"
if command -v ffmpeg >/dev/null; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=5 -t 1 -c:v mpeg2video \
    -metadata service_name=Seed -mpegts_service_id 3 -f mpegts "$out/psi_seed.ts"
  head -c 18800 "$out/psi_seed.ts" > "$out/psi_corpus/seed0"
fi
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/psiSection_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=20000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/psi_artifacts/" "$out/psi_corpus"
