#!/bin/sh
# Builds the image operations' fuzz target with clang-14 and runs it for a
# bounded time, seeded with small pictures of every format and a frame.
# Usage: run_image_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS. Skips (77), or fails
# under CI, when clang-14, its fuzzer runtime or ffmpeg is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
cxx=$(command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  kiv_cannot_run "clang++-14 not found"
fi
for tool in ffmpeg pkg-config; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool not found"
done
mkdir -p "$out/image_corpus" "$out/image_artifacts" "$out/image_seeds"
i=$src/client/KivImageProcessing/image
p=$src/common/platform
if ! "$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer -pthread -fPIC \
    -Wno-deprecated-declarations \
    -I"$i/include" -I"$p/include" -I"$src/common/foundation/include" -I"$src/common/vekDll/include" \
    $(pkg-config --cflags exiv2 Qt5Gui libturbojpeg) \
    "$src/fuzz/imageBytes_fuzz.cpp" "$src/fuzz/FuzzLog.cpp" \
    "$i/QtImageProcessing.cpp" "$i/QtImageProcessingRotate.cpp" "$i/QtImageProcessingMosaic.cpp" \
    "$i/MyQtImage.cpp" "$i/IMyImage.cpp" "$i/IImageProcessing.cpp" "$i/GifWriter.cpp" "$i/OctreeQuantizer.cpp" \
    "$i/Quantizer.cpp" "$i/ColorOctree.cpp" "$i/FileReplacer.cpp" "$i/SystemThumbnail.cpp" \
    "$i/ExifThumbnail.cpp" "$i/ImageOrientation.cpp" "$i/LosslessJpeg.cpp" "$i/PaletteMapping.cpp" "$i/PcxReader.cpp" \
    "$p/Bitmap_linux.cpp" "$p/Files_linux.cpp" "$p/Text_linux.cpp" "$src/common/foundation/ImageFit.cpp" \
    $(pkg-config --libs exiv2 Qt5Gui libturbojpeg) -lgif \
    -o "$out/imageBytes_fuzz" 2> "$out/image_build.log"; then
  if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$out/image_build.log"; then
    cat "$out/image_build.log"
    kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
  fi
  cat "$out/image_build.log"
  exit 1
fi

# Seeds: small pictures behind the byte 0, a 4 x 2 frame behind the byte 1.
s=$out/image_seeds
n=0
for ext in png jpg gif bmp tif pcx; do
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=24x16 -frames:v 1 "$s/seed.$ext"
  { printf '\000'; cat "$s/seed.$ext"; } > "$out/image_corpus/seed$n"
  n=$((n + 1))
done
{ printf '\001'; printf '\050\000\000\000\004\000\000\000\002\000\000\000\001\000\030\000';
  head -c 24 /dev/zero; head -c 24 /dev/urandom; } > "$out/image_corpus/frame"

export ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=32
exec "$out/imageBytes_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=65536 -timeout=20 \
  -error_exitcode=1 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/image_artifacts/" "$out/image_corpus"
