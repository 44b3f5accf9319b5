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
cxx=$(command -v clang++-14 || true)
cc=$(command -v clang-14 || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  kiv_cannot_run "clang-14 not found"
fi
build="$out/satellite_build"
mkdir -p "$build" "$out/medium_corpus" "$out/medium_artifacts"
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
if ! cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF -DKIV_BUILD_FUZZ=ON > "$out/medium_configure.log" 2>&1; then
  cat "$out/medium_configure.log"
  exit 1
fi
if ! cmake --build "$build" -j4 --target mediumUrl_fuzz > "$out/medium_build.log" 2>&1; then
  if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$out/medium_build.log"; then
    tail -n 30 "$out/medium_build.log"
    kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
  fi
  tail -n 60 "$out/medium_build.log"
  exit 1
fi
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
exec "$build/bin/mediumUrl_fuzz" -max_total_time="$seconds" -max_len=9000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/medium_artifacts/" "$out/medium_corpus"
