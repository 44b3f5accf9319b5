#!/bin/sh
# Builds the guide grabber's answer fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder (the tests hold one lock on it), seeds a token answer, a gzip
# body and a day file, and runs it for a bounded time.
# Usage: run_guide_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" guideAnswer_fuzz
mkdir -p "$out/guide_corpus" "$out/guide_artifacts"
python3 - "$out/guide_corpus" <<'PY'
import gzip, os, sys
folder = sys.argv[1]
seeds = [
    b'<rsp><status code="0" lang="en">OK</status><token restricted="false">tok+0123abcd/=</token></rsp>',
    b'<rsp><status code="4">none</status></rsp>',
    gzip.compress(b"<tv><programme start=\"1\"></programme></tv>"),
    b"2.1 KABC 1001\r\n4 A&B 1002\r\nnoblank\r\n",
    b"2026-03-04T00:00:00" + b"90",
]
for i, s in enumerate(seeds):
    with open(os.path.join(folder, "seed%02d" % i), "wb") as f:
        f.write(s)
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/guideAnswer_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=20000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/guide_artifacts/" "$out/guide_corpus"
