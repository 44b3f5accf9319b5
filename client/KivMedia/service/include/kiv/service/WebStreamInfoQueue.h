#pragma once
// One worker thread that runs the stream-information look-ups of custom web
// streams one after another. The queue is bounded: a job beyond the bound is
// refused with a WARN line. Destruction drops the jobs that still wait (with
// one INFO line) and joins the worker, so no job outlives its owner.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class WebStreamInfoQueue {
public:
    using Job = std::function<void()>;
    explicit WebStreamInfoQueue(std::size_t bound = kDefaultBound);
    ~WebStreamInfoQueue();
    WebStreamInfoQueue(const WebStreamInfoQueue&) = delete;
    WebStreamInfoQueue& operator=(const WebStreamInfoQueue&) = delete;

    /// Queues the job; false when the queue is full or stopping.
    bool push(Job job);
    /// Waits until no job waits or runs (at most timeoutMs); true when so.
    bool waitIdle(int timeoutMs);
    /// Jobs waiting or running.
    std::size_t size();

    static constexpr std::size_t kDefaultBound = 256;

private:
    void run();

    const std::size_t m_bound;
    std::mutex m_lock;
    std::condition_variable m_wake, m_idle;
    std::deque<Job> m_pending;
    bool m_running{false};
    bool m_stop{false};
    std::thread m_worker;
};
