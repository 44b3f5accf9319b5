/*
 * Waits for one wake-up at a time, using two timer descriptors and an event descriptor that cuts a
 * wait short. A call to arm sets either the plain or the alarm timer and clears the other; wait
 * then polls all three and returns 1 when a timer fired, 0 when there is nothing due yet, and -1
 * on error.
 */
#include "kiv/platform/WakeTimer.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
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
    // Carries into the seconds, since tv_nsec must stay below one second: 1500 ms added to a clock
    // at .7 s gives 1.2 s of nanoseconds, so 2 s and .2 s in all.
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
      m_alarmFd(timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK)),
      m_interruptFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

WakeTimer::~WakeTimer()
{
    if (m_plainFd >= 0)
        ::close(m_plainFd);
    if (m_alarmFd >= 0)
        ::close(m_alarmFd);
    if (m_interruptFd >= 0)
        ::close(m_interruptFd);
}

void WakeTimer::interrupt()
{
    if (m_interruptFd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_interruptFd, &one, sizeof one);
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
    // poll skips entries with a negative descriptor, so a missing timer needs no special case.
    pollfd fds[3] = {{m_plainFd, POLLIN, 0}, {m_alarmFd, POLLIN, 0}, {m_interruptFd, POLLIN, 0}};
    const int ready = ::poll(fds, 3, sliceMs);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    if (fds[2].revents & POLLIN) {
        // Reading resets the event counter; otherwise every later wait would return at once. A
        // timer that fired at the same moment stays unread and is reported by the next wait.
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_interruptFd, &count, sizeof count);
        return 0;
    }
    for (int i = 0; i < 2; ++i) {
        const pollfd& p = fds[i];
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
