/*
 * Wraps a condition variable tied to a borrowed PMutex, which the caller must hold when waiting
 * and keep alive meanwhile. A timed wait returns the pthread code, such as ETIMEDOUT.
 */
#include "kiv/foundation/PCondition.h"
#include "kiv/foundation/AbsoluteTime.h"

PCondition::PCondition(PMutex* owner) : m_owner(owner) { initMonotonicCondition(&m_cond); }

PCondition::~PCondition()
{
    pthread_cond_destroy(&m_cond);
    m_owner = nullptr;
}

void PCondition::signal() { pthread_cond_signal(&m_cond); }

void PCondition::broadcast() { pthread_cond_broadcast(&m_cond); }

void PCondition::wait() { pthread_cond_wait(&m_cond, m_owner->native()); }

int PCondition::timedWait(const timespec& deadline) { return pthread_cond_timedwait(&m_cond, m_owner->native(), &deadline); }
