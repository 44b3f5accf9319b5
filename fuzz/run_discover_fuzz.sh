#!/bin/sh
# Builds the discovery datagram fuzz target with clang-14 and runs it for a
# bounded time with a 64 MiB malloc limit. Usage: run_discover_fuzz.sh
# SOURCE_DIR BUILD_DIR SECONDS. Skips (77), or fails under CI, when clang-14 or its
# fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-30}
cxx=$(command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  kiv_cannot_run "clang++-14 not found"
fi
mkdir -p "$out/discover_corpus" "$out/discover_artifacts"
if ! "$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address -fno-omit-frame-pointer -pthread \
    -I"$src/common/vekDll/include" -I"$src/common/platform/include" -I"$src/common/foundation/include" \
    "$src/fuzz/discoverDatagram_fuzz.cpp" "$src/fuzz/FuzzLog.cpp" "$src/fuzz/FuzzDiscoverSettings.cpp" \
    "$src/common/vekDll/VekDiscoverClient.cpp" "$src/common/vekDll/VekDiscoverDatagram.cpp" \
    "$src/common/vekDll/NetAddress.cpp" \
    "$src/common/foundation/StringCompareNoCase.cpp" "$src/common/foundation/PMutex.cpp" \
    "$src/common/foundation/PThread.cpp" "$src/common/foundation/PCondMutex.cpp" \
    "$src/common/foundation/AbsoluteTime.cpp" \
    "$src/common/platform/Socket_linux.cpp" "$src/common/platform/IpHelper_linux.cpp" \
    "$src/common/platform/Text_linux.cpp" "$src/common/platform/Tick_linux.cpp" \
    "$src/common/platform/OleAuto_linux.cpp" "$src/common/platform/TcpPeer_linux.cpp" \
    "$src/common/platform/AddressChange_linux.cpp" "$src/common/platform/DescriptorWatch_linux.cpp" \
    -o "$out/discoverDatagram_fuzz" 2> "$out/discover_build.log"; then
  if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$out/discover_build.log"; then
    cat "$out/discover_build.log"
    kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
  fi
  cat "$out/discover_build.log"
  exit 1
fi
# Seeds: the datagrams of a directory's life (sender byte first).
c="$out/discover_corpus"
printf '\000NOTIFY 1.0\r\nServer: Kiv Vek Directory\r\nVersion: 2.0\r\nServerID: D1\r\nPort: 29831\r\nAliases: h1, h2\r\nUsers: anna,ben\r\n\r\n' > "$c/notify1"
printf '\001NOTIFY 1.0\r\nServer: Kiv Vek Directory\r\nVersion: 2.0\r\nServerID: D2\r\nPort: 95367\r\nAliases:\r\nUsers: Anna, carl\r\n\r\n' > "$c/notify2"
printf '\000BYEBYE 1.0\r\nServerID: D1\r\n\r\n' > "$c/byebye"
printf '\300SEARCH 1.0\r\nServer: Kiv Vek Directory\r\n\r\n' > "$c/search"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
exec "$out/discoverDatagram_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=9000 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=512 -malloc_limit_mb=64 -print_final_stats=1 \
  -artifact_prefix="$out/discover_artifacts/" "$c"
