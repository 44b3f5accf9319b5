#!/bin/sh
# Builds the router-description fuzz target with clang-14, AddressSanitizer
# and UndefinedBehaviorSanitizer (libupnp's own XML parser linked as Debian
# ships it), seeds its corpus with a gateway description and a mapping
# answer, and runs it for a bounded time. Usage: run_gateway_fuzz.sh
# SOURCE_DIR BUILD_DIR SECONDS. Skips (77), or fails under CI, when clang-14,
# its fuzzer runtime or libupnp's development files are missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2/gateway
seconds=${3:-30}
cxx=$(command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  kiv_cannot_run "clang++-14 not found"
fi
upnp=$(pkg-config --cflags --libs libupnp 2>/dev/null) || kiv_cannot_run "libupnp-dev is missing"
mkdir -p "$out/corpus" "$out/artifacts"
# shellcheck disable=SC2086
if ! "$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -fno-omit-frame-pointer -I"$src/client/KivStreamerProxy/include" \
    "$src/fuzz/gatewayDescription_fuzz.cpp" "$src/client/KivStreamerProxy/GatewayDescription.cpp" \
    $upnp -o "$out/gatewayDescription_fuzz" 2> "$out/build.log"; then
  if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$out/build.log"; then
    cat "$out/build.log"
    kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
  fi
  cat "$out/build.log"
  exit 1
fi
printf '\001<root><URLBase>http://10.0.0.1/</URLBase><device><UDN>uuid:a</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>ctl</controlURL></service></serviceList><deviceList><device><serviceList/></device></deviceList></device></root>' > "$out/corpus/description"
printf '\001<root><device><serviceList><service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType><controlURL>http://[::1/</controlURL></service></serviceList></device></root>' > "$out/corpus/badurl"
printf '\000<r><NewInternalPort>80</NewInternalPort><NewPortMappingDescription>MYPCkiv1</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration></r>' > "$out/corpus/answer"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# libixml's own leak on bytes after the root element (see the file).
export LSAN_OPTIONS=suppressions="$src/fuzz/dms_lsan.supp"
"$out/gatewayDescription_fuzz" -runs=0 "$out/corpus" > "$out/corpus.log" 2>&1 || { cat "$out/corpus.log"; exit 1; }
exec "$out/gatewayDescription_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=8192 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=512 -malloc_limit_mb=64 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" "$out/corpus"
