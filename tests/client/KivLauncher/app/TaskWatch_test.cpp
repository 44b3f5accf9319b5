// The budget of restarts of a task that ends unasked: at most 5 within any
// 10 minutes, the oldest end leaving the window as time goes on.

#include "kiv/launcher/app/TaskWatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(TaskWatch, AtMostFiveRestartsWithinAnyTenMinutes)
{
    struct Case {
        const char* what;
        std::vector<seconds> ends; // since the first
        std::vector<bool> allowed;
    };
    const Case cases[] = {
        {"the sixth within the window",
         {seconds(0), seconds(1), seconds(2), seconds(3), seconds(4), minutes(9) + seconds(59)},
         {true, true, true, true, true, false}},
        {"the sixth once the first has left the window",
         {seconds(0), seconds(1), seconds(2), seconds(3), seconds(4), minutes(10)},
         {true, true, true, true, true, true}},
        {"one every three minutes, for ever", {minutes(0), minutes(3), minutes(6), minutes(9), minutes(12), minutes(15),
                                               minutes(18), minutes(21)},
         {true, true, true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        TaskWatch watch(L"Kiv", L"the module host");
        const TaskWatch::Clock::time_point start{};
        for (std::size_t i = 0; i < c.ends.size(); ++i)
            EXPECT_EQ(watch.countEnd(start + c.ends[i]), c.allowed[i]) << c.what << ", end " << i + 1;
    }
}

} // namespace
