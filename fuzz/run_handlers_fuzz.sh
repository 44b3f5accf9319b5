#!/bin/sh
# Builds the media handlers' fuzz target with clang-14 and runs it for a
# bounded time, seeded with small files of every kind made by ffmpeg and
# exiftool. Usage: run_handlers_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS. Skips
# (77), or fails under CI, when clang-14, its fuzzer runtime or a seed tool
# is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
cxx=$(command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  kiv_cannot_run "clang++-14 not found"
fi
for tool in ffmpeg exiftool pkg-config; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool not found"
done
mkdir -p "$out/handlers_corpus" "$out/handlers_artifacts" "$out/handlers_seeds"
m=$src/client/KivMedia
if ! "$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address -fno-omit-frame-pointer -pthread -fPIC \
    -Wno-deprecated-declarations \
    -I"$m/indexing/include" -I"$m/store/include" -I"$m/store/model/include" -I"$m/service/include" \
    -I"$m/search/include" -I"$src/common/wmheader/include" -I"$src/common/platform/include" -I"$src/common/foundation/include" \
    $(pkg-config --cflags taglib exiv2 libavformat libavcodec libavutil Qt5Gui libcurl) \
    "$src/fuzz/mediaHandlers_fuzz.cpp" "$src/fuzz/FuzzLog.cpp" "$src/fuzz/FuzzMediaHandler.cpp" \
    "$m/indexing/handlers/MP4MediaHandler.cpp" "$src/common/wmheader/CWMHeaderQuery.cpp" \
    "$m/indexing/handlers/WinMediaHandler.cpp" "$m/indexing/handlers/WinAudioMediaHandler.cpp" \
    "$m/indexing/handlers/WinVideoMediaHandler.cpp" "$m/indexing/handlers/EXIFMediaHandler.cpp" \
    "$m/indexing/handlers/CEXIFTagWrapper.cpp" "$m/indexing/handlers/PhotoMediaHandler.cpp" \
    "$m/indexing/handlers/VideoStreamFacts.cpp" \
    "$m/indexing/FileRecord.cpp" "$m/store/TextCuts.cpp" "$m/store/PropertyKinds.cpp" \
    "$m/store/MediaKinds.cpp" "$m/store/MediaTextHelpers.cpp" "$src/common/foundation/HttpGet.cpp" \
    "$src/common/foundation/StringCompareNoCase.cpp" \
    "$src/common/platform/Text_linux.cpp" "$src/common/platform/Tick_linux.cpp" \
    "$src/common/platform/Format_linux.cpp" \
    $(pkg-config --libs taglib exiv2 libavformat libavcodec libavutil Qt5Gui libcurl) \
    -o "$out/mediaHandlers_fuzz" 2> "$out/handlers_build.log"; then
  if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$out/handlers_build.log"; then
    cat "$out/handlers_build.log"
    kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
  fi
  cat "$out/handlers_build.log"
  exit 1
fi

# Seeds: one small file of each kind, behind the byte that picks its kind.
s=$out/handlers_seeds
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
ff -f lavfi -i color=red:s=16x16 -frames:v 1 "$s/cover.jpg"
ff -f lavfi -i sine=d=1 -i "$s/cover.jpg" -map 0:a -map 1:v -c:v copy -id3v2_version 3 \
  -metadata title=T -metadata artist=A -metadata album=B -ar 8000 -b:a 8k "$s/0.mp3"
ff -f lavfi -i sine=d=1 -i "$s/cover.jpg" -map 0:a -map 1:v -c:a aac -b:a 8k -c:v copy \
  -disposition:v attached_pic -metadata title=T -metadata artist=A "$s/1.m4a"
ff -f lavfi -i sine=d=0.2 -ar 8000 -metadata title=T -metadata artist=A "$s/2.flac"
ff -f lavfi -i sine=d=0.5 -c:a wmav2 -metadata title=T -metadata artist=A "$s/4.wma"
ff -f lavfi -i testsrc=duration=0.4:size=32x24:rate=5 -c:v wmv2 -metadata title=V "$s/5.wmv"
ff -f lavfi -i color=blue:s=32x24 -frames:v 1 "$s/6.jpg"
exiftool -q -overwrite_original -Artist=X '-XPKeywords=sea;sun' -UserComment=C -IFD0:Rating=3 "$s/6.jpg"
ff -f lavfi -i color=blue:s=8x8 -frames:v 1 "$s/7.tif"
printf '\012\005\001\010\000\000\000\000\007\000\007\000' > "$s/8.pcx"
head -c 116 /dev/zero >> "$s/8.pcx"
ff -f lavfi -i testsrc=duration=0.4:size=32x24:rate=5 -f lavfi -i sine=d=0.4 -shortest -c:v mpeg4 -c:a mp2 \
  -metadata title=V "$s/9.mkv"
ff -f lavfi -i testsrc=duration=0.4:size=32x24:rate=5 -c:v mpeg2video -f mpegts "$s/10.ts"
for f in "$s"/[0-9]*.*; do
  n=$(basename "$f"); n=${n%%.*}
  { printf "\\$(printf '%03o' "$n")"; cat "$f"; } > "$out/handlers_corpus/seed$n"
done
# Inputs that once found a fault are replayed on every run.
cp "$src"/fuzz/seeds/handlers/* "$out/handlers_corpus"/

export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
exec "$out/mediaHandlers_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=65536 -timeout=60 \
  -error_exitcode=1 -rss_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$out/handlers_artifacts/" "$out/handlers_corpus"
