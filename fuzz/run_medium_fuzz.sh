#!/bin/sh
# Builds the medium description's fuzz target (URL steps, keys, copies)
# with clang-14, AddressSanitizer and UndefinedBehaviorSanitizer in the
# sanitizer build folder that the satellite fuzz target uses too (the tests
# hold one lock on it), seeds one URL of each form and runs it for a bounded
# time. Usage: run_medium_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS.
# Skips (77), or fails under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" mediumUrl_fuzz
mkdir -p "$out/medium_corpus" "$out/medium_artifacts"
# Seeds: one URL of each form the steps tell apart.
python3 - "$out/medium_corpus" <<'PY'
import os, sys
folder = sys.argv[1]
urls = [
    "/home/a.mp3", "file:///home/a.mp3", "file://rel/b.ogg", "bytestream:///tmp/buf.ts",
    "mms://host/live", "rtsp://u:p@host/s.sdp?a.b", "://x/y.mkv", "noscheme.avi",
    "caf\u00e9/\udcff.flac", "video/x-flv", "audio/mpeg", "x/wmv flv",
]
for i, u in enumerate(urls):
    with open(os.path.join(folder, "url%02d" % i), "wb") as f:
        f.write(u.encode("utf-8", "surrogateescape"))
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/mediumUrl_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=9000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/medium_artifacts/" "$out/medium_corpus"
