# Sourced by run_sanitized.sh and by scripts/build-sanitized.sh, which builds
# both trees before the tests that run in them start: the capture tests built with the thread or
# the address sanitizer in a tree of their own. kiv_capture_sanitized_build
# SOURCE_DIR BUILD_DIR thread|address sets $build. A lock on the tree keeps
# two builds of it apart; once built, a test's build only checks that nothing
# changed. Needs tests/support/ci_skip.sh.
kiv_capture_sanitized_targets="tunercapture_tests platform_capture_tests tvcontrolsource_tests"

kiv_capture_sanitized_build() {
  local src=$1 out=$2 kind=$3 flags
  case "$kind" in
    thread) flags="-fsanitize=thread -g -O1" ;;
    address) flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -g -O1" ;;
    *) echo "unknown sanitizer $kind"; exit 2 ;;
  esac
  build="$out/capture_$kind"
  mkdir -p "$build"
  exec 9>"$out/capture_$kind.lock"
  flock 9
  # Ninja configures again by itself when a CMakeLists.txt changed.
  if [ ! -f "$build/build.ninja" ] && ! cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKIV_BUILD_BENCH=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="${flags%% -g*}" > "$out/capture_${kind}_configure.log" 2>&1; then
    tail -n 40 "$out/capture_${kind}_configure.log"
    rm -rf "$build"
    exit 1
  fi
  # shellcheck disable=SC2086
  if ! cmake --build "$build" -j"$(nproc)" --target $kiv_capture_sanitized_targets > "$out/capture_${kind}_build.log" 2>&1; then
    if grep -q "cannot find.*libtsan\|cannot find.*libasan" "$out/capture_${kind}_build.log"; then
      kiv_cannot_run "the $kind sanitizer runtime is missing"
    fi
    tail -n 60 "$out/capture_${kind}_build.log"
    exit 1
  fi
  flock -u 9
  exec 9>&-
}
