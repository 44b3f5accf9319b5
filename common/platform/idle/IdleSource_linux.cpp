#include "kiv/platform/IdleSource.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdlib>
#include <mutex>

namespace kiv::platform {

namespace {

uint64_t monotonicMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// logind's view over every session: IdleHint says whether all are idle,
// IdleSinceHintMonotonic since when (microseconds of the monotonic clock).
class LogindIdle {
public:
    ~LogindIdle()
    {
        if (m_bus) sd_bus_flush_close_unref(m_bus);
    }

    std::optional<uint64_t> query()
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!m_bus && sd_bus_open_system(&m_bus) < 0) {
                m_bus = nullptr;
                return std::nullopt;
            }
            int idle = 0;
            uint64_t since = 0;
            if (readProperty("IdleHint", 'b', &idle) && readProperty("IdleSinceHintMonotonic", 't', &since)) {
                if (!idle) return 0;
                const uint64_t now = monotonicMicroseconds();
                return since != 0 && since <= now ? (now - since) / 1000u : 0;
            }
            // A bus that went away is opened once more; no logind stays unknown.
            sd_bus_flush_close_unref(m_bus);
            m_bus = nullptr;
        }
        return std::nullopt;
    }

private:
    bool readProperty(const char* name, char type, void* out)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_get_property_trivial(m_bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager", name, &error, type, out);
        sd_bus_error_free(&error);
        return r >= 0;
    }

    sd_bus* m_bus = nullptr;
};

// The screen saver extension of the X server named by $DISPLAY.
std::optional<uint64_t> screenSaverIdle()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return std::nullopt;
    Display* dpy = XOpenDisplay(display);
    if (!dpy) return std::nullopt;
    std::optional<uint64_t> result;
    int eventBase = 0, errorBase = 0;
    if (XScreenSaverQueryExtension(dpy, &eventBase, &errorBase)) {
        if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
            if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) result = info->idle;
            XFree(info);
        }
    }
    XCloseDisplay(dpy);
    return result;
}

class SystemIdleSource : public IdleSource {
public:
    std::optional<uint64_t> idleMilliseconds() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (std::optional<uint64_t> idle = m_logind.query()) return idle;
        return screenSaverIdle();
    }

private:
    std::mutex m_lock;
    LogindIdle m_logind;
};

} // namespace

std::unique_ptr<IdleSource> makeSystemIdleSource() { return std::make_unique<SystemIdleSource>(); }

bool isIdleFor(IdleSource& source, uint64_t ms)
{
    const std::optional<uint64_t> idle = source.idleMilliseconds();
    return !idle || *idle >= ms;
}

} // namespace kiv::platform
