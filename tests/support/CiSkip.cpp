/*
 * Decides whether a finished test run may pass despite its skips. After the tests have ended,
 * finishRun walks the suites and tests that GoogleTest recorded, takes each skipped test's message
 * and sorts it by prefix. Tagged skips are listed; untagged ones are printed and counted when
 * runsUnderCi holds. It has to be called after RUN_ALL_TESTS, as the results it reads are filled
 * in there.
 */
#include "CiSkip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kiv {
namespace test {

bool runsUnderCi()
{
    const char* value = std::getenv("CI");
    // An empty CI counts as unset.
    return value != nullptr && *value != '\0' && std::strcmp(value, "false") != 0 && std::strcmp(value, "0") != 0;
}

namespace {

std::string skipMessage(const ::testing::TestResult& result)
{
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.skipped())
            return part.message();
    }
    return {};
}

} // namespace

int finishRun(int runResult)
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    const bool ci = runsUnderCi();
    const std::string tag = kAllowedSkipTag;
    int hidden = 0;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            if (!info.should_run() || !info.result()->Skipped())
                continue;
            std::string message = skipMessage(*info.result());
            // Line breaks become blanks so that each skip stays on one output line.
            for (char& c : message)
                if (c == '\n')
                    c = ' ';
            const std::string name = std::string(info.test_suite_name()) + "." + info.name();
            if (message.compare(0, tag.size(), tag) == 0) {
                std::printf("KIV ALLOWED SKIP: %s: %s\n", name.c_str(), message.c_str() + tag.size());
            } else if (ci) {
                std::printf("KIV SKIPPED UNDER CI (a failure): %s: %s\n", name.c_str(), message.c_str());
                ++hidden;
            }
        }
    }
    std::fflush(stdout);
    // A run that failed by itself keeps its code; 0 with two hidden skips becomes 1.
    return hidden > 0 && runResult == 0 ? 1 : runResult;
}

} // namespace test
} // namespace kiv
