#!/bin/sh
# Builds the serialised-VARIANT reader's fuzz target with clang-14 and runs it
# for a bounded time under a 256 MiB resident limit, with the reader's default
# limits. Usage: run_variant_fuzz.sh SOURCE_DIR BUILD_DIR SECONDS. Skips (77), or fails
# under CI, when clang-14 or its fuzzer runtime is missing.
set -eu
src=$1
. "$src/tests/support/ci_skip.sh"
out=$2
seconds=${3:-60}
cxx=$(command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  kiv_cannot_run "clang++-14 not found"
fi
mkdir -p "$out/variant_corpus" "$out/variant_artifacts"
if ! "$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address -fno-omit-frame-pointer \
    -I"$src/client/KivMedia/store/include" -I"$src/common/vekDll/include" -I"$src/common/platform/include" \
    -I"$src/common/foundation/include" \
    "$src/fuzz/readVariant_fuzz.cpp" "$src/client/KivMedia/store/VariantSerialization.cpp" \
    "$src/common/vekDll/BusWire.cpp" "$src/common/platform/OleAuto_linux.cpp" "$src/common/platform/Text_linux.cpp" \
    -o "$out/readVariant_fuzz" 2> "$out/variant_build.log"; then
  if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$out/variant_build.log"; then
    cat "$out/variant_build.log"
    kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
  fi
  cat "$out/variant_build.log"
  exit 1
fi
# The golden files seed the corpus, each behind a byte that reads it whole.
if command -v python3 >/dev/null 2>&1; then
  python3 "$src/tests/common/vekDll/golden_bytes.py" "$out/variant_seeds"
  for f in "$out"/variant_seeds/*.bin; do
    { printf '\377'; cat "$f"; } > "$out/variant_corpus/$(basename "$f")"
  done
fi
# A real search cache file, as the result cache writes it, seeds it too.
{ printf '\377'; cat "$src/fuzz/seeds/QueryCache.bin"; } > "$out/variant_corpus/QueryCache.bin"
export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32
exec "$out/readVariant_fuzz" -max_total_time="$(kiv_fuzz_time "$seconds")" $kiv_fuzz_seed -max_len=65536 -timeout=10 \
  -error_exitcode=1 -rss_limit_mb=256 -print_final_stats=1 \
  -artifact_prefix="$out/variant_artifacts/" "$out/variant_corpus"
