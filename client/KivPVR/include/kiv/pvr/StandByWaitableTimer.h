#pragma once
// The recorder's wake-up timer: one pending due time that, with resume,
// may wake the machine from standby. One thread waits for it; any thread
// arms it; the arming is never blocked by the wait (the wait runs without
// the lock, until the due time or a cancel, which interrupts it).

#include "kiv/foundation/PCondMutex.h"
#include "kiv/platform/WakeTimer.h"

#include <cstdint>

class StandByWaitableTimer : public PCondMutex {
public:
    /// Arms for ms (below 0 at once, 0 in 2 s); replaces the pending time.
    void setTimer(int ms, bool resume);
    /// Waits until the armed time or a cancel; false when cancelled.
    bool waitForAlarm();
    /// Ends every wait for good.
    void cancel();
    bool isArmed();
    /// The last successful arming (ms as given, resume); -1 before any.
    int lastMs();
    bool lastResume();

private:
    kiv::platform::WakeTimer m_timer;
    bool m_armed{false};
    bool m_cancelled{false};
    bool m_warned{false};
    int m_lastMs{-1};
    bool m_lastResume{false};
};
