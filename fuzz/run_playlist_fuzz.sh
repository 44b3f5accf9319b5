#!/bin/sh
# Builds the fuzz target of one playlist reader (m3u, pls, asx, ram, wpl or
# xspf) with clang-14 and runs it for a bounded time with a 64 MiB malloc
# limit, seeded with the sample playlists of the tests. Inputs go beyond the
# 64 KiB read limit. Usage: run_playlist_fuzz.sh SOURCE_DIR BUILD_DIR FORMAT
# SECONDS. Skips (77), or fails under CI, when clang-14, its fuzzer runtime
# or TinyXML is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
format=$3
seconds=${4:-10}
cxx=$(command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  kiv_cannot_run "clang++-14 not found"
fi
[ -f /usr/include/tinyxml.h ] || kiv_cannot_run "TinyXML (libtinyxml-dev) is missing"
upper=$(echo "$format" | tr a-z A-Z)
name=playlist${upper}_fuzz
corpus=$out/${name}_corpus
mkdir -p "$corpus" "$out/${name}_artifacts"
idx=$src/client/KivMedia/indexing
if ! "$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address -fno-omit-frame-pointer \
    -I"$idx/include" -I"$idx" -I"$src/common/platform/include" -I"$src/common/foundation/include" \
    "$src/fuzz/$name.cpp" "$src/fuzz/FuzzLog.cpp" "$idx/PlaylistText.cpp" "$idx/PlaylistXml.cpp" \
    "$idx/Playlist$upper.cpp" "$src/common/platform/Text_linux.cpp" "$src/common/foundation/StringCompareNoCase.cpp" -ltinyxml \
    -o "$out/$name" 2> "$out/${name}_build.log"; then
  if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$out/${name}_build.log"; then
    cat "$out/${name}_build.log"
    kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
  fi
  cat "$out/${name}_build.log"
  exit 1
fi
cp "$src/tests/client/KivMedia/indexing/playlists/sample.$format" "$corpus/"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
exec "$out/$name" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=70000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=512 -malloc_limit_mb=64 -print_final_stats=1 \
  -artifact_prefix="$out/${name}_artifacts/" "$corpus"
