#include "kiv/vekclient/CHPTimer.h"

#include <ctime>

namespace kiv::vekclient {

int64_t CHPTimer::readCounter()
{
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void CHPTimer::start()
{
    startCount = readCounter();
    stopCount = 0;
}

int64_t CHPTimer::elapsedMicroseconds()
{
    if (startCount == 0)
        return -1;
    const int64_t now = readCounter();
    const int64_t frequency = counterFrequency();
    if (now == 0 || frequency == 0)
        return -1;
    stopCount = now;
    return (stopCount - startCount) * 1000000 / frequency;
}

int CHPTimer::elapsedMilliseconds()
{
    return roundedMilliseconds(elapsedMicroseconds());
}

} // namespace kiv::vekclient
