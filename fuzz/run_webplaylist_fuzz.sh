#!/bin/sh
# Builds the web playlist parser fuzz target with clang-14 and runs it for a
# bounded time with a 64 MiB malloc limit, seeded with the scraper test's
# fixture documents (one copy per parser). Usage: run_webplaylist_fuzz.sh
# SOURCE_DIR BUILD_DIR SECONDS. Skips (77), or fails under CI, when clang-14,
# its fuzzer runtime or TinyXML is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2/webPlaylist
seconds=${3:-60}
cxx=$(command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  kiv_cannot_run "clang++-14 not found"
fi
[ -f /usr/include/tinyxml.h ] || kiv_cannot_run "TinyXML (libtinyxml-dev) is missing"
mkdir -p "$out/corpus" "$out/artifacts"
ks=$src/client/KivStreamer
if ! "$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address -fno-omit-frame-pointer \
    -I"$ks/include" -I"$src/common/platform/include" -I"$src/common/foundation/include" \
    "$src/fuzz/webPlaylist_fuzz.cpp" "$src/fuzz/FuzzLog.cpp" "$ks/PlaylistScraperParsers.cpp" \
    "$src/common/foundation/StringCompareNoCase.cpp" \
    "$src/common/platform/Text_linux.cpp" -ltinyxml \
    -o "$out/webPlaylist_fuzz" 2> "$out/build.log"; then
  if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$out/build.log"; then
    cat "$out/build.log"
    kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
  fi
  cat "$out/build.log"
  exit 1
fi
# Seeds: each fixture behind each parser's selector byte.
for f in "$src"/tests/client/KivStreamer/scraper/fixtures/*; do
  for p in 0 1 2 3 4 5 6; do
    { printf "\\$(printf '%03o' "$p")"; cat "$f"; } > "$out/corpus/$(basename "$f").$p"
  done
done
# A document read as UTF-8 that ends inside a multi-byte sequence (the XML
# reader once parsed on past the end of such a text).
printf '\003<?xml version="1.0"?>\n<asx><entry ref="http://h/a">\350' > "$out/corpus/cut_multibyte"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
# The seed corpus alone first, then the bounded run.
"$out/webPlaylist_fuzz" -runs=0 -max_len=100001 -error_exitcode=1 -rss_limit_mb=512 -malloc_limit_mb=64 \
  -artifact_prefix="$out/artifacts/" "$out/corpus"
exec "$out/webPlaylist_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=100001 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=512 -malloc_limit_mb=64 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" "$out/corpus"
