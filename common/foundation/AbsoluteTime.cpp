/*
 * Builds absolute deadlines on the monotonic clock, for condition variables set to that same
 * clock, so that a change of the wall time neither stretches nor cuts a wait.
 */
#include "kiv/foundation/AbsoluteTime.h"

#include <pthread.h>

void getAbsoluteTimeNow(timespec& now)
{
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_nsec = (now.tv_nsec / 1000000) * 1000000;
}

void addMilliseconds(timespec& t, int ms)
{
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // One carry is enough for non-negative ms: 999 ms plus 999 ms is 1998000000 ns, which becomes
    // 1 s and 998000000 ns.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        t.tv_sec += 1;
    }
}

void getAbsoluteTimeAfter(timespec& deadline, int ms)
{
    getAbsoluteTimeNow(deadline);
    addMilliseconds(deadline, ms);
}

void initMonotonicCondition(pthread_cond_t* cond)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}
