#pragma once
// The streaming threads of a running source filter: started when the graph
// runs, told to stop, woken from their waits and joined when it stops. Each
// waits for its next sample's time on one condition, so that a stop ends
// every wait at once.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kiv {
namespace capture {

class StreamingThreads {
public:
    StreamingThreads() = default;
    /// Stops and joins what still runs.
    ~StreamingThreads();
    StreamingThreads(const StreamingThreads&) = delete;
    StreamingThreads& operator=(const StreamingThreads&) = delete;

    /// Stops and joins the threads of the last run, then lets new ones run.
    void restart();
    /// One more streaming thread, running function with arguments (a member
    /// function and its object first).
    template <typename Function, typename... Arguments>
    void start(Function&& function, Arguments&&... arguments)
    {
        m_threads.emplace_back(std::forward<Function>(function), std::forward<Arguments>(arguments)...);
    }
    /// Asks every thread to stop, wakes its wait and joins it.
    void stop();
    /// Whether a stop was asked.
    bool stopping();
    /// Waits until when, or until a stop is asked; true for a stop.
    bool waitUntil(std::chrono::steady_clock::time_point when);
    /// Waits for span, or until a stop is asked; true for a stop.
    bool waitFor(std::chrono::steady_clock::duration span);

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping{false};
    std::vector<std::thread> m_threads;
};

} // namespace capture
} // namespace kiv
