#pragma once

#include "kiv/foundation/PMutex.h"

#include <ctime>

/// A non-recursive mutex joined with a condition variable and a flag.
/// Waiting never consumes the flag: once signalled it stays set until reset.
class PCondMutex : public PMutex {
public:
    explicit PCondMutex(bool flag = false);
    ~PCondMutex() override;

    /// Sets the flag and wakes every waiter.
    void signal();
    /// Waits until the flag is set; returns at once when it is.
    void wait();
    /// Waits up to ms milliseconds for the flag; true when it was seen set.
    bool waitFor(int ms);
    /// Clears the flag; wakes nobody.
    void reset();
    /// The flag, read under the mutex.
    bool isSet();

    /// Wakes every waiter; the caller holds the mutex.
    void broadcast();
    /// One plain wait; the caller holds the mutex and tests its own state.
    void waitCondition();
    /// One timed wait until an absolute deadline of the monotonic clock; the
    /// caller holds the mutex. Returns 0 or ETIMEDOUT.
    int timedWaitCondition(const timespec& deadline);
    /// One wait of at most ms milliseconds from now; the caller holds the
    /// mutex. Returns pthread_cond_timedwait's result unchanged (0, ETIMEDOUT
    /// or another error); the flag is neither read nor changed, and a spurious
    /// wake-up also gives 0.
    int timedWait(int ms);

protected:
    /// The flag; read and written only under the mutex.
    bool m_flag;

private:
    pthread_cond_t m_cond;
};
