#pragma once
// How many connections of one peer address are still sending their request,
// so that a few peers that send a header slowly, or never, cannot hold every
// connection or worker a server has. A connection is counted from its
// admission until its request has arrived whole (or it ends); the next one
// of a peer that already has the most is refused, with one warning a minute.
// A connection whose request is already whole in the socket when it is
// admitted is sending nothing more and is never refused: a player that opens
// many connections at once (parallel ranges) sends each request at once.
// A server with a thread per connection may give a connection beyond the
// most a grace to send its head: a client on a busy machine is often held
// between its connect and its send, and its head comes a moment late.
// A refused connection is answered (503, Retry-After) rather than closed
// without a word.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kiv::foundation {

class PeerRequestLimit {
public:
    /// For a server with a thread per connection: a first request must
    /// arrive whole within this time...
    static constexpr int kHeaderTimeoutMs = 10000;
    /// ...and one peer address may have this many connections still sending theirs.
    static constexpr int kMostPendingPerPeer = 16;
    /// ...and a connection beyond that may take this long to send its head
    /// whole (or wait for a place) before it is refused.
    static constexpr int kGraceMs = 1000;

    /// One admission: while it is held and admitted, its connection counts for its peer.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();
        /// False when the peer already had the most pending connections.
        bool admitted() const { return m_admitted; }
        /// The request has arrived (or the connection ends): it counts no more.
        void release();

    private:
        friend class PeerRequestLimit;
        Ticket(PeerRequestLimit* owner, std::string peer)
            : m_owner(owner), m_peer(std::move(peer)), m_admitted(true)
        {
        }
        /// Admitted and counted for nobody.
        explicit Ticket(bool admitted) : m_admitted(admitted) {}
        PeerRequestLimit* m_owner{nullptr}; ///< counts the connection while set
        std::string m_peer;
        bool m_admitted{false};
    };

    /// server names the server in the warning; mostPerPeer is at least 1.
    PeerRequestLimit(int mostPerPeer, std::wstring server);
    PeerRequestLimit(const PeerRequestLimit&) = delete;
    PeerRequestLimit& operator=(const PeerRequestLimit&) = delete;

    /// Admits the connection of socket when its peer address (an IPv4 peer
    /// the same over IPv4 and IPv6) has fewer than the most pending, or when
    /// a whole request head (up to its empty line) already waits in it;
    /// when neither, waits up to graceMs for one or the other.
    Ticket admit(int socket, int graceMs = 0);
    /// Answers a refused connection in its protocol, as far as what it has
    /// sent tells: 503 with Retry-After, RTSP when its request line says so
    /// (with its CSeq), HTTP otherwise. Nothing is read from the socket.
    static void answerBusy(int socket);
    /// How many connections of socket's peer address are counted now.
    int pending(int socket);
    /// The peer address of socket as counted: its address bytes, empty when
    /// it has no IP peer.
    static std::string peerKey(int socket);
    /// A peer key as an address for the log ("?" for the empty key).
    static std::string peerText(const std::string& key);

private:
    /// Counts one more connection of peer when it has room; when not, warns
    /// (once a minute) if warn is set.
    bool tryCount(const std::string& peer, bool warn);
    void releasePeer(const std::string& peer);

    const int m_most;
    const std::wstring m_server;
    std::mutex m_lock;
    std::map<std::string, int> m_pending;
    int64_t m_lastWarning{INT64_MIN / 2};
};

} // namespace kiv::foundation
