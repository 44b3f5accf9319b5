/*
 * Reads the monotonic clock in milliseconds; the 32-bit tick count is its low half and wraps after
 * about 49.7 days.
 */
#include "kiv/platform/Tick.h"

#include <time.h>

namespace kiv::platform {

uint64_t monotonicMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t GetTickCount() { return static_cast<uint32_t>(monotonicMilliseconds()); }

} // namespace kiv::platform
