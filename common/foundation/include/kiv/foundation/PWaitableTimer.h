#pragma once
// A one-shot timer that one thread waits on while others re-arm or cancel
// it. All fields are guarded by the timer's own mutex and condition; the
// deadline is on the monotonic clock of every timed wait of the foundation.

#include "kiv/foundation/PCondMutex.h"

#include <ctime>

class PWaitableTimer : public PCondMutex {
public:
    PWaitableTimer();
    ~PWaitableTimer() override;
    PWaitableTimer(const PWaitableTimer&) = delete;
    PWaitableTimer& operator=(const PWaitableTimer&) = delete;

    /// Arms the timer ms milliseconds from now (a negative ms counts as 0)
    /// and wakes the waiter, which then waits for the new deadline.
    void setDeadline(int ms);
    /// Blocks until the deadline passes (true) or the timer is cancelled
    /// (false, at once when it already is). Without a deadline it waits
    /// until one is set or the timer is cancelled.
    bool wait();

    /// Sets the cancelled flag and wakes every waiter.
    void cancel();
    /// Clears both flags, so that a new deadline can be set after a cancel.
    void clear();
    bool isArmed();
    bool isCancelled();

    /// The deadline ms milliseconds after now: seconds and nanoseconds
    /// added separately, the nanoseconds carried into the seconds.
    static timespec deadlineAfter(const timespec& now, int ms);

private:
    timespec m_deadline{0, 0};
    bool m_armed{false};
    bool m_cancelled{false};
};
