#pragma once
// The times of the library's last bus requests, as 32-bit millisecond ticks
// (GetTickCount; compare with unsigned differences). The satellite stamps
// them around every admitted request; the idle-time work reads them. One
// pair per process under its own mutex.

#include <cstdint>

class PMutex;

/// The mutex that guards both times; readers that take both at once hold it.
PMutex& requestTimeMutex();
/// Stores tick as the last request time and, unless callback, as the last client request time.
void setLastRequestTime(uint32_t tick, bool callback);
/// Both times set to tick (the application's construction).
void resetRequestTimes(uint32_t tick);
uint32_t getLastRequestTime();
uint32_t getLastClientRequestTime();
