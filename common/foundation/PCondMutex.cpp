/*
 * Combines a mutex, a condition and a flag into an event that stays set until reset, so a signal
 * sent before the wait is not lost. The raw condition calls at the end leave both the flag and the
 * locking to the caller.
 */
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/AbsoluteTime.h"

#include <cerrno>

PCondMutex::PCondMutex(bool flag) : PMutex(false), m_flag(flag) { initMonotonicCondition(&m_cond); }

PCondMutex::~PCondMutex() { pthread_cond_destroy(&m_cond); }

void PCondMutex::signal()
{
    lock();
    m_flag = true;
    pthread_cond_broadcast(&m_cond);
    unlock();
}

void PCondMutex::wait()
{
    lock();
    while (!m_flag)
        pthread_cond_wait(&m_cond, native());
    unlock();
}

bool PCondMutex::waitFor(int ms)
{
    lock();
    timespec deadline;
    // The deadline is fixed once, so spurious wakeups do not lengthen the wait.
    getAbsoluteTimeAfter(deadline, ms);
    while (!m_flag) {
        if (pthread_cond_timedwait(&m_cond, native(), &deadline) == ETIMEDOUT)
            break;
    }
    // Read after a timeout too, so a signal that arrived just then still counts.
    const bool set = m_flag;
    unlock();
    return set;
}

void PCondMutex::reset()
{
    lock();
    m_flag = false;
    unlock();
}

bool PCondMutex::isSet()
{
    lock();
    const bool set = m_flag;
    unlock();
    return set;
}

void PCondMutex::broadcast() { pthread_cond_broadcast(&m_cond); }

void PCondMutex::waitCondition() { pthread_cond_wait(&m_cond, native()); }

int PCondMutex::timedWaitCondition(const timespec& deadline) { return pthread_cond_timedwait(&m_cond, native(), &deadline); }

// The caller holds the lock and checks its own state again afterwards, as any wakeup ends this
// wait.
int PCondMutex::timedWait(int ms)
{
    timespec deadline;
    getAbsoluteTimeNow(deadline);
    addMilliseconds(deadline, ms);
    return pthread_cond_timedwait(&m_cond, native(), &deadline);
}
