#include "kiv/platform/WakeTimer.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace kiv::platform {

namespace {

itimerspec absoluteAfter(int64_t dueMs)
{
    // Both clocks count wall-clock time; the alarm clock has no reading of its own everywhere.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // A due time of 0 would disarm a timerfd: fire after one nanosecond instead.
    const int64_t ms = dueMs > 0 ? dueMs : 0;
    itimerspec spec{};
    spec.it_value.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000);
    spec.it_value.tv_nsec = now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L + (ms == 0 ? 1 : 0);
    if (spec.it_value.tv_nsec >= 1000000000L) {
        spec.it_value.tv_sec += 1;
        spec.it_value.tv_nsec -= 1000000000L;
    }
    return spec;
}

void disarm(int fd)
{
    if (fd < 0)
        return;
    const itimerspec zero{};
    timerfd_settime(fd, TFD_TIMER_ABSTIME, &zero, nullptr);
}

} // namespace

WakeTimer::WakeTimer()
    : m_plainFd(timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK)),
      m_alarmFd(timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK))
{
}

WakeTimer::~WakeTimer()
{
    if (m_plainFd >= 0)
        ::close(m_plainFd);
    if (m_alarmFd >= 0)
        ::close(m_alarmFd);
}

bool WakeTimer::arm(int64_t dueMs, bool resume)
{
    if (m_plainFd < 0)
        return false;
    const bool onAlarm = resume && m_alarmFd >= 0;
    const int fd = onAlarm ? m_alarmFd : m_plainFd;
    const itimerspec spec = absoluteAfter(dueMs);
    if (timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr) != 0)
        return false;
    // Only one wake-up is ever pending.
    disarm(onAlarm ? m_plainFd : m_alarmFd);
    return true;
}

int WakeTimer::wait(int sliceMs)
{
    if (m_plainFd < 0 && m_alarmFd < 0) {
        errno = EBADF;
        return -1;
    }
    pollfd fds[2] = {{m_plainFd, POLLIN, 0}, {m_alarmFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, sliceMs);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    for (const pollfd& p : fds) {
        if (p.fd >= 0 && (p.revents & POLLIN)) {
            uint64_t expirations = 0;
            if (::read(p.fd, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations) &&
                expirations > 0)
                return 1;
        }
    }
    return 0;
}

} // namespace kiv::platform
