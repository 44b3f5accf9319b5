#include "kiv/foundation/AbsoluteTime.h"
#include "kiv/foundation/CondMutexContainers.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PCondition.h"
#include "kiv/foundation/PThread.h"
#include "kiv/foundation/ScopedLocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count()); }

// A body that blocks until released, so a test can observe a running thread.
struct Worker {
    PCondMutex release{false};
    std::atomic<int> ran{0};
    int body(PThreadArg arg)
    {
        release.wait();
        ran = static_cast<int>(arg);
        return static_cast<int>(arg) * 2;
    }
    int quick(PThreadArg arg) { return static_cast<int>(arg) + 1; }
};

int freeBody(PThreadArg arg) { return static_cast<int>(arg) * 3; }

} // namespace

TEST(PCondMutex, FlagIsNotConsumedAndTimedWaitsKeepTheirDeadline)
{
    PCondMutex c(false);
    auto t0 = Clock::now();
    EXPECT_FALSE(c.waitFor(0));
    EXPECT_LT(msSince(t0), 50);

    t0 = Clock::now();
    EXPECT_FALSE(c.waitFor(150));
    const long waited = msSince(t0);
    EXPECT_GE(waited, 148);
    EXPECT_LT(waited, 1000);

    c.signal();
    c.wait();
    c.wait(); // the flag stays set
    EXPECT_TRUE(c.waitFor(0));
    EXPECT_TRUE(c.isSet());
    c.reset();
    EXPECT_FALSE(c.isSet());
}

TEST(PCondMutex, WakeUpsWithoutTheFlagDoNotEndTheWait)
{
    PCondMutex c(false);
    std::atomic<bool> stop{false};
    // Broadcasts without setting the flag look like spurious wake-ups.
    std::thread noise([&] {
        while (!stop) {
            c.lock();
            c.broadcast();
            c.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto t0 = Clock::now();
    EXPECT_FALSE(c.waitFor(200));
    EXPECT_GE(msSince(t0), 198);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        c.signal();
    });
    t0 = Clock::now();
    EXPECT_TRUE(c.waitFor(5000));
    EXPECT_LT(msSince(t0), 2000);
    stop = true;
    noise.join();
    setter.join();
}

TEST(AbsoluteTime, MillisecondsCarryIntoSeconds)
{
    timespec t{100, 700000000};
    addMilliseconds(t, 1500);
    EXPECT_EQ(t.tv_sec, 102);
    EXPECT_EQ(t.tv_nsec, 200000000);
    timespec u{5, 0};
    addMilliseconds(u, 999);
    EXPECT_EQ(u.tv_sec, 5);
    EXPECT_EQ(u.tv_nsec, 999000000);

    // Deadlines are on the monotonic clock that the waits use.
    timespec now{}, mono{};
    getAbsoluteTimeNow(now);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    EXPECT_LE(std::labs(mono.tv_sec - now.tv_sec), 1);
    EXPECT_EQ(now.tv_nsec % 1000000, 0);
}

TEST(PThread, StartJoinAndResult)
{
    Worker w;
    PThread a(&w, &Worker::quick, nullptr, 41);
    int result = 0;
    EXPECT_EQ(a.join(&result), 0);
    EXPECT_EQ(result, 42);

    PThread b(&freeBody, nullptr, 5);
    EXPECT_EQ(b.join(&result), 0);
    EXPECT_EQ(result, 15);

    PThreadDelegateMember<Worker> d(&w, &Worker::quick);
    PThread c(nullptr, d, 9);
    EXPECT_EQ(c.join(&result), 0);
    EXPECT_EQ(result, 10);
}

namespace {
int policyOfSelf(PThreadArg)
{
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return policy;
}
} // namespace

TEST(PThread, IdlePriorityRunsTheBodyInTheIdleClassOthersStayNormal)
{
    struct Case {
        int priority;
        int policy;
    };
    const Case cases[] = {{PThread::kIdlePriority, SCHED_IDLE},
                          {-3, SCHED_IDLE},
                          {PThread::kNormalPriority, SCHED_OTHER},
                          {-1, SCHED_OTHER},
                          {2, SCHED_OTHER}};
    for (const Case& c : cases) {
        PThread t(&policyOfSelf, nullptr, 0, c.priority);
        int policy = -1;
        ASSERT_EQ(t.join(&policy), 0);
        EXPECT_EQ(policy, c.policy) << "priority " << c.priority;
    }
    // The creating thread keeps its own class.
    EXPECT_EQ(policyOfSelf(0), SCHED_OTHER);
}

TEST(PThread, DestroyedWhileRunningLeavesTheBodyRunning)
{
    Worker w;
    {
        PThread t(&w, &Worker::body, nullptr, 7);
    } // detached here, body still waiting
    EXPECT_EQ(w.ran.load(), 0);
    w.release.signal();
    const auto t0 = Clock::now();
    while (w.ran.load() != 7 && msSince(t0) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(w.ran.load(), 7);
}

TEST(PThread, ManyShortThreads)
{
    Worker w;
    for (int i = 0; i < 200; ++i) {
        PThread t(&w, &Worker::quick, nullptr, i);
        if (i % 2) {
            int r = -1;
            ASSERT_EQ(t.join(&r), 0);
            ASSERT_EQ(r, i + 1);
        }
    }
}

TEST(ScopedLocks, UnlockInsideLockRelocks)
{
    PMutex m;
    {
        PScopedLock lock(&m);
        {
            PScopedUnlock unlock(&m);
            std::thread other([&] {
                m.lock(); // free while unlocked
                m.unlock();
            });
            other.join();
        }
        // Locked again: another thread cannot take it.
        std::atomic<bool> got{false};
        std::thread other([&] {
            PScopedLock l(&m);
            got = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(got.load());
        {
            PScopedUnlock unlock(&m);
            other.join();
        }
        EXPECT_TRUE(got.load());
    }
    m.lock(); // free after both scopes
    m.unlock();

    PMutex recursive(true);
    recursive.lock();
    recursive.lock();
    recursive.unlock();
    recursive.unlock();
}

TEST(PCondition, SignalWakesAWaiterOnTheOwnersMutex)
{
    PMutex m;
    PCondition cond(&m);
    bool ready = false;
    std::thread waiter([&] {
        PScopedLock l(&m);
        while (!ready)
            cond.wait();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        PScopedLock l(&m);
        ready = true;
        cond.signal();
    }
    waiter.join();
    timespec deadline;
    getAbsoluteTimeAfter(deadline, 20);
    PScopedLock l(&m);
    EXPECT_EQ(cond.timedWait(deadline), ETIMEDOUT);
}

TEST(PReadWriteLock, ReadersShareWritersExclude)
{
    PReadWriteLock rw;
    std::atomic<bool> wrote{false};
    std::thread writer;
    {
        PScopedReadLock r1(&rw);
        PScopedReadLock r2(&rw); // readers share
        writer = std::thread([&] {
            PScopedWriteLock w(&rw);
            wrote = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(wrote.load());
    }
    writer.join();
    EXPECT_TRUE(wrote.load());
}

TEST(CondMutexContainers, MapAndBooleanHandOver)
{
    PMapCondMutex<int, int> map;
    PBooleanCondMutex done;
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) {
            PScopedLock l(&map);
            (*static_cast<std::map<int, int>*>(&map))[i] = i * i;
        }
        done.set();
    });
    EXPECT_TRUE(done.waitFor(5000));
    producer.join();
    PScopedLock l(&map);
    EXPECT_EQ(map.size(), 100u);
    EXPECT_EQ(map.at(9), 81);
}
