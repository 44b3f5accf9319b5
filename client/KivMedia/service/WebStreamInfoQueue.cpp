// The stream-information worker of the library application.

#include "kiv/service/WebStreamInfoQueue.h"

#include "kiv/foundation/CBBLog.h"

#include <chrono>

// The thread starts during construction and uses the lock, the conditions and the queue at once,
// so m_worker must stay declared after them in the class.
WebStreamInfoQueue::WebStreamInfoQueue(std::size_t bound) : m_bound(bound), m_worker([this] { run(); }) {}

WebStreamInfoQueue::~WebStreamInfoQueue()
{
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        dropped = m_pending.size();
        m_pending.clear();
    }
    m_wake.notify_all();
    // Jobs still waiting were dropped above, but one already running is finished first, so
    // destruction lasts as long as that job.
    m_worker.join();
    if (dropped > 0) logInfo(L"CKivMediaApp : %d stream information jobs dropped at shutdown", static_cast<int>(dropped));
}

bool WebStreamInfoQueue::push(Job job)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stop) return false;
        // The running job has left m_pending and does not count: with a bound of 2, one job may
        // run while two wait.
        if (m_pending.size() >= m_bound) {
            logWarn(L"CKivMediaApp : stream information queue full, job refused");
            return false;
        }
        m_pending.push_back(std::move(job));
    }
    m_wake.notify_all();
    return true;
}

bool WebStreamInfoQueue::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Both tests are needed, as the queue is already empty while its last job runs. False means
    // the time ran out first.
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_pending.empty() && !m_running; });
}

std::size_t WebStreamInfoQueue::size()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pending.size() + (m_running ? 1 : 0);
}

void WebStreamInfoQueue::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_pending.empty(); });
        if (m_stop) break;
        Job job = std::move(m_pending.front());
        m_pending.pop_front();
        m_running = true;
        // The job runs without the lock, so others can push meanwhile; m_running, set before the
        // unlock, keeps the job visible to waitIdle and size.
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            logError(L"CKivMediaApp::webStreamInfoThread threw exception : %s", e.what());
        } catch (...) {
            // An exception leaving the thread function would end the process through
            // std::terminate, so it is logged and the next job goes on.
            logError(L"CKivMediaApp::webStreamInfoThread threw an exception");
        }
        lock.lock();
        m_running = false;
        m_idle.notify_all();
    }
    m_running = false;
    m_idle.notify_all();
}
