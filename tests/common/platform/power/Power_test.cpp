// The standby count and the suspend/resume listener, driven by the test hook
// (a test machine has no logind to send PrepareForSleep).

#include "kiv/platform/Power.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace kiv::platform;

TEST(Standby, CountsBlocksAndNeverGoesBelowZero)
{
    while (allowStandby()) {
    }
    EXPECT_EQ(0, standbyBlockCount());
    EXPECT_FALSE(allowStandby());
    EXPECT_TRUE(blockStandby());
    EXPECT_TRUE(blockStandby());
    EXPECT_EQ(2, standbyBlockCount());
    EXPECT_TRUE(allowStandby());
    EXPECT_TRUE(allowStandby());
    EXPECT_FALSE(allowStandby());
    EXPECT_EQ(0, standbyBlockCount());
}

TEST(PowerEvents, CallbacksRunOnTheListenersThreadInOrder)
{
    std::mutex lock;
    std::vector<std::string> seen;
    std::thread::id callbackThread;
    auto note = [&](const char* what) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(what);
        callbackThread = std::this_thread::get_id();
    };
    PowerEvents events([&] { note("suspend"); }, [&] { note("resume"); });
    PowerEvents silent(nullptr, nullptr); // empty callbacks are allowed
    events.waitListening(2000);
    simulatePowerEvent(true);
    simulatePowerEvent(false);
    // simulatePowerEvent returns once every listener has run its callback.
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ((std::vector<std::string>{"suspend", "resume"}), seen);
    EXPECT_NE(std::this_thread::get_id(), callbackThread);
}

TEST(PowerEvents, DestroyedRightAfterCreationOrMidEventsEndsItsThread)
{
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        PowerEvents events(nullptr, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));

    // Events while listeners come and go: each call returns, and no callback
    // runs after its listener is gone.
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        for (int i = 0; i < 200 && !stop; ++i)
            simulatePowerEvent(i % 2 == 0);
    });
    for (int i = 0; i < 20; ++i) {
        auto events = std::make_unique<PowerEvents>([&] { ++calls; }, [&] { ++calls; });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        events.reset();
    }
    const int afterLast = calls.load();
    stop = true;
    driver.join();
    EXPECT_EQ(afterLast, calls.load());
}
