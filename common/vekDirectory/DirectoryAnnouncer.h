#pragma once
// The directory's voice on the discovery group: NOTIFY when it starts, on
// every SEARCH and every 20 s, BYEBYE when it stops. Discovery forgets a
// directory after 50 s without one, so two may go astray. Each NOTIFY after
// the first follows the owner's step before it (the directory pings its
// satellites there: one that has heard nothing from it for 12.5 s registers
// again on the announcement). Datagrams always go to
// the group (a unicast to port 1901 would reach only one process of the
// machine), out of 127.0.0.1 alone while the bus listens on loopback, and
// from a port that this announcer alone holds.

#include "kiv/foundation/PThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DirectoryAnnouncer {
public:
    /// Interval of the periodic NOTIFY.
    static constexpr int kNotifyEveryMs = 20000;
    static constexpr uint16_t kPort = 1901;
    /// How long the sending port stays held after the goodbye.
    static constexpr int kGoodbyeHoldMs = 50;

    /// serverId and port go into every NOTIFY; listenAddress picks the
    /// sending interfaces; beforeNotify, when given, runs on the announcer's
    /// thread before each NOTIFY that follows the first.
    DirectoryAnnouncer(std::string serverId, uint16_t busPort, std::string listenAddress,
                       std::function<void()> beforeNotify = {}, int notifyEveryMs = kNotifyEveryMs);
    /// As stop().
    ~DirectoryAnnouncer();
    DirectoryAnnouncer(const DirectoryAnnouncer&) = delete;
    DirectoryAnnouncer& operator=(const DirectoryAnnouncer&) = delete;

    /// Binds the sockets, sends the first NOTIFY and starts the thread; false when a socket cannot be made.
    bool start();
    /// Ends the thread and sends BYEBYE.
    void stop();

    /// The NOTIFY datagram.
    std::string notifyText() const;
    /// The BYEBYE datagram.
    std::string byebyeText() const;

private:
    int run(PThreadArg);
    void sendToGroup(const std::string& datagram);
    /// beforeNotify, then the NOTIFY.
    void announce();

    const std::string m_serverId;
    const uint16_t m_busPort;
    const std::string m_listenAddress;
    const std::function<void()> m_beforeNotify;
    const int m_notifyEveryMs;
    int m_socket{-1};     ///< port 1901, shared with every process: SEARCH comes in here
    int m_sendSocket{-1}; ///< a port of its own: NOTIFY and BYEBYE go out here
    uint32_t m_group{0};
    std::atomic<bool> m_stop{false};
    /// Readable once stop() is asked (an eventfd), so that the thread sleeps
    /// until a datagram, the next NOTIFY or the stop; -1 when none could be
    /// made, and the thread then looks at m_stop at short intervals.
    int m_wake{-1};
    std::unique_ptr<PThread> m_thread;
};
