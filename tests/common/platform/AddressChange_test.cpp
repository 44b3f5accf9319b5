// Address change notices from the kernel: addresses are added to and removed
// from lo of the test's own network namespace (run_in_netns.sh), and each
// burst must come out as one report once it has settled.
#include "kiv/platform/AddressChange.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

/// The times of the watcher's reports.
class Reports {
public:
    // Stamps the time on arrival, under the lock, so that a report may come in while the test
    // waits in waitFor.
    void add()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_times.push_back(Clock::now());
        m_changed.notify_all();
    }
    /// The reports so far, after waiting up to limit for the count-th.
    std::vector<Clock::time_point> waitFor(std::size_t count, milliseconds limit)
    {
        // Returns a copy on a timeout too, so the caller must check the size. Asking for one more
        // than expected turns the wait into a check that nothing else comes.
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, limit, [&] { return m_times.size() >= count; });
        return m_times;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Clock::time_point> m_times;
};

// True only when the command ran and exited with 0; its error text is dropped.
bool ip(const std::string& arguments) { return std::system(("ip " + arguments + " 2>/dev/null").c_str()) == 0; }

class AddressChangeNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            KIV_SKIP_OR_FAIL("runs only inside its own network namespace (run_in_netns.sh)");
    }
    void TearDown() override { ip("addr flush dev lo scope global"); }
    Reports m_reports;
};

TEST_F(AddressChangeNetns, AnAddedAndARemovedAddressAreEachReportedOnceTheyHaveSettled)
{
    const milliseconds settle{300};
    kiv::platform::AddressChangeWatch watch([this] { m_reports.add(); }, settle, milliseconds(3000));
    ASSERT_TRUE(watch.watching());

    struct Case { const char* what; std::string command; };
    const std::vector<Case> cases = {{"added", "addr add 10.250.0.1/24 dev lo"},
                                     {"removed", "addr del 10.250.0.1/24 dev lo"}};
    std::size_t expected = 0;
    for (const Case& change : cases) {
        SCOPED_TRACE(change.what);
        // Taken before the command runs, so the measured time includes the command itself. With a
        // settle time of 300 ms, a report must come between 250 and 1800 ms after this point.
        const auto made = Clock::now();
        ASSERT_TRUE(ip(change.command));
        // Reports accumulate over the cases: the first waits for 1, the second for 2. A doubled
        // report for the first change would therefore break the second count.
        const auto reports = m_reports.waitFor(++expected, milliseconds(3000));
        ASSERT_EQ(reports.size(), expected);
        EXPECT_GE(reports.back() - made, settle - milliseconds(50)) << "reported before the change settled";
        EXPECT_LT(reports.back() - made, settle + milliseconds(1500));
    }
    // An IPv6 address is not the stack's: no report.
    ip("addr add fd00:250::1/64 dev lo");
    EXPECT_EQ(m_reports.waitFor(expected + 1, settle * 3).size(), expected);
}

TEST_F(AddressChangeNetns, TenChangesInASecondGiveOneReportAfterTheLast)
{
    kiv::platform::AddressChangeWatch watch([this] { m_reports.add(); });
    ASSERT_TRUE(watch.watching());
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) {
        const std::string address = "10.251.0." + std::to_string(1 + i / 2) + "/24";
        ASSERT_TRUE(ip(std::string(i % 2 == 0 ? "addr add " : "addr del ") + address + " dev lo"));
        // Sleeps to a fixed schedule, so the time the command takes does not stretch the storm:
        // the tenth step ends about 1000 ms after the start.
        std::this_thread::sleep_until(start + milliseconds(100) * (i + 1));
    }
    const auto last = Clock::now();
    ASSERT_LT(last - start, milliseconds(1500)) << "the storm took too long to be one";

    const auto reports = m_reports.waitFor(2, kiv::platform::AddressChangeWatch::kSettle * 3);
    ASSERT_EQ(reports.size(), 1u);
    // last is read after the final 100 ms sleep slot, so the report may come up to that much
    // sooner than kSettle after it; 150 ms covers this with a margin.
    EXPECT_GE(reports[0] - last, kiv::platform::AddressChangeWatch::kSettle - milliseconds(150));
}

TEST_F(AddressChangeNetns, ABurstThatGoesOnIsReportedAfterTheLongestWait)
{
    // Changes about 100 ms apart leave no quiet gap of 400 ms, so only the 1200 ms limit can bring
    // out a report during the burst.
    const milliseconds settle{400}, longest{1200};
    kiv::platform::AddressChangeWatch watch([this] { m_reports.add(); }, settle, longest);
    ASSERT_TRUE(watch.watching());
    const auto start = Clock::now();
    for (int i = 0; Clock::now() - start < milliseconds(2000); ++i) {
        ip(std::string(i % 2 == 0 ? "addr add " : "addr del ") + "10.252.0.1/24 dev lo");
        std::this_thread::sleep_for(milliseconds(100));
    }
    // A limit of zero only looks: the report must already have come during the 2000 ms burst.
    const auto reports = m_reports.waitFor(1, milliseconds(0));
    ASSERT_GE(reports.size(), 1u) << "a burst that never settles must still be reported";
    EXPECT_LT(reports[0] - start, longest + milliseconds(500));
}

} // namespace
