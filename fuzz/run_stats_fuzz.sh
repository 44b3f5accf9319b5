#!/bin/sh
# Builds the statistics module's request fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder (the tests hold one lock on it), seeds requests, and runs it
# for a bounded time.
# Usage: run_stats_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" statsRequests_fuzz
mkdir -p "$out/stats_corpus" "$out/stats_artifacts"
python3 - "$out/stats_corpus" <<'PY'
import os, sys
folder = sys.argv[1]
def word(i): return bytes([2, 0x80 | i])
stream = bytes([4, 9]) + word(0) + word(2) + bytes([3, 40]) + bytes([1, 60, 0, 0, 0]) * 3 + word(2) + bytes([1, 1, 0, 0, 0]) * 2
profile = bytes([4, 3]) + word(0) + bytes([1, 1, 0, 0, 0]) + bytes([6, 2, 3, 6])
pairs = bytes([4, 2, 4, 2]) + word(7) + word(11) + bytes([4, 2]) + word(15) + word(2)
for name, body in (("stream", bytes([0]) + stream), ("profile", bytes([1]) + profile),
                   ("date", bytes([2, 0])), ("pairs", bytes([3]) + pairs)):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(body)
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/statsRequests_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=4096 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/stats_artifacts/" "$out/stats_corpus"
