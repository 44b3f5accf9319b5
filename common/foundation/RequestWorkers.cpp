#include "kiv/foundation/RequestWorkers.h"

#include <utility>

namespace kiv::foundation {

namespace {

RequestWorkers::Limits withIdleLimit(std::chrono::milliseconds idleLimit)
{
    RequestWorkers::Limits limits;
    limits.idleLimit = idleLimit;
    return limits;
}

} // namespace

RequestWorkers::RequestWorkers(std::chrono::milliseconds idleLimit) : m_limits(withIdleLimit(idleLimit)) {}

RequestWorkers::RequestWorkers(const Limits& limits) : m_limits(limits) {}

RequestWorkers::~RequestWorkers() { joinAll(); }

bool RequestWorkers::run(std::function<void()> job)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_stopping || !job)
        return false;
    joinFinished();
    m_jobs.push_back(std::move(job));
    // Each queued job has an idle thread of its own to wake, or gets a new
    // one: a job never waits behind another (a long request or a stream must
    // not hold up the next). The thread is woken once the lock is free, or it
    // would wake only to wait for the lock and be woken again.
    if (m_jobs.size() <= m_idle) {
        guard.unlock();
        m_wake.notify_one();
        return true;
    }
    try {
        std::thread thread(&RequestWorkers::work, this, m_generation);
        const std::thread::id id = thread.get_id();
        m_threads.emplace(id, std::move(thread));
        return true;
    } catch (...) {
        m_jobs.pop_back();
        return false;
    }
}

void RequestWorkers::work(unsigned long generation)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_jobs.empty()) {
            if (m_stopping || generation != m_generation || m_idle >= m_limits.mostIdle)
                break;
            ++m_idle;
            m_wake.wait_for(lock, m_limits.idleLimit,
                            [&] { return m_stopping || !m_jobs.empty() || generation != m_generation; });
            --m_idle;
            if (generation != m_generation && m_idleStale > 0 && --m_idleStale == 0)
                m_ended.notify_all();
            if (m_jobs.empty())
                break;
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr; // what the job holds goes before the thread waits again
        lock.lock();
    }
    m_finished.push_back(std::this_thread::get_id());
}

void RequestWorkers::joinFinished()
{
    // A finished thread has left the lock for good: joining it here is short.
    for (const std::thread::id id : m_finished) {
        auto found = m_threads.find(id);
        if (found == m_threads.end())
            continue;
        found->second.join();
        m_threads.erase(found);
    }
    m_finished.clear();
}

void RequestWorkers::joinAll()
{
    std::map<std::thread::id, std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        m_wake.notify_all();
        threads.swap(m_threads);
        m_finished.clear();
    }
    for (auto& entry : threads)
        entry.second.join();
}

void RequestWorkers::stop()
{
    if (m_limits.stopWaits == StopWaits::kEveryJob) {
        joinAll();
        return;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_generation;
    m_idleStale = m_idle;
    m_wake.notify_all();
    m_ended.wait(lock, [this] { return m_idleStale == 0; });
    joinFinished();
}

std::size_t RequestWorkers::threadCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    joinFinished();
    return m_threads.size();
}

std::size_t RequestWorkers::idleCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_idle;
}

} // namespace kiv::foundation
