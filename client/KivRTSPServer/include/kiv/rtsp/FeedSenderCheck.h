#pragma once
// Which datagrams a feed receiver reads: those whose sending socket belongs
// to this user (or root), as the streamer engines' do. Any local user can
// send to the receivers' ports; the owner of the socket bound to the source
// port tells the engine from another user. The engine binds its sending
// socket to every address without address reuse, so no other socket can
// share that port and stand in for it.
//
// Looking the owner up reads the kernel's whole datagram table, too slow for
// every datagram of a stream: the sender last found to be ours is kept, and
// so is the one last refused, each looked at again once per recheck
// interval. A kept sender whose socket has gone stays kept: what it sent
// before it closed is still queued. Used by the receiver's thread alone.

#include <cstdint>
#include <netinet/in.h>

class FeedSenderCheck {
public:
    /// How long a sender's owner, once looked up, is taken as known.
    static constexpr uint32_t kRecheckMs = 1000;

    explicit FeedSenderCheck(uint32_t recheckMs = kRecheckMs) : m_recheckMs{recheckMs} {}

    /// Whether a datagram from source may be read. A refused one is logged
    /// as a WARN at most once a minute for the process.
    bool admits(const sockaddr_in& source);
    /// Forgets the sender taken (its stream ended), so that the next
    /// datagram from that port is looked up again.
    void forgetAdmitted() { m_admitted.known = false; }

private:
    struct Sender {
        bool known{false};
        uint32_t address{0};
        uint16_t port{0};
        uint32_t lookedAt{0};
        bool is(const sockaddr_in& source) const
        {
            return known && address == source.sin_addr.s_addr && port == source.sin_port;
        }
    };

    /// The fresh verdict on source, given whether it was the sender taken.
    bool lookUp(const sockaddr_in& source, bool wasAdmitted);

    const uint32_t m_recheckMs;
    Sender m_admitted;
    Sender m_refused;
};
