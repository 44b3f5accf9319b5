// Answers as systemd-logind's manager object on the bus at $STANDIN_BUS:
// IdleHint is argv[1] ("0" or "1"), and the idle time began argv[2]
// milliseconds before the start. Prints "ready" once the name is owned.
#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Main sets both globals before the object is registered, and nothing changes them later, so the
// answers stay the same for the whole run.
int g_idle = 0;
// An instant on the monotonic clock in microseconds, not a duration: the idle time a client works
// out from it keeps growing.
uint64_t g_since = 0;

int getIdle(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(reply, "b", g_idle);
}

int getSince(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(reply, "t", g_since);
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("IdleHint", "b", getIdle, 0, 0),
    SD_BUS_PROPERTY("IdleSinceHintMonotonic", "t", getSince, 0, 0),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv)
{
    const char* address = std::getenv("STANDIN_BUS");
    if (argc < 3 || !address) return 2;
    g_idle = std::atoi(argv[1]);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    // 4000 on the command line takes 4000000 microseconds off. The subtraction is unsigned, so
    // argv[2] must not reach back beyond the clock's zero.
    g_since = now - std::strtoull(argv[2], nullptr, 10) * 1000u;

    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0)
        return 3;
    // The object goes on the bus before the name is requested, so a client that finds the name
    // also finds the properties.
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManager,
                                 nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0)
        return 4;
    std::printf("ready\n");
    // Standard output is fully buffered when it goes to a file, and the loop below does not print
    // again.
    std::fflush(stdout);
    for (;;) {
        // A positive result means there may be more to process, so the loop waits only after a 0.
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return 5;
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 6;
    }
}
