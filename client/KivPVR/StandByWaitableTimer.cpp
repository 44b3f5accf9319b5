#include "kiv/pvr/StandByWaitableTimer.h"

#include "kiv/foundation/CBBLog.h"

#include <cerrno>

void StandByWaitableTimer::setTimer(int ms, bool resume)
{
    logInfo(L"[StandByWaitableTimer::setTimer] forceResume if computer is in stand by");
    lock();
    const int64_t due = ms < 0 ? 0 : (ms == 0 ? 2000 : ms);
    if (!m_timer.arm(due, resume)) {
        logError(L"[StandByWaitableTimer::setTimer] error setting WaitableTimer. Last Error: %d", errno);
        unlock();
        return;
    }
    if (resume && !m_timer.wakesFromStandby() && !m_warned) {
        m_warned = true;
        logWarn(L"[StandByWaitableTimer::setTimer] no CAP_WAKE_ALARM: recordings do not wake the machine from standby");
    }
    m_armed = true;
    m_lastMs = ms;
    m_lastResume = resume;
    broadcast();
    unlock();
}

bool StandByWaitableTimer::waitForAlarm()
{
    logDebug(L"[StandByWaitableTimer::waitForAlarm]");
    lock();
    while (!m_cancelled) {
        logDebug(L"[StandByWaitableTimer::waitForAlarm] not canceled");
        if (m_armed) {
            logDebug(L"[StandByWaitableTimer::waitForAlarm] armed");
            logDebug(L"[StandByWaitableTimer::waitForAlarm] WaitForSingleObject");
            unlock();
            // The descriptor lives as long as this object; arming it again
            // from another thread while this waits only moves the due time,
            // and a cancel interrupts the wait.
            for (;;) {
                const int fired = m_timer.wait(-1);
                lock();
                const bool cancelled = m_cancelled;
                unlock();
                if (fired != 0 || cancelled)
                    break;
            }
            logDebug(L"[StandByWaitableTimer::waitForAlarm] WaitForSingleObject done waiting");
            lock();
            m_armed = false;
            break;
        }
        logDebug(L"[StandByWaitableTimer::waitForAlarm] timer not armed");
        waitCondition();
    }
    const bool cancelled = m_cancelled;
    unlock();
    logDebug(L"[StandByWaitableTimer::waitForAlarm] returning");
    return !cancelled;
}

void StandByWaitableTimer::cancel()
{
    lock();
    m_cancelled = true;
    broadcast();
    unlock();
    m_timer.interrupt();
}

bool StandByWaitableTimer::isArmed()
{
    lock();
    const bool armed = m_armed;
    unlock();
    return armed;
}

int StandByWaitableTimer::lastMs()
{
    lock();
    const int ms = m_lastMs;
    unlock();
    return ms;
}

bool StandByWaitableTimer::lastResume()
{
    lock();
    const bool resume = m_lastResume;
    unlock();
    return resume;
}
