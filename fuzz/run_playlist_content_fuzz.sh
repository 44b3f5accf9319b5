#!/bin/sh
# Builds the playlist-content fuzz target with clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer in the shared sanitizer build folder, seeds it
# with 1,000 random windows (start, count, order; a tenth with a hostile
# grouping or query) and runs each seed once, then mutates for the rest of
# the bounded time. Usage: run_playlist_content_fuzz.sh SOURCE_DIR BUILD_DIR
# SECONDS. Skips (77), or fails under CI, when clang-14 or its fuzzer
# runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-30}
. "$src/fuzz/sanitizer_build.sh"
kiv_sanitizer_build "$src" "$out" playlistContent_fuzz
rm -rf "$out/playlist_corpus"
mkdir -p "$out/playlist_corpus" "$out/playlist_artifacts"
python3 - "$out/playlist_corpus" <<'PY'
import os, random, sys
folder = sys.argv[1]
rng = random.Random(46)
for n in range(1000):
    flags = rng.randrange(2) | (2 if rng.random() < 0.1 else 0)
    data = bytes([rng.randrange(256), rng.randrange(256), flags, rng.randrange(256), rng.randrange(256)])
    with open(os.path.join(folder, "window%04d" % n), "wb") as f:
        f.write(data)
PY
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/playlistContent_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=16 -timeout=30 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/playlist_artifacts/" "$out/playlist_corpus"
