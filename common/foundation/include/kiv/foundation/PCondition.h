#pragma once

#include "kiv/foundation/PMutex.h"

#include <ctime>

/// A condition variable bound to a mutex that its owner also uses.
class PCondition {
public:
    explicit PCondition(PMutex* owner);
    virtual ~PCondition();
    PCondition(const PCondition&) = delete;
    PCondition& operator=(const PCondition&) = delete;

    /// Wakes one waiter.
    void signal();
    /// Wakes every waiter.
    void broadcast();
    /// Waits with the owner's mutex, which the caller holds.
    void wait();
    /// Timed wait until a deadline of the monotonic clock; 0 or ETIMEDOUT.
    int timedWait(const timespec& deadline);

private:
    PMutex* m_owner;
    pthread_cond_t m_cond;
};
