#include "kiv/platform/RegistryChange.h"

#include "kiv/platform/Registry.h"

#include "DescriptorWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kiv::platform {

namespace {

// Writes only: a reader opens the store read-write too, so a close or an
// open would make every reader wake the others, itself included.
constexpr uint32_t kWriteEvents = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;

/// Whether name is the store's file or one that SQLite keeps beside it.
bool isStoreFile(const char* name, const std::string& base)
{
    if (std::strncmp(name, base.c_str(), base.size()) != 0)
        return false;
    const char* rest = name + base.size();
    return *rest == '\0' || std::strcmp(rest, "-journal") == 0 || std::strcmp(rest, "-wal") == 0;
}

} // namespace

struct RegistryChangeWatch::State {
    explicit State(std::function<void()> report) : changed(std::move(report)) {}

    std::function<void()> changed;
    std::string base;
    int inotify{-1};
    DescriptorWatch watch; // last: its thread ends before the rest goes

    int round(bool readable)
    {
        if (!readable)
            return -1;
        alignas(inotify_event) char buffer[4096];
        bool written = false;
        for (;;) {
            const ssize_t n = ::read(inotify, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // A lost event may have been a write of the store.
                if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && isStoreFile(event->name, base)))
                    written = true;
            }
        }
        if (written)
            changed();
        return -1;
    }
};

RegistryChangeWatch::RegistryChangeWatch(std::function<void()> changed, std::string file)
    : m_state(new State(std::move(changed)))
{
    State& state = *m_state;
    if (file.empty())
        file = Registry::defaultFile();
    const std::size_t slash = file.rfind('/');
    if (file.empty() || slash == std::string::npos || slash + 1 == file.size())
        return;
    state.base = file.substr(slash + 1);
    const std::string folder = slash == 0 ? std::string("/") : file.substr(0, slash);
    state.inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state.inotify >= 0 && ::inotify_add_watch(state.inotify, folder.c_str(), kWriteEvents | IN_ONLYDIR) < 0) {
        ::close(state.inotify);
        state.inotify = -1;
    }
    state.watch.start(state.inotify, [&state](bool readable) { return state.round(readable); });
}

RegistryChangeWatch::~RegistryChangeWatch() = default;

bool RegistryChangeWatch::watching() const { return m_state->watch.running(); }

} // namespace kiv::platform
