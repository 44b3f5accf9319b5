#pragma once
// A connection to the local RTSP server made ahead of the next player of a
// file sent from disk: that player's request goes out at once instead of
// waiting for the server to accept a new connection and start its session.
// The server treats the connection like any other (its first request must
// come within its time-out), so a spare is used only while young and open.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace kiv::streamerproxy {

class LocalServerSpare {
public:
    /// Well under the server's time-out for a connection's first request.
    static constexpr int kMaxAgeMs = 4000;
    static constexpr int kConnectMs = 3000;

    /// The process's spare.
    static LocalServerSpare& instance();

    /// The spare connection to 127.0.0.1:port, when one is young and still
    /// open (the caller owns it), else -1.
    int take(uint16_t port);
    /// Makes a new spare to 127.0.0.1:port unless a young one waits.
    void refill(uint16_t port);

private:
    bool youngLocked(std::chrono::steady_clock::time_point now) const;
    void dropLocked();

    std::mutex m_lock;
    int m_socket{-1};
    uint16_t m_port{0};
    std::chrono::steady_clock::time_point m_made;
};

} // namespace kiv::streamerproxy
