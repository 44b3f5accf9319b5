#pragma once
// A warning that a peer can provoke at will (a refused connection, a refused
// datagram) is written once, then at most once an interval, so that a peer
// that keeps trying cannot fill the log.

#include "kiv/platform/Tick.h"

#include <atomic>
#include <cstdint>

class LogThrottle {
public:
    /// At most one line every intervalMs.
    explicit LogThrottle(uint32_t intervalMs) : m_intervalMs{intervalMs} {}

    /// True when a line may be written now; the caller then writes it.
    bool due()
    {
        const uint32_t now = kiv::platform::GetTickCount();
        if (!m_logged.exchange(true)) {
            m_last.store(now);
            return true;
        }
        uint32_t last = m_last.load();
        return now - last >= m_intervalMs && m_last.compare_exchange_strong(last, now);
    }

private:
    const uint32_t m_intervalMs;
    std::atomic<bool> m_logged{false};
    std::atomic<uint32_t> m_last{0};
};
