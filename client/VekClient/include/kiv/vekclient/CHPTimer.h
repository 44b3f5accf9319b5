#pragma once
// A high-resolution stopwatch on the monotonic clock (nanosecond counter).

#include <cstdint>

namespace kiv::vekclient {

class CHPTimer {
public:
    CHPTimer() = default;
    virtual ~CHPTimer() = default;

    /// Reads the counter into start (0 when it cannot be read); stop = 0.
    void start();
    /// Reads the counter into stop; -1 without start or counter, else the
    /// microseconds since start, truncated.
    int64_t elapsedMicroseconds();
    /// (elapsedMicroseconds + 500) / 1000.
    int elapsedMilliseconds();
    /// The rounding of elapsedMilliseconds.
    static int roundedMilliseconds(int64_t microseconds) { return static_cast<int>((microseconds + 500) / 1000); }

    /// The counter now, 0 when it cannot be read; and its ticks per second.
    static int64_t readCounter();
    static int64_t counterFrequency() { return 1000000000; }

    /// The readings; for callers that measure between two known readings.
    int64_t startCount{0};
    int64_t stopCount{0};
};

} // namespace kiv::vekclient
