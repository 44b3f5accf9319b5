#!/bin/sh
# Builds the camera input's multipart parser fuzz target with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer, seeds it with camera
# bodies, and runs it for a bounded time. Usage: run_multipart_fuzz.sh
# SOURCE_DIR BUILD_DIR SECONDS. Skips (77), or fails under CI, when clang-14
# or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2/multipart
seconds=${3:-30}
cxx=$(command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  kiv_cannot_run "clang++-14 not found"
fi
mkdir -p "$out/corpus" "$out/artifacts"
if ! "$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -fno-omit-frame-pointer -I"$src/client/StreamerEngine/Plugins/MjpegSource/include" \
    -I"$src/common/foundation/include" -I"$src/common/platform/include" -I"$src/common/streamer/LibKivStreamer/include" \
    "$src/fuzz/multipartParts_fuzz.cpp" \
    "$src/client/StreamerEngine/Plugins/MjpegSource/MultipartParser.cpp" \
    "$src/common/foundation/StringCompareNoCase.cpp" \
    -o "$out/multipartParts_fuzz" 2> "$out/build.log"; then
  if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$out/build.log"; then
    cat "$out/build.log"
    kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
  fi
  cat "$out/build.log"
  exit 1
fi
# Seeds: the first byte picks bound and chunk size, the second the boundary form.
printf '\021\001--cam\r\nContent-Length: 3\r\n\r\nabc\r\n--cam\r\n' > "$out/corpus/one"
printf '\377\000pre--cam\r\ncontent-length:4\r\nX: y\r\n\r\nwxyz\r\n--cam\r\nContent-Length: 1\r\n\r\nq--cam' > "$out/corpus/two"
printf '\000\001--cam\r\nContent-Type: image/jpeg\r\n\r\nno length here --cam\r\n' > "$out/corpus/nolength"
printf '\020\001--cam\r\nContent-Length: 99999999\r\n\r\nxx--cam\r\n' > "$out/corpus/huge"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$out/multipartParts_fuzz" -runs=0 "$out/corpus" > "$out/corpus.log" 2>&1 || { cat "$out/corpus.log"; exit 1; }
exec "$out/multipartParts_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=16384 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=512 -malloc_limit_mb=64 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" "$out/corpus"
