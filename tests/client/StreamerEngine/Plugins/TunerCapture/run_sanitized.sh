#!/usr/bin/env bash
# Builds the capture tests with a sanitizer (thread or address) in a build
# folder of their own (scripts/test.sh has built it before the tests) and runs
# the ones where graphs start, stop and are torn down while samples flow: no
# race, no use after free, no callback after teardown; and the TV control
# object taken apart while a scan and bus handlers run.
# usage: run_sanitized.sh SOURCE_DIR BUILD_DIR thread|address
set -euo pipefail
src=$1
out=$2
kind=$3
source "$src/tests/support/ci_skip.sh"
source "$(dirname "$0")/sanitized_build.sh"
kiv_capture_sanitized_build "$src" "$out" "$kind"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1 halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
"$build/tests/bin/tunercapture_tests" \
  --gtest_filter='GrabberSink.*:CSampleGrabber.BroadcastsTheFirstSampleSignalForSamplesAndTypeChecks:CapturePlugin.ScanServicesRacingCloseDoNotCrash'
"$build/tests/bin/platform_capture_tests" --gtest_filter='CaptureDemultiplexer.*:AnalogCard.*:TunerFolder.*'
"$src/tests/common/vekDll/run_in_netns.sh" "$build/tests/bin/tvcontrolsource_tests" \
  --gtest_filter='CTVCtlNetns.TakesTheGraphApartWhileAScanRuns'
