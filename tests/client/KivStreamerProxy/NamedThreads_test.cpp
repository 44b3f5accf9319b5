// The registry of named worker threads: reaping finished ones, joining all at
// module stop, and starts that race with the stop.

#include "kiv/streamerproxy/NamedThreads.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kiv::streamerproxy;

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
bool g_release = false;
std::atomic<int> g_running{0};
std::atomic<int> g_valueSum{0};

int quickWorker(int32_t value)
{
    g_valueSum += value;
    return 0;
}

int heldWorker(int32_t value)
{
    ++g_running;
    std::unique_lock<std::mutex> lock(g_lock);
    g_changed.wait(lock, [] { return g_release; });
    --g_running;
    return value;
}

/// Starts another worker as it ends, as a worker may while the module stops.
int respawningWorker(int32_t value)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (value > 0)
        startNamedThread(&respawningWorker, value - 1, "respawn");
    return 0;
}

void release()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_release = true;
    g_changed.notify_all();
}

class NamedThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_release = false;
        g_running = 0;
        g_valueSum = 0;
    }
    void TearDown() override
    {
        release();
        joinRegisteredThreads();
        EXPECT_EQ(0u, registeredThreadCount());
    }
};

bool waitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

} // namespace

TEST_F(NamedThreadsTest, ReapJoinsFinishedWorkersAndLeavesRunningOnes)
{
    ASSERT_TRUE(startNamedThread(&heldWorker, 1, "held"));
    ASSERT_TRUE(startNamedThread(&quickWorker, 5, "quick"));
    ASSERT_TRUE(startNamedThread(&quickWorker, 7, "quick"));
    ASSERT_TRUE(waitFor([] { return g_valueSum == 12 && g_running == 1; }));
    EXPECT_TRUE(waitFor([] {
        reapFinishedThreads();
        return registeredThreadCount() == 1;
    }));
    EXPECT_EQ(1, g_running.load());
    release();
    EXPECT_TRUE(waitFor([] {
        reapFinishedThreads();
        return registeredThreadCount() == 0;
    }));
    EXPECT_FALSE(startNamedThread(nullptr, 0, "none"));
}

TEST_F(NamedThreadsTest, JoinWaitsForEveryWorkerAndStartsDuringItAreRefused)
{
    TempRoot root;
    LogCapture log;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(startNamedThread(&heldWorker, i, "held"));
    ASSERT_TRUE(waitFor([] { return g_running == 4; }));
    std::thread stopper([] { joinRegisteredThreads(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The stop has begun: a new worker would outlive it.
    EXPECT_FALSE(startNamedThread(&quickWorker, 1, "late"));
    release();
    stopper.join();
    EXPECT_EQ(0, g_running.load());
    EXPECT_EQ(0u, registeredThreadCount());
    EXPECT_EQ(0, g_valueSum.load());
    // After the stop the registry takes workers again (a module restarted).
    EXPECT_TRUE(startNamedThread(&quickWorker, 3, "again"));
    joinRegisteredThreads();
    EXPECT_EQ(3, g_valueSum.load());
}

TEST_F(NamedThreadsTest, WorkersThatStartWorkersAsTheyEndDoNotHoldTheStopUp)
{
    ASSERT_TRUE(startNamedThread(&respawningWorker, 20, "respawn"));
    std::thread reaper([] {
        for (int i = 0; i < 50; ++i) {
            reapFinishedThreads();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const auto began = std::chrono::steady_clock::now();
    joinRegisteredThreads();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    reaper.join();
    EXPECT_EQ(0u, registeredThreadCount());
}
