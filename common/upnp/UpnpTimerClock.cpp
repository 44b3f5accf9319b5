// libupnp's timer thread keeps its events in whole seconds read with time()
// and waits for the next one on a condition whose time-out runs on the
// precise real-time clock. time() reads the kernel's coarse clock, which
// lags the precise one by up to a scheduler tick: within that tick after a
// second turns, each wait ends at once while time() still says the event
// is not due, and the thread spins through a hundred waits or more before
// every event it runs. libKivUpnp.so links the archive with time() wrapped
// (-Wl,--wrap=time): its seconds come from the clock that the waits use.

#include <ctime>

extern "C" time_t __wrap_time(time_t* out)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (out)
        *out = now.tv_sec;
    return now.tv_sec;
}
