#include "kiv/vekclient/RequestWorkers.h"

#include <utility>

namespace kiv::vekclient {

RequestWorkers::RequestWorkers(std::chrono::milliseconds idleLimit) : m_idleLimit(idleLimit) {}

RequestWorkers::~RequestWorkers() { stop(); }

bool RequestWorkers::run(std::function<void()> job)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stopping || !job)
        return false;
    joinFinished();
    m_jobs.push_back(std::move(job));
    // Each queued job has an idle thread of its own to wake, or gets a new
    // one: a job never waits behind another (a long request must not hold
    // up the next).
    if (m_jobs.size() <= m_idle) {
        m_wake.notify_one();
        return true;
    }
    try {
        std::thread thread(&RequestWorkers::work, this);
        const std::thread::id id = thread.get_id();
        m_threads.emplace(id, std::move(thread));
        return true;
    } catch (...) {
        m_jobs.pop_back();
        return false;
    }
}

void RequestWorkers::work()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        ++m_idle;
        m_wake.wait_for(lock, m_idleLimit, [this] { return m_stopping || !m_jobs.empty(); });
        --m_idle;
        if (m_jobs.empty())
            break;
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

void RequestWorkers::stop()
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

std::size_t RequestWorkers::threadCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    joinFinished();
    return m_threads.size();
}

} // namespace kiv::vekclient
