#!/bin/sh
# Builds the RDT control-packet reader's fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer in the shared sanitizer
# build folder, seeds acknowledgements and runs it for a bounded time.
# Usage: run_rdt_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" rdtControl_fuzz
mkdir -p "$out/rdt_corpus" "$out/rdt_artifacts"
python3 - "$out/rdt_corpus" <<'PY'
import os, struct, sys
folder = sys.argv[1]
def entry(stream, last, bits, bitmap):
    return struct.pack(">HHHB", stream, last, bits, len(bitmap)) + bitmap
seeds = [
    b"\x00\xff\x02" + entry(0, 2, 5, b"\x05"),
    b"\x80\xff\x02\x00\x20" + entry(1, 65270, 40, b"\xff\x00\x0f\x00\x01") + entry(0, 10, 8, b"\x00"),
    b"\x00\xff\x02" + entry(0, 5, 1000, b"\x01\x02"),
    b"\x00\xff\x03",
]
for i, s in enumerate(seeds):
    with open(os.path.join(folder, "ack%02d" % i), "wb") as f:
        f.write(s)
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/rdtControl_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=4096 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/rdt_artifacts/" "$out/rdt_corpus"
