#include "kiv/streamerproxy/ConnectionThreads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using kiv::streamerproxy::ConnectionThreads;

namespace {

/// Counts the works that have begun and holds them until it is opened.
class Gate {
public:
    void pass()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        ++m_begun;
        m_changed.notify_all();
        m_changed.wait(hold, [this] { return m_open; });
    }
    void open()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    /// Whether count works have begun within a few seconds.
    bool waitBegun(int count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(5), [&] { return m_begun >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_begun{0};
    bool m_open{false};
};

/// Waits a few seconds at most until threads.waiting() is count.
bool waitWaiting(ConnectionThreads& threads, std::size_t count)
{
    for (int i = 0; i < 500 && threads.waiting() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return threads.waiting() == count;
}

} // namespace

// A connection that lasts (a stream) never holds up the next one, even when a
// thread of an ended connection waits: each gets a thread at once.
TEST(ConnectionThreads, EveryConnectionRunsAtOnceWhileOthersLast)
{
    ConnectionThreads threads;
    // One thread waits from an ended connection.
    ASSERT_TRUE(threads.run([] {}));
    ASSERT_TRUE(waitWaiting(threads, 1));
    Gate gate;
    constexpr int kLasting = 6;
    for (int i = 0; i < kLasting; ++i)
        ASSERT_TRUE(threads.run([&gate] { gate.pass(); }));
    EXPECT_TRUE(gate.waitBegun(kLasting));
    gate.open();
    // The ended ones wait for the next connections, no more than the most kept.
    ASSERT_TRUE(waitWaiting(threads, ConnectionThreads::kMostWaiting));
    threads.stop();
    EXPECT_EQ(threads.waiting(), 0u);
}

// Connections one after the other are served by the thread that served the
// one before, and a stop ends the waiting thread; a later connection gets a
// thread again.
TEST(ConnectionThreads, OneAfterTheOtherOnTheSameThreadUntilStopped)
{
    ConnectionThreads threads;
    std::mutex lock;
    std::set<std::thread::id> seen;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(waitWaiting(threads, i == 0 ? 0 : 1));
        ASSERT_TRUE(threads.run([&] {
            std::lock_guard<std::mutex> hold(lock);
            seen.insert(std::this_thread::get_id());
        }));
    }
    ASSERT_TRUE(waitWaiting(threads, 1));
    EXPECT_EQ(seen.size(), 1u);
    threads.stop();
    EXPECT_EQ(threads.waiting(), 0u);

    Gate gate;
    ASSERT_TRUE(threads.run([&gate] { gate.pass(); }));
    EXPECT_TRUE(gate.waitBegun(1));
    gate.open();
    ASSERT_TRUE(waitWaiting(threads, 1));
}

// A connection that was serving when the threads were stopped ends its
// thread after it instead of leaving it waiting.
TEST(ConnectionThreads, AThreadServingAtTheStopEndsAfterItsConnection)
{
    ConnectionThreads threads;
    Gate gate;
    ASSERT_TRUE(threads.run([&gate] { gate.pass(); }));
    ASSERT_TRUE(gate.waitBegun(1));
    threads.stop();
    gate.open();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(threads.waiting(), 0u);
}
