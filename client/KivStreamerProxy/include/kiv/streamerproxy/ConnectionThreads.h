#pragma once
// The threads that serve the players' direct connections, kept after a
// connection ends for the next one. A player that fetches a file in short
// byte ranges makes a connection per range: a thread made for each one
// started tens of microseconds late and began every answer on a cold stack,
// a cold thread cache and fresh thread-local state, most of the time of a
// short answer. A thread that is not needed waits on a condition (it never
// polls); no more than kMostWaiting wait, the others end after their
// connection. Every connection gets a thread at once: a new one is made
// whenever fewer threads wait than connections are queued.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kiv::streamerproxy {

class ConnectionThreads {
public:
    /// Threads kept waiting at most, beyond those serving.
    static constexpr std::size_t kMostWaiting = 4;

    ConnectionThreads() = default;
    /// Ends the waiting threads (stop()) and waits until every thread has
    /// ended, those still serving included.
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    /// Runs work on a waiting thread, or on a new one; false when no thread
    /// could be made (work is then not run).
    bool run(std::function<void()> work);
    /// Ends the waiting threads and waits until they have ended; a thread
    /// still serving ends after its connection instead of waiting again.
    void stop();
    /// How many threads wait now (for tests).
    std::size_t waiting();

private:
    void serve(unsigned long generation);

    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_ended;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_waiting{0};
    std::size_t m_live{0};
    /// Counts the stops: a thread that began before the last one ends.
    unsigned long m_generation{0};
};

} // namespace kiv::streamerproxy
