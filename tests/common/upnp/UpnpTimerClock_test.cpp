// The seconds that libupnp's timer reads, as the UPnP layer wraps them: they
// never lag the precise real-time clock on which its waits end, or the timer
// spins after each second turns until they catch up. Linked with the same
// wrap as the library, so time() here goes through it.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

TEST(UpnpTimerClock, SecondsNeverLagTheClockTheWaitsEndOn)
{
    int lagged = 0;
    long looks = 0;
    // Across at least one turn of a second.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        timespec precise{};
        clock_gettime(CLOCK_REALTIME, &precise);
        time_t seconds = 0;
        const time_t returned = time(&seconds);
        EXPECT_EQ(returned, seconds);
        if (returned < precise.tv_sec)
            ++lagged;
        ++looks;
    }
    EXPECT_EQ(lagged, 0) << "of " << looks << " looks";
}
