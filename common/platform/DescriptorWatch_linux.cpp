/*
 * The thread loops in run(): the outcome of each poll goes to the round, whose return value is the
 * next time-out. The destructor joins the thread before closing the descriptors, so none is closed
 * while it is being polled.
 */
#include "DescriptorWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kiv::platform {

DescriptorWatch::DescriptorWatch() : m_wake(::eventfd(0, EFD_CLOEXEC)) {}

DescriptorWatch::~DescriptorWatch()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wake >= 0)
        ::close(m_wake);
}

bool DescriptorWatch::start(int fd, Round round)
{
    if (fd < 0 || m_wake < 0 || m_thread.joinable()) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_fd = fd;
    m_thread = std::thread([this, work = std::move(round)] { run(work); });
    return true;
}

void DescriptorWatch::run(const Round& round)
{
    int timeout = -1;
    for (;;) {
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            return;
        // Tested before the round, so a stop wins over a descriptor that became readable at the
        // same time.
        if (fds[0].revents)
            return;
        timeout = round(ready > 0 && fds[1].revents);
    }
}

} // namespace kiv::platform
