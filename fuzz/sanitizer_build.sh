# Sourced by the fuzz scripts whose targets link the project's libraries, and
# by scripts/build-sanitized.sh, which builds every such target before the
# tests that run them start (the test sanitizer_trees): configures the one clang-14 build with AddressSanitizer and
# UndefinedBehaviorSanitizer that they share and builds targets there.
# kiv_sanitizer_build SOURCE_DIR BUILD_DIR TARGET... sets $build; the logs
# are BUILD_DIR/satellite_configure.log and satellite_build.log. A lock on the
# folder lets the tests run side by side: once everything is built, a test's
# build is a check that nothing changed. Needs tests/support/ci_skip.sh.
kiv_sanitizer_build() {
  _src=$1
  _out=$2
  shift 2
  cxx=$(command -v clang++-14 || true)
  cc=$(command -v clang-14 || true)
  if [ -z "$cxx" ] || [ -z "$cc" ]; then
    kiv_cannot_run "clang-14 not found"
  fi
  build="$_out/satellite_build"
  mkdir -p "$build"
  exec 8>"$_out/satellite_build.lock"
  flock 8
  flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
  # Ninja configures again by itself when a CMakeLists.txt changed.
  if [ ! -f "$build/build.ninja" ] && ! cmake -S "$_src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
      -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF -DKIV_BUILD_FUZZ=ON > "$_out/satellite_configure.log" 2>&1; then
    cat "$_out/satellite_configure.log"
    rm -rf "$build"
    exit 1
  fi
  if ! cmake --build "$build" -j"$(nproc)" --target "$@" > "$_out/satellite_build.log" 2>&1; then
    if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$_out/satellite_build.log"; then
      tail -n 30 "$_out/satellite_build.log"
      kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
    fi
    tail -n 60 "$_out/satellite_build.log"
    exit 1
  fi
  flock -u 8
  exec 8>&-
}

# The targets that the fuzz scripts build in the shared tree, one a line.
kiv_sanitizer_targets() {
  sed -n 's/^ *kiv_sanitizer_build "\$src" "\$out" \([A-Za-z0-9_]*\).*/\1/p' "$1"/fuzz/run_*.sh | sort -u
}
