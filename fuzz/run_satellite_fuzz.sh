#!/bin/sh
# Builds the satellite dispatch fuzz target with clang-14, AddressSanitizer
# and UndefinedBehaviorSanitizer in a build folder of its own (the project's
# libraries it links are built there with the same flags), seeds one input
# per declared service and runs it for a bounded time. Usage:
# run_satellite_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS. Skips (77), or fails
# under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" satelliteDispatch_fuzz
mkdir -p "$out/satellite_corpus" "$out/satellite_artifacts"
# One seed per declared service: its index, then a parameter list of the
# login, a medium id, a number, a word and an array of two share keys.
python3 - "$out/satellite_corpus" <<'PY'
import os, sys
folder = sys.argv[1]
def word(i): return bytes([2, 0x80 | i])
params = bytes([5, 5]) + word(0) + word(2) + bytes([1, 3, 0, 0, 0]) + word(8) + bytes([7, 2, 12, 13])
for service in range(89):
    with open(os.path.join(folder, "service%02d" % service), "wb") as f:
        f.write(bytes([service]) + params)
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# libFuzzer's own error code (77) is the skip code of the test: a crash must fail it.
exec "$build/bin/satelliteDispatch_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=4096 -timeout=30 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/satellite_artifacts/" "$out/satellite_corpus"
