# Sourced by the fuzz scripts whose targets link the project's libraries:
# configures the one clang-14 build with AddressSanitizer and
# UndefinedBehaviorSanitizer that they share (the tests hold one lock on it)
# and builds a target there. kiv_sanitizer_build SOURCE_DIR BUILD_DIR TARGET
# NAME sets $build; NAME names the logs. Needs tests/support/ci_skip.sh.
kiv_sanitizer_build() {
  cxx=$(command -v clang++-14 || true)
  cc=$(command -v clang-14 || true)
  if [ -z "$cxx" ] || [ -z "$cc" ]; then
    kiv_cannot_run "clang-14 not found"
  fi
  build="$2/satellite_build"
  mkdir -p "$build"
  flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
  if ! cmake -S "$1" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
      -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF -DKIV_BUILD_FUZZ=ON > "$2/$4_configure.log" 2>&1; then
    cat "$2/$4_configure.log"
    exit 1
  fi
  if ! cmake --build "$build" -j4 --target "$3" > "$2/$4_build.log" 2>&1; then
    if grep -q "libclang_rt.fuzzer\|cannot find -l\|unsupported option" "$2/$4_build.log"; then
      tail -n 30 "$2/$4_build.log"
      kiv_cannot_run "the clang-14 fuzzer runtime (libclang-rt-14-dev) is missing"
    fi
    tail -n 60 "$2/$4_build.log"
    exit 1
  fi
}
