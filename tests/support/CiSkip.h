#pragma once
// Skips that must not hide a missing tool under CI. Outside CI a test that
// lacks a tool, package, permission or kernel feature skips; under CI (CI set
// and not "false"/"0") it fails with the same reason, since CI installs
// everything. A skip that stays right under CI says so with KIV_ALLOWED_SKIP;
// the end of the run lists those.

#include <gtest/gtest.h>

namespace kiv {
namespace test {

/// True when the suite runs under CI, where nothing may pass by skipping.
bool runsUnderCi();

/// The prefix of a skip message that stays legitimate under CI.
constexpr const char* kAllowedSkipTag = "[allowed skip] ";

/// Ends a test run: under CI a skipped test without the allowed tag turns the
/// run into a failure; allowed skips are listed. Returns the exit code.
int finishRun(int runResult);

} // namespace test
} // namespace kiv

#define KIV_SKIP_OR_FAIL(reason)                                        \
    do {                                                                \
        if (::kiv::test::runsUnderCi()) {                               \
            GTEST_FAIL() << "cannot run under CI: " << reason;          \
        } else {                                                        \
            GTEST_SKIP() << reason;                                     \
        }                                                               \
    } while (0)

#define KIV_ALLOWED_SKIP(reason) GTEST_SKIP() << ::kiv::test::kAllowedSkipTag << reason
