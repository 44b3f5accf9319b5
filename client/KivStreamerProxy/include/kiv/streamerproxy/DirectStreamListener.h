#pragma once
// The direct-stream ports: the listening TCP ports for players that reach
// the PC itself (HTTP/MMS and RTSP, possibly one port), the block of four
// UDP ports for RTP/RTCP, their forwardings on the home router when UPnP is
// allowed, the reachability check through the stream server, and the accept
// loop that hands each player's connection to the manager's directConnection.
// One direct thread at a time; it ends on the manager's stopDirect or stopAll.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kiv::streamerproxy {

class StreamProxyManager;

class DirectStreamListener {
public:
    /// The highest port a TCP or UDP search reaches.
    static constexpr uint32_t kLastTcpPort = 65500;
    static constexpr uint32_t kLastUdpBase = 65500;
    /// Rounds of the UDP block search, and tries of the router check.
    static constexpr int kUdpRounds = 6;
    static constexpr int kForwardedTries = 5;

    /// Installs itself as the manager's startDirectSetup and portReachable.
    explicit DirectStreamListener(StreamProxyManager& manager);
    /// Stops the direct thread (its forwardings removed) and uninstalls.
    ~DirectStreamListener();
    DirectStreamListener(const DirectStreamListener&) = delete;
    DirectStreamListener& operator=(const DirectStreamListener&) = delete;

    /// Makes sure the direct thread runs: a running one is stopped and
    /// joined first, so that the ports are chosen and mapped anew.
    void start();
    /// Asks the direct thread to end and joins it.
    void stop();
    /// A direct thread exists that has not ended.
    bool running();

    /// Asks the stream server whether port is reachable from outside and
    /// waits up to portCheckWaitMs for the answer; false without one.
    bool checkPortReachable(uint16_t port);
    std::atomic<int> portCheckWaitMs{6000};

    /// A listening candidate: a TCP socket bound to 0.0.0.0 at the first free
    /// port from port on (port updated); -1 when none up to 65500 or no
    /// socket can be made. A privileged port that the process may not bind
    /// moves the search to the first unprivileged one.
    static int bindListeningPort(uint16_t& port);
    /// Finds a block of four free UDP ports from base on (base updated) that
    /// the router forwards to no other computer; false when no block binds
    /// within the rounds or no socket can be made.
    static bool findUdpBlock(uint16_t& base, bool askRouter);

private:
    void run();
    // The listening socket at a free port from port on that the router does
    // not forward to another computer (at most kForwardedTries moves); -1 when none.
    int bindCheckedPort(uint16_t& port, bool askRouter, const char* label);
    void closeDirect(int httpSocket, int rtspSocket, uint16_t http, uint16_t rtsp, uint16_t udp);
    void fail();

    StreamProxyManager& m_manager;
    std::mutex m_threadLock;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

} // namespace kiv::streamerproxy
