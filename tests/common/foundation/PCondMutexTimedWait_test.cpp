/*
 * Checks that a timed wait runs out its timeout when nothing signals and returns zero when a
 * broadcast comes first. Both tests hold the lock on entering the wait and unlock after it.
 * Durations come from the steady clock, which changes of the wall clock do not move.
 */
#include "kiv/foundation/PCondMutex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

TEST(PCondMutexTimedWait, TimesOutAfterItsTimeoutAndLeavesTheFlag)
{
    for (bool flag : {false, true}) {
        PCondMutex cond(flag);
        for (int ms : {0, 60}) {
            cond.lock();
            const auto begin = Clock::now();
            const int rc = cond.timedWait(ms);
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
            cond.unlock();
            EXPECT_EQ(rc, ETIMEDOUT) << "timeout " << ms;
            // The cast drops fractions, so a wait of 59.9 ms counts as 59 and still passes for a
            // timeout of 60.
            EXPECT_GE(waited, ms - 1) << "timeout " << ms;
            EXPECT_LT(waited, ms + 1000) << "timeout " << ms;
        }
        // A set flag does not end the wait early: only a signal does.
        EXPECT_EQ(cond.isSet(), flag);
    }
}

TEST(PCondMutexTimedWait, BroadcastBeforeTheDeadlineGivesZero)
{
    PCondMutex cond;
    bool ready = false;
    std::thread waker([&] {
        cond.lock();
        // The waker can see ready as true only after timedWait has given up the mutex, so the
        // broadcast cannot come before the wait has begun and be lost.
        while (!ready) {
            cond.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cond.lock();
        }
        cond.broadcast();
        cond.unlock();
    });
    cond.lock();
    ready = true;
    const auto begin = Clock::now();
    int rc = cond.timedWait(5000);
    cond.unlock();
    waker.join();
    EXPECT_EQ(rc, 0);
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(4));
    EXPECT_FALSE(cond.isSet());
}

} // namespace
