#pragma once
// Threads that run jobs which must each start at once: the relayed bus
// requests and upload tests of a link, the players' direct connections.
// Each job starts at once on a thread of its own, but a thread that has
// finished a job waits a while for the next one instead of ending: a fresh
// thread per job cost many times the work of a short one (its creation, the
// first touch of a new stack and thread cache, and the peer's thread woken
// cold on another processor), so a relayed bus request took over twenty
// times a direct one and a player's short byte range far longer than the
// file read it needed. A waiting thread sleeps on a condition; it never polls.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv::foundation {

class RequestWorkers {
public:
    /// What stop() waits for.
    enum class StopWaits {
        /// New jobs are refused, the started ones finish and every thread is
        /// joined (a link that goes away).
        kEveryJob,
        /// Only the idle threads end; a busy thread ends after its job
        /// instead of waiting again, and later jobs still run (a listener
        /// that closes its ports and may open them again).
        kIdleThreads,
    };

    struct Limits {
        /// A thread without a job for this long ends.
        std::chrono::milliseconds idleLimit{std::chrono::seconds(30)};
        /// Idle threads kept at most: a thread that finishes a job while as
        /// many wait ends.
        std::size_t mostIdle{std::numeric_limits<std::size_t>::max()};
        StopWaits stopWaits{StopWaits::kEveryJob};
    };

    /// Threads without a job for idleLimit end; stop() waits for every job.
    explicit RequestWorkers(std::chrono::milliseconds idleLimit = std::chrono::seconds(30));
    explicit RequestWorkers(const Limits& limits);
    /// Refuses new jobs and joins every thread, the busy ones after their job.
    ~RequestWorkers();
    RequestWorkers(const RequestWorkers&) = delete;
    RequestWorkers& operator=(const RequestWorkers&) = delete;

    /// Runs job on an idle thread, or on a new one when every thread is busy;
    /// false (job not run) after a stop that waits for every job, or when no
    /// thread could be started.
    bool run(std::function<void()> job);
    /// Stops as the limits' stopWaits says.
    void stop();
    /// The threads alive, busy or idle.
    std::size_t threadCount();
    /// The threads waiting for a job.
    std::size_t idleCount();

private:
    void work(unsigned long generation);
    void joinFinished();
    void joinAll();

    const Limits m_limits;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_ended;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_idle{0};
    /// Idle threads of an earlier generation, that a stop waits for.
    std::size_t m_idleStale{0};
    /// Counts the stops that end the idle threads: a thread that began
    /// before the last one ends instead of waiting.
    unsigned long m_generation{0};
    bool m_stopping{false};
    std::map<std::thread::id, std::thread> m_threads;
    std::vector<std::thread::id> m_finished;
};

} // namespace kiv::foundation
