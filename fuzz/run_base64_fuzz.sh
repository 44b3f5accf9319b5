#!/bin/sh
# Builds the Base64 decoder's fuzz target with clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds its corpus with tunnelled RTSP bodies and
# edge cases, and runs it for a bounded time. Usage: run_base64_fuzz.sh
# SOURCE_DIR BUILD_DIR SECONDS. Skips (77), or fails under CI, when clang-14
# or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2/base64
seconds=${3:-30}
cxx=$(command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  kiv_cannot_run "clang++-14 not found"
fi
mkdir -p "$out/corpus" "$out/artifacts"
if ! "$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -fno-omit-frame-pointer -I"$src/common/foundation/include" \
    "$src/fuzz/base64Decode_fuzz.cpp" "$src/common/foundation/Base64.cpp" \
    -o "$out/base64Decode_fuzz" 2> "$out/build.log"; then
  if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$out/build.log"; then
    cat "$out/build.log"
    kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
  fi
  cat "$out/build.log"
  exit 1
fi
# Seeds: the first byte chooses the buffer (odd: that many bytes; even: the input's size).
printf '\001Zm9vYmFy' > "$out/corpus/refused"
printf '\007Zm9v\r\nYmE=\r\n' > "$out/corpus/lines"
printf '\000T1BUSU9OUyBydHNwOi8vMTI3LjAuMC4xL3N0cmVhbSBSVFNQLzEuMA0KQ1NlcTogMQ0KDQo=' > "$out/corpus/rtsp"
printf '\002 Zg = = Zm8 *?' > "$out/corpus/blanks"
printf '\003====' > "$out/corpus/padding"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The corpus first, then the bounded run.
"$out/base64Decode_fuzz" -runs=0 "$out/corpus" > "$out/corpus.log" 2>&1 || { cat "$out/corpus.log"; exit 1; }
exec "$out/base64Decode_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=8192 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=512 -malloc_limit_mb=64 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" "$out/corpus"
