#include "kiv/foundation/RequestWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using kiv::foundation::RequestWorkers;
using namespace std::chrono_literals;

namespace {

/// Jobs that hold their thread until released; counts how many run at once.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int running{0};
    bool open{false};

    void pass()
    {
        std::unique_lock<std::mutex> guard(lock);
        ++running;
        changed.notify_all();
        changed.wait_for(guard, 10s, [this] { return open; });
    }
    bool waitRunning(int count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 10s, [&] { return running == count; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

bool waitUntil(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    return condition();
}

} // namespace

// A finished thread takes the next request: one after another, the jobs all
// run on the same thread (a thread's id may come back on a new thread, its
// own storage does not).
TEST(RequestWorkers, SuccessiveJobsReuseTheirThread)
{
    RequestWorkers workers;
    std::atomic<int> done{0};
    std::atomic<int> onOneThread{0};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(workers.run([&] {
            thread_local int jobsHere = 0;
            onOneThread = ++jobsHere;
            ++done;
        }));
        ASSERT_TRUE(waitUntil([&] { return done == i + 1; }));
    }
    EXPECT_EQ(onOneThread, 20);
    EXPECT_EQ(workers.threadCount(), 1u);
}

// No job waits behind another: with every thread busy a new one starts, and
// the idle ones end after the limit.
TEST(RequestWorkers, BusyThreadsAddOneAndIdleOnesEnd)
{
    RequestWorkers workers(100ms);
    Gate gate;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(workers.run([&] { gate.pass(); }));
    EXPECT_TRUE(gate.waitRunning(4));
    EXPECT_EQ(workers.threadCount(), 4u);
    gate.release();
    EXPECT_TRUE(waitUntil([&] { return workers.threadCount() == 0; }));
}

// Stopping lets the running job finish and refuses the next.
TEST(RequestWorkers, StopWaitsForTheRunningJobAndRefusesNew)
{
    RequestWorkers workers;
    Gate gate;
    std::atomic<bool> finished{false};
    ASSERT_TRUE(workers.run([&] {
        gate.pass();
        finished = true;
    }));
    ASSERT_TRUE(gate.waitRunning(1));
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        gate.release();
    });
    workers.stop();
    releaser.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(workers.run([] {}));
    EXPECT_EQ(workers.threadCount(), 0u);
}

namespace {

/// The players' direct connections: a few threads kept, a stop that ends
/// only the idle ones.
RequestWorkers::Limits connectionLimits()
{
    RequestWorkers::Limits limits;
    limits.mostIdle = 4;
    limits.stopWaits = RequestWorkers::StopWaits::kIdleThreads;
    return limits;
}

} // namespace

// Connections that last (streams) never hold up the next one, even while a
// thread of an ended connection waits; once they end, no more threads wait
// than the most kept.
TEST(RequestWorkers, NoMoreIdleThreadsThanTheMostKept)
{
    RequestWorkers workers(connectionLimits());
    ASSERT_TRUE(workers.run([] {}));
    ASSERT_TRUE(waitUntil([&] { return workers.idleCount() == 1; }));
    Gate gate;
    constexpr int kLasting = 6;
    for (int i = 0; i < kLasting; ++i)
        ASSERT_TRUE(workers.run([&gate] { gate.pass(); }));
    EXPECT_TRUE(gate.waitRunning(kLasting));
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return workers.threadCount() == 4; }));
    EXPECT_EQ(workers.idleCount(), 4u);
}

// A stop that ends the idle threads returns once they have ended, leaves a
// busy thread to end after its job, and later jobs still run.
TEST(RequestWorkers, StoppingTheIdleThreadsLetsTheBusyOnesEndAfterTheirJob)
{
    RequestWorkers workers(connectionLimits());
    Gate gate;
    std::atomic<int> done{0};
    ASSERT_TRUE(workers.run([] {}));
    ASSERT_TRUE(waitUntil([&] { return workers.idleCount() == 1; }));
    ASSERT_TRUE(workers.run([&] {
        gate.pass();
        ++done;
    }));
    ASSERT_TRUE(gate.waitRunning(1));
    ASSERT_TRUE(workers.run([] {})); // a second thread, idle after it
    ASSERT_TRUE(waitUntil([&] { return workers.idleCount() == 1 && workers.threadCount() == 2; }));
    workers.stop();
    EXPECT_EQ(workers.idleCount(), 0u);
    EXPECT_EQ(workers.threadCount(), 1u); // the busy one
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return workers.threadCount() == 0; }));
    EXPECT_EQ(done, 1);

    ASSERT_TRUE(workers.run([&] { ++done; }));
    ASSERT_TRUE(waitUntil([&] { return done == 2 && workers.idleCount() == 1; }));
}
