// The schedule manager's wake-up timer: the next wake-up chosen from the
// table on a driven clock, and the waiting timer itself (no bus here).

#include "kiv/pvr/Config.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/Schedules.h"
#include "kiv/pvr/StandByWaitableTimer.h"

#include "PVRStandIns.h"
#include "PVRTestSupport.h"
#include "Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int64_t kNow = 1709323200;

class PVRScheduleTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::wstring folder;
        PVRVek::GetAppDataPath(folder);
        ASSERT_TRUE(db.Initialize(folder));
        Config::SetString(L"RecordPadding", L"30");
        manager = std::make_unique<Schedules>();
        manager->setClock([this] { return now; });
    }
    void TearDown() override
    {
        manager.reset();
        db.Close();
    }
    void row(const wchar_t* status, int64_t start, int64_t end, const std::wstring& name)
    {
        Schedule s = sampleSchedule(L"/rec/" + name + L".asf");
        s.Name = name;
        s.Status = status;
        s.StartTime = start;
        s.EndTime = end;
        ASSERT_TRUE(s.Insert());
    }
    /// The wait the computation arms: ms and resume.
    std::pair<int, bool> armed()
    {
        manager->RearmRecordingTimer();
        return {manager->timer().lastMs(), manager->timer().lastResume()};
    }

    TempRoot root;
    ScopedTimeZone utc{"UTC"};
    SQLite db;
    int64_t now{kNow};
    std::unique_ptr<Schedules> manager;
};

} // namespace

TEST_F(PVRScheduleTimer, NothingDueSleepsFourHoursWithoutResume)
{
    EXPECT_EQ(armed(), (std::pair<int, bool>{14400000, false}));
    // Finished rows and rows whose end passed long ago do not count.
    row(L"DVRSTATE_COMPLETE", kNow + 600, kNow + 4200, L"done");
    row(L"DVRSTATE_SCHEDULED", kNow - 7200, kNow - 3600, L"missed");
    EXPECT_EQ(armed(), (std::pair<int, bool>{14400000, false}));
}

TEST_F(PVRScheduleTimer, WakesPaddingBeforeTheStartAndAfterTheEnd)
{
    row(L"DVRSTATE_SCHEDULED", kNow + 600, kNow + 4200, L"soon");
    EXPECT_EQ(armed(), (std::pair<int, bool>{570000, true}));
    // The earlier of start wait and stop wait.
    row(L"DVRSTATE_RECORDING", kNow - 3600, kNow + 170, L"running");
    EXPECT_EQ(armed(), (std::pair<int, bool>{200000, true}));
    // A recording whose end plus padding has passed: 1 s.
    row(L"DVRSTATE_RECORDING", kNow - 3600, kNow - 60, L"overdue");
    EXPECT_EQ(armed(), (std::pair<int, bool>{1000, true}));
}

TEST_F(PVRScheduleTimer, AStartThatPassedMoreThanThePaddingAgoDoesNotKeepTheTimerFiring)
{
    // 90 s in the past with P = 30: no pass would start it any more.
    row(L"DVRSTATE_SCHEDULED", kNow - 90, kNow + 3600, L"late");
    const auto [ms, resume] = armed();
    EXPECT_EQ(ms, (3600 + 30) * 1000) << "only its end counts";
    EXPECT_TRUE(resume);
    // 20 s past, within the padding: started at once.
    row(L"DVRSTATE_SCHEDULED", kNow - 20, kNow + 3600, L"due");
    EXPECT_EQ(armed().first, 1000);
}

TEST_F(PVRScheduleTimer, PaddingFollowsTheSettingAndIsSixtyWhileEmpty)
{
    Config::SetString(L"RecordPadding", L"");
    manager = std::make_unique<Schedules>();
    manager->setClock([this] { return now; });
    row(L"DVRSTATE_SCHEDULED", kNow + 600, kNow + 4200, L"soon");
    EXPECT_EQ(armed().first, 540000);
    Schedules::SetPaddingTime(100);
    EXPECT_EQ(armed().first, 500000);
}

TEST(PVRStandByTimer, FiresAfterItsTimeAndEndsAtCancel)
{
    StandByWaitableTimer timer;
    const auto start = std::chrono::steady_clock::now();
    timer.setTimer(50, false);
    EXPECT_TRUE(timer.waitForAlarm());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    EXPECT_FALSE(timer.isArmed());

    // A later arming replaces the pending time.
    timer.setTimer(60000, true);
    timer.setTimer(20, true);
    EXPECT_TRUE(timer.waitForAlarm());

    // Armed far ahead, the waiting thread sleeps until its time; a cancel
    // ends the wait at once.
    timer.setTimer(600000, true);
    const pid_t waiter = kiv::test::currentThreadId();
    std::atomic<long> wakeups{-1};
    std::chrono::steady_clock::time_point cancelled;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // A wait in slices of 1 s wakes three times in 3 s.
        wakeups = kiv::test::wakeupsDuring({waiter}, [] { std::this_thread::sleep_for(std::chrono::milliseconds(3000)); });
        cancelled = std::chrono::steady_clock::now();
        timer.cancel();
    });
    EXPECT_FALSE(timer.waitForAlarm());
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(300));
    canceller.join();
    EXPECT_LE(wakeups, 1) << "the wait wakes before its time";
    EXPECT_FALSE(timer.waitForAlarm()) << "cancelled is final";
}

TEST(PVRStandByTimer, AWaitForAnArmingIsWokenByIt)
{
    StandByWaitableTimer timer;
    std::thread armer([&timer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        timer.setTimer(-1, false);
    });
    EXPECT_TRUE(timer.waitForAlarm());
    armer.join();
}
