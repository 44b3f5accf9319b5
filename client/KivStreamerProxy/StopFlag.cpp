#include "kiv/streamerproxy/StopFlag.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kiv::streamerproxy {

StopFlag::StopFlag() : m_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopFlag::~StopFlag()
{
    if (m_event >= 0)
        ::close(m_event);
}

bool StopFlag::operator=(bool value)
{
    // The flag before the event: a waiter woken by the event sees it raised.
    m_value = value;
    if (m_event < 0)
        return value;
    if (value) {
        const uint64_t one = 1;
        // A full counter is still readable: nothing is lost.
        [[maybe_unused]] const ssize_t written = ::write(m_event, &one, sizeof one);
    } else {
        drain();
    }
    return value;
}

void StopFlag::settle()
{
    if (!m_value.load())
        drain();
}

void StopFlag::drain()
{
    uint64_t count = 0;
    if (m_event >= 0)
        while (::read(m_event, &count, sizeof count) > 0) {
        }
}

} // namespace kiv::streamerproxy
