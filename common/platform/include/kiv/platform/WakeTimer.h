#pragma once
// A one-shot timer that can wake the machine from standby, where the design
// uses a Windows waitable timer with its resume flag.
//
// How this differs from Windows:
// - The timer is a timerfd. With resume it runs on CLOCK_REALTIME_ALARM,
//   which needs CAP_WAKE_ALARM (a service unit grants it with
//   AmbientCapabilities=CAP_WAKE_ALARM); without that capability, and
//   without resume, it runs on CLOCK_REALTIME and cannot wake the machine.
// - The due time is armed as an absolute wall-clock time (now + due), so
//   the time spent suspended counts towards it.
// - Waiting is a poll of the descriptors, beside an eventfd through which
//   another thread ends a wait at once (interrupt), so that a waiter needs
//   no slices to see a cancel; failures leave their code in errno (the
//   design's "last error").

#include <cstdint>

namespace kiv::platform {

class WakeTimer {
public:
    /// Opens both clocks' descriptors (the alarm clock's only with CAP_WAKE_ALARM).
    WakeTimer();
    ~WakeTimer();
    WakeTimer(const WakeTimer&) = delete;
    WakeTimer& operator=(const WakeTimer&) = delete;

    /// Arms the timer to fire dueMs from now, replacing any pending time; a
    /// due time of 0 or less fires at once. false (errno set) when the
    /// system refused.
    bool arm(int64_t dueMs, bool resume);
    /// Waits at most sliceMs (-1: no limit) for the timer: 1 it fired (and
    /// is disarmed), 0 the slice passed or an interrupt came, -1 an error
    /// (errno set).
    int wait(int sliceMs);
    /// Ends the wait under way, or else the next one, with 0; any thread.
    void interrupt();
    /// False when the process lacks CAP_WAKE_ALARM: resume armings then run
    /// on the plain clock.
    bool wakesFromStandby() const { return m_alarmFd >= 0; }

private:
    int m_plainFd{-1};
    int m_alarmFd{-1};
    int m_interruptFd{-1};
};

} // namespace kiv::platform
