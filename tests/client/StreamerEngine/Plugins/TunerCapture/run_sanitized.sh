#!/usr/bin/env bash
# Builds the capture tests with a sanitizer (thread or address) in a build
# folder of their own and runs the ones where graphs start, stop and are torn
# down while samples flow: no race, no use after free, no callback after
# teardown; and the TV control object taken apart while a scan and bus
# handlers run.
# usage: run_sanitized.sh SOURCE_DIR BUILD_DIR thread|address
set -euo pipefail
src=$1
out=$2
kind=$3
source "$src/tests/support/ci_skip.sh"
case "$kind" in
  thread) flags="-fsanitize=thread -g -O1" ;;
  address) flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -g -O1" ;;
  *) echo "unknown sanitizer $kind"; exit 2 ;;
esac
build="$out/capture_$kind"
mkdir -p "$build"
if ! cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="${flags%% -g*}" \
    > "$build/configure.log" 2>&1; then
  tail -n 40 "$build/configure.log"
  exit 1
fi
if ! cmake --build "$build" -j3 --target tunercapture_tests platform_capture_tests tvcontrolsource_tests > "$build/build.log" 2>&1; then
  if grep -q "cannot find.*libtsan\|cannot find.*libasan" "$build/build.log"; then
    kiv_cannot_run "the $kind sanitizer runtime is missing"
  fi
  tail -n 60 "$build/build.log"
  exit 1
fi
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1 halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
"$build/tests/bin/tunercapture_tests" \
  --gtest_filter='GrabberSink.*:CSampleGrabber.BroadcastsTheFirstSampleSignalForSamplesAndTypeChecks:CapturePlugin.ScanServicesRacingCloseDoNotCrash'
"$build/tests/bin/platform_capture_tests" --gtest_filter='CaptureDemultiplexer.*:AnalogCard.*:TunerFolder.*'
"$src/tests/common/vekDll/run_in_netns.sh" "$build/tests/bin/tvcontrolsource_tests" \
  --gtest_filter='CTVCtlNetns.TakesTheGraphApartWhileAScanRuns'
