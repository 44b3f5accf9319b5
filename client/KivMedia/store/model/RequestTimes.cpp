/*
 * Keeps the ticks of the last request and the last client request under one mutex; a callback
 * moves only the first, a reset sets both.
 */
#include "kiv/store/RequestTimes.h"

#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/ScopedLocks.h"

namespace {
uint32_t g_lastRequest = 0;
uint32_t g_lastClientRequest = 0;
} // namespace

PMutex& requestTimeMutex()
{
    // Constructed on first use, so it does not depend on the initialisation order of other
    // globals.
    static PMutex mutex;
    return mutex;
}

void setLastRequestTime(uint32_t tick, bool callback)
{
    PScopedLock lock(requestTimeMutex());
    g_lastRequest = tick;
    if (!callback) g_lastClientRequest = tick;
}

void resetRequestTimes(uint32_t tick)
{
    PScopedLock lock(requestTimeMutex());
    g_lastRequest = tick;
    g_lastClientRequest = tick;
}

uint32_t getLastRequestTime()
{
    PScopedLock lock(requestTimeMutex());
    return g_lastRequest;
}

uint32_t getLastClientRequestTime()
{
    PScopedLock lock(requestTimeMutex());
    return g_lastClientRequest;
}
