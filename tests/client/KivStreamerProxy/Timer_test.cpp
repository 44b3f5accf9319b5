/*
 * Tests a timer that calls a member function of an owner once after a delay, covering re-arming,
 * cancelling, a throwing callback and destruction while armed. The callback runs on another thread
 * than the test, so the tests poll an atomic count with waitFor instead of sleeping for a fixed
 * time.
 */
#include "kiv/streamerproxy/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace kiv::streamerproxy;
using Clock = std::chrono::steady_clock;

namespace {

struct Owner {
    std::atomic<int> calls{0};
    std::atomic<bool> fail{false};
    Clock::time_point at;
    void fire()
    {
        // This field is not atomic, so it is written before the count goes up; a test that has
        // seen the new count can then read it.
        at = Clock::now();
        ++calls;
        if (fail)
            throw std::runtime_error("callback failed");
    }
};

bool waitFor(const std::atomic<int>& value, int expected, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (value < expected && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return value >= expected;
}

} // namespace

TEST(Timer, FiresOnceAfterItsDelayAndReArmingMovesTheDeadline)
{
    Owner owner;
    Timer<Owner> timer;
    const auto armed = Clock::now();
    timer.arm(300, &owner, &Owner::fire);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    timer.arm(300, &owner, &Owner::fire); // replaces the first arming
    ASSERT_TRUE(waitFor(owner.calls, 1, 10000));
    // Armed again after about 150 ms with a delay of 300, the timer is due near 450. Had the first
    // deadline stayed, the call would have come near 300 and failed this check.
    EXPECT_GE(owner.at - armed, std::chrono::milliseconds(440));
    EXPECT_FALSE(timer.armed());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(owner.calls, 1);
}

TEST(Timer, CancelDropsTheCallAndAThrowingCallbackLeavesItUsable)
{
    Owner owner;
    Timer<Owner> timer;
    timer.arm(100, &owner, &Owner::fire);
    timer.cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(owner.calls, 0);

    owner.fail = true;
    timer.arm(10, &owner, &Owner::fire);
    ASSERT_TRUE(waitFor(owner.calls, 1, 10000));
    owner.fail = false;
    timer.arm(10, &owner, &Owner::fire);
    EXPECT_TRUE(waitFor(owner.calls, 2, 10000));
}

TEST(Timer, DestroyingAnArmedTimerReturnsAtOnceWithoutCalling)
{
    Owner owner;
    const auto began = Clock::now();
    {
        // The block destroys the timer with almost a minute left to run; a destructor that waited
        // out the delay would break the 10 s limit.
        Timer<Owner> timer;
        timer.arm(60000, &owner, &Owner::fire);
    }
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(10));
    EXPECT_EQ(owner.calls, 0);
}
