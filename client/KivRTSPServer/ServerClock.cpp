/*
 * Supplies GMT date texts, wall clock and NTP times, and random numbers. The date functions all
 * end in formatGmtTime(), which returns the text's length, or 0 with an empty text when it fails;
 * ntpTimestamp() builds on wallClock().
 */
#include "kiv/rtsp/ServerClock.h"

#include <cstdio>
#include <mutex>
#include <random>

namespace kiv::rtsp {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Seconds from the NTP epoch, 1900, to the Unix epoch, 1970.
constexpr uint32_t kNtpEpochOffset = 2208988800u;

// Each draw changes the generator's state, so draws must not overlap.
std::mutex g_randomLock;
std::mt19937 g_random(static_cast<std::mt19937::result_type>(std::time(nullptr)));

} // namespace

std::size_t formatGmtTime(char* buffer, std::size_t capacity, std::time_t t)
{
    if (!buffer || capacity == 0)
        return 0;
    buffer[0] = '\0';
    std::tm parts{};
    if (!gmtime_r(&t, &parts) || parts.tm_wday < 0 || parts.tm_wday > 6 || parts.tm_mon < 0 || parts.tm_mon > 11)
        return 0;
    const std::size_t limit = capacity < kDateTextChars + 1 ? capacity : kDateTextChars + 1;
    const int n = std::snprintf(buffer, limit, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                                parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                                parts.tm_min, parts.tm_sec);
    // A cut-off date is emptied, so no caller sends half of one.
    if (n < 0 || static_cast<std::size_t>(n) >= limit) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(n);
}

std::size_t formatGmtDate(char* buffer, std::size_t capacity, long offsetSeconds)
{
    return formatGmtTime(buffer, capacity, std::time(nullptr) + offsetSeconds);
}

std::size_t formatGmtDateBefore(char* buffer, std::size_t capacity, int years, int months, int days, int hours,
                                int minutes, int seconds)
{
    // Months count 30 days and years 360, so this is no calendar arithmetic. The 64-bit factors
    // matter: 70 years are already 2177280000 seconds, too many for a 32-bit int.
    const int64_t span = int64_t{years} * 31104000 + int64_t{months} * 2592000 + int64_t{days} * 86400 +
                         int64_t{hours} * 3600 + int64_t{minutes} * 60 + seconds;
    return formatGmtTime(buffer, capacity, static_cast<std::time_t>(std::time(nullptr) - span));
}

int wallClock(WallClock* out)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    out->seconds = now.tv_sec;
    // Cut to whole milliseconds: 123456789 ns gives 123000 microseconds.
    out->microseconds = static_cast<uint32_t>(now.tv_nsec / 1000000) * 1000;
    return 0;
}

uint32_t ntpFraction(uint32_t u)
{
    // Scales microseconds by about 2^32 / 1000000 in integers: 4096 + 256 - 3650 / 64 =
    // 4294.96875. 500000 gives 2147484375, close to 2^31. u must stay below 1000000; the sums may
    // wrap on the way, but the unsigned result still comes out right.
    return u * 4096u + u * 256u - ((u * 3650u) >> 6);
}

int ntpTimestamp(NtpTime* out)
{
    WallClock now{};
    wallClock(&now);
    out->seconds = static_cast<uint32_t>(now.seconds) + kNtpEpochOffset;
    out->fraction = ntpFraction(now.microseconds);
    return 0;
}

uint32_t randomU32()
{
    std::lock_guard<std::mutex> hold(g_randomLock);
    return static_cast<uint32_t>(g_random());
}

} // namespace kiv::rtsp
