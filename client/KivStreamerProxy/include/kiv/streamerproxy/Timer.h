#pragma once
// A one-shot timer that calls a member function of its owner on a thread of
// its own. The state lives in the deadline's seconds word: -2 stopped (or
// calling back), -1 stop requested, 0 idle, anything else armed. The
// callback runs with the timer's lock held, so arm and cancel from other
// threads wait until it returns.

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/foundation/ScopedLocks.h"

#include <cerrno>
#include <ctime>
#include <memory>

namespace kiv::streamerproxy {

template <typename T>
class Timer {
public:
    using Member = void (T::*)();

    /// Idle, with its thread started.
    Timer() { m_thread = std::make_shared<PThread>(this, &Timer::run); }

    ~Timer()
    {
        {
            PScopedLock lock(m_lock);
            if (m_deadline.tv_sec != kStopped) {
                m_deadline.tv_sec = kStopRequested;
                m_lock.broadcast();
            }
        }
        m_thread->join();
    }

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    /// Calls member on target once ms milliseconds from now (replacing an earlier arming).
    void arm(int ms, T* target, Member member)
    {
        PScopedLock lock(m_lock);
        if (m_deadline.tv_sec == kStopped)
            return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec deadline = now;
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        if (deadline.tv_sec <= 0) // keep the state values free
            deadline.tv_sec = 1;
        m_deadline = deadline;
        m_target = target;
        m_member = member;
        m_lock.broadcast();
    }

    /// Back to idle: a pending call is dropped.
    void cancel()
    {
        PScopedLock lock(m_lock);
        // An idle timer has nothing to drop: its thread is not woken, which
        // every player's connection would otherwise do on its way to the
        // answer.
        if (m_deadline.tv_sec == kStopped || (m_deadline.tv_sec == 0 && m_deadline.tv_nsec == 0))
            return;
        m_deadline = timespec{};
        m_lock.broadcast();
    }

    /// Armed and not yet called back.
    bool armed()
    {
        PScopedLock lock(m_lock);
        return m_deadline.tv_sec > 0;
    }

private:
    static constexpr time_t kStopped = -2;
    static constexpr time_t kStopRequested = -1;

    int run(PThreadArg)
    {
        PScopedLock lock(m_lock);
        while (m_deadline.tv_sec >= 0) {
            if (m_deadline.tv_sec == 0) {
                m_lock.waitCondition();
                continue;
            }
            const timespec deadline = m_deadline;
            if (m_lock.timedWaitCondition(deadline) != ETIMEDOUT)
                continue;
            // Re-armed or cancelled while the wait ended: the state decides.
            if (m_deadline.tv_sec != deadline.tv_sec || m_deadline.tv_nsec != deadline.tv_nsec)
                continue;
            if (m_target && m_member) {
                m_deadline.tv_sec = kStopped;
                try {
                    (m_target->*m_member)();
                } catch (...) {
                    // A failing callback leaves the timer usable.
                }
                // A stop requested by the callback itself still wins.
                if (m_deadline.tv_sec == kStopped)
                    m_deadline = timespec{};
            } else {
                m_deadline = timespec{};
            }
        }
        m_deadline.tv_sec = kStopped;
        m_lock.broadcast();
        return 0;
    }

    std::shared_ptr<PThread> m_thread;
    PCondMutex m_lock;
    timespec m_deadline{};
    T* m_target{nullptr};
    Member m_member{nullptr};
};

} // namespace kiv::streamerproxy
