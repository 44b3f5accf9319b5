#include "kiv/platform/RegistryChange.h"

#include "kiv/platform/Registry.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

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
    int wake{-1};
    std::thread thread;

    void run()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{wake, POLLIN, 0}, {inotify, POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            if (ready <= 0 || !fds[1].revents)
                continue;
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
        }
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
    state.wake = ::eventfd(0, EFD_CLOEXEC);
    if (state.inotify < 0 || state.wake < 0 || ::inotify_add_watch(state.inotify, folder.c_str(), kWriteEvents | IN_ONLYDIR) < 0) {
        if (state.inotify >= 0)
            ::close(state.inotify);
        state.inotify = -1;
        return;
    }
    state.thread = std::thread([&state] { state.run(); });
}

RegistryChangeWatch::~RegistryChangeWatch()
{
    if (m_state->thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_state->wake, &one, sizeof one);
        m_state->thread.join();
    }
    if (m_state->inotify >= 0)
        ::close(m_state->inotify);
    if (m_state->wake >= 0)
        ::close(m_state->wake);
}

bool RegistryChangeWatch::watching() const { return m_state->thread.joinable(); }

} // namespace kiv::platform
