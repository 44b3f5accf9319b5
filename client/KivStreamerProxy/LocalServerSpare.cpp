#include "kiv/streamerproxy/LocalServerSpare.h"

#include "kiv/vek/NetAddress.h"

#include <poll.h>
#include <unistd.h>

namespace kiv::streamerproxy {

LocalServerSpare& LocalServerSpare::instance()
{
    // Never destroyed: a relay may still take or refill it at the process's exit.
    static auto* const spare = new LocalServerSpare();
    return *spare;
}

bool LocalServerSpare::youngLocked(std::chrono::steady_clock::time_point now) const
{
    return m_socket >= 0 && now - m_made < std::chrono::milliseconds(kMaxAgeMs);
}

void LocalServerSpare::dropLocked()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

int LocalServerSpare::take(uint16_t port)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_port != port || !youngLocked(std::chrono::steady_clock::now())) {
        dropLocked();
        return -1;
    }
    // The server says nothing before a request: anything readable is its
    // close (a restart, a time-out), and the connection is of no use.
    pollfd entry{m_socket, POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) != 0) {
        dropLocked();
        return -1;
    }
    const int socket = m_socket;
    m_socket = -1;
    return socket;
}

void LocalServerSpare::refill(uint16_t port)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_port == port && youngLocked(std::chrono::steady_clock::now()))
            return;
    }
    const int socket = ConnectWithTimeout("127.0.0.1", port, kConnectMs);
    if (socket < 0)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    dropLocked();
    m_socket = socket;
    m_port = port;
    m_made = std::chrono::steady_clock::now();
}

} // namespace kiv::streamerproxy
