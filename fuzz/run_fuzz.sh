#!/bin/sh
# Builds the readBusVariant fuzz target with clang-14 and runs it for a
# bounded time with a 64 MiB malloc limit. Usage: run_fuzz.sh SOURCE_DIR
# BUILD_DIR SECONDS. Skips (77), or fails under CI, when clang-14 or its fuzzer runtime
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
mkdir -p "$out/corpus" "$out/artifacts"
if ! "$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address -fno-omit-frame-pointer \
    -I"$src/common/vekDll/include" -I"$src/common/platform/include" -I"$src/common/foundation/include" \
    "$src/fuzz/readBusVariant_fuzz.cpp" "$src/fuzz/FuzzLog.cpp" \
    "$src/common/vekDll/BusWire.cpp" "$src/common/vekDll/CBusSocket.cpp" "$src/common/vekDll/NetAddress.cpp" \
    "$src/common/platform/OleAuto_linux.cpp" "$src/common/platform/Socket_linux.cpp" \
    "$src/common/platform/IpHelper_linux.cpp" "$src/common/platform/Text_linux.cpp" \
    -o "$out/readBusVariant_fuzz" 2> "$out/build.log"; then
  if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$out/build.log"; then
    cat "$out/build.log"
    kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
  fi
  cat "$out/build.log"
  exit 1
fi
# The golden edge cases seed the corpus.
if command -v python3 >/dev/null 2>&1; then
  python3 "$src/tests/common/vekDll/golden_bytes.py" "$out/corpus"
fi
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
exec "$out/readBusVariant_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=32768 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=512 -malloc_limit_mb=64 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" "$out/corpus"
