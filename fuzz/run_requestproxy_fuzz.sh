#!/bin/sh
# Builds the request proxy's request fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder (the tests hold one lock on it), seeds requests, and runs it
# for a bounded time.
# Usage: run_requestproxy_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" requestProxy_fuzz
mkdir -p "$out/requestproxy_corpus" "$out/requestproxy_artifacts"
python3 - "$out/requestproxy_corpus" <<'PY'
import os, sys
folder = sys.argv[1]
# The target's tree bytes: 2 = a word of its list, 5 = an array, 1 / 3 = I4 / I8.
def word(i): return bytes([2, 128 + (i - 14) % 19])
def array(*items): return bytes([5, len(items)]) + b"".join(items)
def i4(v): return bytes([1]) + v.to_bytes(8, "big")
def i8(v): return bytes([3]) + v.to_bytes(8, "big")
seeds = {
    "getfile": bytes([0]) + array(word(5), i8(3), i4(100)),
    "size": bytes([1]) + array(word(0), array(word(7), word(8))),
    "tail": bytes([2]) + array(word(2), i4(100)),
    "group": bytes([3]) + array(array(word(12), word(13), array(word(5)))),
    "zip": bytes([4]) + array(word(0), word(6), word(11)),
    "delete": bytes([5]) + array(word(1), word(18)),
}
for name, body in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(body)
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/requestProxy_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=4096 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/requestproxy_artifacts/" "$out/requestproxy_corpus"
