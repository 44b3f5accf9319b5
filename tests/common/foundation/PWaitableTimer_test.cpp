/*
 * Drives a timer that one thread waits on while another arms, re-arms or cancels it. The deadline
 * arithmetic is checked alone with fixed times; the other tests measure real waits, mostly through
 * a helper that runs the wait on its own thread. A wait answers true once the deadline has passed
 * and false after a cancel. Lower time bounds show that it did not end early, and the wide upper
 * ones leave room for a slow machine.
 */
#include "kiv/foundation/PWaitableTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

/// A waiter on its own thread: its result and when it came.
struct Waiter {
    // The thread holds a reference to the timer, so the timer must outlive the waiter: declare it
    // first. The future from std::async blocks in its destructor until the wait has ended.
    explicit Waiter(PWaitableTimer& timer)
        : start(Clock::now()), result(std::async(std::launch::async, [&timer] { return timer.wait(); }))
    {
    }
    /// The wait's result within limitMs; fails the test (and cancels) when it does not come.
    bool get(PWaitableTimer& timer, long limitMs)
    {
        // Without the cancel, result.get() below would block for as long as the wait does. A
        // future gives its value up once, so call this once per waiter.
        if (result.wait_for(std::chrono::milliseconds(limitMs)) != std::future_status::ready) {
            ADD_FAILURE() << "the wait did not end within " << limitMs << " ms";
            timer.cancel();
        }
        const bool passed = result.get();
        elapsed = msSince(start);
        return passed;
    }
    // Declared before result because members are initialised in this order: the clock is read
    // before the waiting thread starts.
    Clock::time_point start;
    std::future<bool> result;
    long elapsed{0};
};

} // namespace

TEST(PWaitableTimer, DeadlineCarriesNanosecondsIntoSeconds)
{
    struct Case {
        long seconds, nanoseconds;
        int ms;
        long wantSeconds, wantNanoseconds;
    } cases[] = {
        {100, 600000000, 1500, 102, 100000000}, // the carry
        {100, 0, 999, 100, 999000000},
        {100, 999000000, 1, 101, 0},            // exactly one second of nanoseconds
        {100, 400000000, 60000, 160, 400000000},
        {100, 500000000, 0, 100, 500000000},
        {100, 500000000, -5, 100, 500000000},   // a negative delay is now
    };
    for (const Case& c : cases) {
        // First row: 1500 ms is 1 s and 500000000 ns; with the 600000000 ns already there that
        // makes 1100000000, so one more second carries and 100.6 s becomes 102.1 s.
        const timespec d = PWaitableTimer::deadlineAfter(timespec{c.seconds, c.nanoseconds}, c.ms);
        EXPECT_EQ(d.tv_sec, c.wantSeconds) << c.ms;
        EXPECT_EQ(d.tv_nsec, c.wantNanoseconds) << c.ms;
    }
}

TEST(PWaitableTimer, WaitEndsTrueAtTheDeadlineAndDisarms)
{
    PWaitableTimer timer;
    EXPECT_FALSE(timer.isArmed());
    timer.setDeadline(200);
    EXPECT_TRUE(timer.isArmed());
    Waiter waiter(timer);
    EXPECT_TRUE(waiter.get(timer, 5000));
    // The deadline was set before the waiter read its start time, so elapsed may fall a little
    // short of 200 ms.
    EXPECT_GE(waiter.elapsed, 180);
    EXPECT_LT(waiter.elapsed, 2000);
    EXPECT_FALSE(timer.isArmed());
}

TEST(PWaitableTimer, CancelEndsAWaitAtOnceWithFalse)
{
    PWaitableTimer timer;
    timer.setDeadline(20000);
    Waiter waiter(timer);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    timer.cancel();
    EXPECT_FALSE(waiter.get(timer, 3000));
    EXPECT_LT(waiter.elapsed, 2000);
}

TEST(PWaitableTimer, AWaitOnACancelledTimerReturnsFalseWithoutBlocking)
{
    PWaitableTimer timer;
    timer.setDeadline(20000);
    timer.cancel();
    const auto t0 = Clock::now();
    EXPECT_FALSE(timer.wait());
    EXPECT_LT(msSince(t0), 500);

    // Cleared, it can be armed and waited on again.
    timer.clear();
    EXPECT_FALSE(timer.isCancelled());
    timer.setDeadline(50);
    EXPECT_TRUE(timer.wait());
}

TEST(PWaitableTimer, AnUnarmedTimerBlocksUntilItIsArmed)
{
    PWaitableTimer timer;
    Waiter waiter(timer);
    EXPECT_EQ(waiter.result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    timer.setDeadline(50);
    EXPECT_TRUE(waiter.get(timer, 5000));
    // About 300 ms unarmed and 50 ms armed make 350; the bound leaves 20 ms of slack.
    EXPECT_GE(waiter.elapsed, 330);
}

TEST(PWaitableTimer, ADeadlineSetDuringAWaitTakesEffectAtOnce)
{
    // Sooner: the waiter does not sit out the first deadline.
    {
        PWaitableTimer timer;
        timer.setDeadline(20000);
        Waiter waiter(timer);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        timer.setDeadline(100);
        EXPECT_TRUE(waiter.get(timer, 5000));
        EXPECT_LT(waiter.elapsed, 3000);
    }
    // Later: the waiter wakes at the first deadline's signal and waits on.
    {
        PWaitableTimer timer;
        timer.setDeadline(150);
        Waiter waiter(timer);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        timer.setDeadline(600);
        EXPECT_TRUE(waiter.get(timer, 5000));
        // The new deadline counts from the second call, some 50 ms into the wait, so the wait
        // lasts about 650 ms; ending at the first deadline would give about 150.
        EXPECT_GE(waiter.elapsed, 600);
    }
}
