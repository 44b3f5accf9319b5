#pragma once
// The server's clock and date texts: the dates of the answers, the wall clock
// and NTP times of RTP/RTCP, and the process-wide random generator.

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace kiv::rtsp {

/// Longest date text, without the terminating zero.
constexpr std::size_t kDateTextChars = 80;

/// Seconds since 1970 and microseconds (a multiple of 1000).
struct WallClock {
    int64_t seconds;
    uint32_t microseconds;
};

/// Seconds since 1 January 1900 and the binary fraction of a second.
struct NtpTime {
    uint32_t seconds;
    uint32_t fraction;
};

/// "Tue, 15 Dec 2026 22:53:00 GMT" for the UTC time t (English names, no
/// locale) into buffer (capacity bytes); its length, 0 (empty) on failure.
std::size_t formatGmtTime(char* buffer, std::size_t capacity, std::time_t t);
/// Now plus offset seconds as a date text; its length.
std::size_t formatGmtDate(char* buffer, std::size_t capacity, long offsetSeconds);
/// Now minus the given span (360-day years, 30-day months) as a date text.
std::size_t formatGmtDateBefore(char* buffer, std::size_t capacity, int years, int months, int days, int hours,
                                int minutes, int seconds);

/// The wall clock at millisecond resolution; 0.
int wallClock(WallClock* out);
/// The NTP time of the wall clock; 0.
int ntpTimestamp(NtpTime* out);
/// The NTP fraction of a count of microseconds: u * 2^32 / 10^6 by the
/// integer approximation u * 4096 + u * 256 - (u * 3650 >> 6), modulo 2^32.
uint32_t ntpFraction(uint32_t microseconds);

/// The next output of the process-wide MT19937 (seeded with the time at load).
uint32_t randomU32();

} // namespace kiv::rtsp
