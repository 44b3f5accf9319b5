#pragma once
// The threads that run the relayed bus requests and upload tests of a link.
// Each job starts at once on a thread of its own, as it always did, but a
// thread that has finished a job waits a while for the next one instead of
// ending: a fresh thread per request cost many times the bus call it made
// (its creation and first touch of a new stack, and the peer's thread woken
// cold on another processor), so a relayed request took over twenty times a
// direct one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv::vekclient {

class RequestWorkers {
public:
    /// Threads without a job for idleLimit end.
    explicit RequestWorkers(std::chrono::milliseconds idleLimit = std::chrono::seconds(30));
    ~RequestWorkers();
    RequestWorkers(const RequestWorkers&) = delete;
    RequestWorkers& operator=(const RequestWorkers&) = delete;

    /// Runs job on an idle thread, or on a new one when every thread is busy;
    /// false (job not run) after stop or when no thread could be started.
    bool run(std::function<void()> job);
    /// Refuses new jobs, lets the started ones finish and joins every thread.
    void stop();
    /// The threads alive, busy or idle.
    std::size_t threadCount();

private:
    void work();
    void joinFinished();

    const std::chrono::milliseconds m_idleLimit;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_idle{0};
    bool m_stopping{false};
    std::map<std::thread::id, std::thread> m_threads;
    std::vector<std::thread::id> m_finished;
};

} // namespace kiv::vekclient
