#pragma once
// The millisecond tick (GetTickCount): CLOCK_MONOTONIC in milliseconds, cut to
// 32 bits. Callers measure intervals with unsigned subtraction, so the wrap
// after about 49.7 days does no harm.

#include <cstdint>

namespace kiv::platform {

/// Milliseconds of the monotonic clock, cut to 32 bits.
uint32_t GetTickCount();

/// Milliseconds of the monotonic clock, not cut.
uint64_t monotonicMilliseconds();

} // namespace kiv::platform
