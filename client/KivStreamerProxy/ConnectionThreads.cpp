/*
 * Runs each piece of connection work on a detached thread and keeps a limited number of finished
 * threads waiting for more. One mutex guards the queue, the counts and the generation number.
 * Raising the generation tells older threads to end once the queue is empty, while later work can
 * still start new ones.
 */
#include "kiv/streamerproxy/ConnectionThreads.h"

#include "kiv/foundation/CBBLog.h"

#include <system_error>
#include <thread>
#include <utility>

namespace kiv::streamerproxy {

ConnectionThreads::~ConnectionThreads()
{
    stop();
    std::unique_lock<std::mutex> hold(m_lock);
    // The threads are detached, so this count is the only way to know that none still uses the
    // members.
    m_ended.wait(hold, [this] { return m_live == 0; });
}

bool ConnectionThreads::run(std::function<void()> work)
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_queue.push_back(std::move(work));
    // With two threads waiting and one piece already queued, a second piece fits (2 <= 2), but a
    // third needs a new thread.
    if (m_queue.size() <= m_waiting) {
        m_work.notify_one();
        return true;
    }
    // Every waiting thread is spoken for: this work gets a thread of its own
    // rather than waiting for a connection to end.
    try {
        std::thread(&ConnectionThreads::serve, this, m_generation).detach();
        // The new thread cannot lower m_live first, because serve needs the lock held here.
        ++m_live;
    } catch (const std::system_error& e) {
        m_queue.pop_back();
        logError(L"No thread for a connection: %s", e.what());
        return false;
    }
    return true;
}

void ConnectionThreads::stop()
{
    std::unique_lock<std::mutex> hold(m_lock);
    ++m_generation;
    m_work.notify_all();
    // Waits for idle threads only; busy ones finish their work first.
    m_ended.wait(hold, [this] { return m_waiting == 0; });
}

std::size_t ConnectionThreads::waiting()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_waiting;
}

void ConnectionThreads::serve(unsigned long generation)
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        if (!m_queue.empty()) {
            std::function<void()> work = std::move(m_queue.front());
            m_queue.pop_front();
            hold.unlock();
            work();
            // What the work held goes with it, before the thread waits.
            work = nullptr;
            hold.lock();
            continue;
        }
        if (generation != m_generation || m_waiting >= kMostWaiting)
            break;
        ++m_waiting;
        m_work.wait(hold, [this, generation] { return !m_queue.empty() || generation != m_generation; });
        --m_waiting;
    }
    --m_live;
    m_ended.notify_all();
}

} // namespace kiv::streamerproxy
