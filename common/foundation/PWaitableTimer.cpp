/*
 * Lets threads sleep until a deadline that another thread can move or cancel. Setting and
 * cancelling change the state under the inherited lock and broadcast, and the waiter then looks at
 * that state again. The inherited flag plays no part.
 */
#include "kiv/foundation/PWaitableTimer.h"
#include "kiv/foundation/AbsoluteTime.h"

#include <cerrno>

PWaitableTimer::PWaitableTimer() : PCondMutex(false) {}

PWaitableTimer::~PWaitableTimer() = default;

timespec PWaitableTimer::deadlineAfter(const timespec& now, int ms)
{
    timespec deadline = now;
    // A negative delay counts as zero, so the deadline is already due.
    addMilliseconds(deadline, ms < 0 ? 0 : ms);
    return deadline;
}

void PWaitableTimer::setDeadline(int ms)
{
    timespec now;
    getAbsoluteTimeNow(now);
    lock();
    m_deadline = deadlineAfter(now, ms);
    m_armed = true;
    // A waiter on an older deadline wakes and waits again for this one.
    broadcast();
    unlock();
}

// Returns true once the deadline passes and false when cancelled. An unarmed timer waits without
// limit, and a cancel makes later waits fail at once until clear.
bool PWaitableTimer::wait()
{
    lock();
    while (!m_cancelled) {
        if (!m_armed) {
            waitCondition();
        } else if (timedWaitCondition(m_deadline) == ETIMEDOUT) {
            m_armed = false;
            break;
        }
    }
    const bool passed = !m_cancelled;
    unlock();
    return passed;
}

void PWaitableTimer::cancel()
{
    lock();
    m_cancelled = true;
    broadcast();
    unlock();
}

void PWaitableTimer::clear()
{
    lock();
    m_cancelled = false;
    m_armed = false;
    unlock();
}

bool PWaitableTimer::isArmed()
{
    lock();
    const bool armed = m_armed;
    unlock();
    return armed;
}

bool PWaitableTimer::isCancelled()
{
    lock();
    const bool cancelled = m_cancelled;
    unlock();
    return cancelled;
}
