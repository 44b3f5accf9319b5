// Power management on the platform layer: the standby lines and the suspend
// and resume callbacks, driven by the platform's test hook.

#include "kiv/power/PowerManagement.h"

#include "kiv/platform/Power.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace kiv::power;

TEST(PowerManagement, StandbyLinesAndCount)
{
    TempRoot root;
    LogCapture log;
    while (kiv::platform::allowStandby()) {
    }
    {
        auto power = PowerManagement::create(nullptr, nullptr);
        power->blockStandby();
        EXPECT_EQ(1, kiv::platform::standbyBlockCount());
        power->allowStandby();
        power->allowStandby(); // nothing left to allow
        EXPECT_EQ(0, kiv::platform::standbyBlockCount());
    }
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Standby blocked")) << text;
    EXPECT_NE(std::string::npos, text.find("Standby allowed")) << text;
    EXPECT_NE(std::string::npos, text.find("Failed to restore standby: 87")) << text;
}

TEST(PowerManagement, SuspendAndResumeReachTheOwnerUntilDestroyed)
{
    TempRoot root;
    LogCapture log;
    std::atomic<int> suspends{0}, resumes{0};
    auto power = PowerManagement::create([&] { ++suspends; }, [&] { ++resumes; });
    kiv::platform::simulatePowerEvent(true);
    kiv::platform::simulatePowerEvent(false);
    kiv::platform::simulatePowerEvent(false);
    EXPECT_EQ(1, suspends.load());
    EXPECT_EQ(2, resumes.load());
    power.reset();
    kiv::platform::simulatePowerEvent(true);
    EXPECT_EQ(1, suspends.load());
    // Empty callbacks only log.
    auto quiet = PowerManagement::create(nullptr, nullptr);
    kiv::platform::simulatePowerEvent(true);
    quiet.reset();
    // One suspend with the owner's callbacks, one with empty ones, none after destruction.
    EXPECT_EQ(2, log.count("PBT_APMSUSPEND received"));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("PBT_APMRESUMESUSPEND received")) << text;
}
