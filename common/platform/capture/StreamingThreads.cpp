/*
 * Owns a group of worker threads and the stop flag that ends their waits early.
 */
#include "kiv/platform/capture/StreamingThreads.h"

namespace kiv {
namespace capture {

StreamingThreads::~StreamingThreads() { stop(); }

void StreamingThreads::restart()
{
    stop();
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = false;
}

void StreamingThreads::stop()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
    }
    // Wakes the waiting threads. The joins run without m_lock, because a thread needs it to see
    // the flag and would otherwise never finish.
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
    m_threads.clear();
}

bool StreamingThreads::stopping()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stopping;
}

bool StreamingThreads::waitUntil(std::chrono::steady_clock::time_point when)
{
    std::unique_lock<std::mutex> hold(m_lock);
    // True means stop was requested, false that the time came.
    return m_wake.wait_until(hold, when, [this] { return m_stopping; });
}

bool StreamingThreads::waitFor(std::chrono::steady_clock::duration span)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_wake.wait_for(hold, span, [this] { return m_stopping; });
}

} // namespace capture
} // namespace kiv
