#pragma once
// Who holds the other end of an accepted TCP connection, where Windows asked
// its connection table for the owning process. A peer on this machine has
// its socket in this network namespace's /proc/net/tcp (or tcp6): the entry
// whose local address pair is the connection's reversed carries the uid
// that owns the socket. A peer on another machine has no such entry.

#include "kiv/platform/Socket.h"

#include <string>

namespace kiv::platform {

enum class TcpPeerKind {
    SameUser,  ///< a process of this user, or of root
    OtherUser, ///< a process of another local user
    Remote,    ///< a peer on another machine
    Unknown,   ///< a local address whose socket is not found (it has gone), or the lookup failed
};

struct TcpPeer {
    TcpPeerKind kind{TcpPeerKind::Unknown};
    unsigned uid{0};     ///< the owner, for SameUser and OtherUser
    std::string address; ///< the peer's address and port, for the log
};

/// Looks up the peer of the connected socket s (IPv4 or IPv6). One read of
/// the kernel's table per call.
TcpPeer tcpPeerOf(SOCKET s);

/// One line of /proc/net/tcp or tcp6 read: true when it is the socket whose
/// local end is peer and whose remote end is ours, with its owner in uid.
/// Apart so that the table's format can be tested without sockets.
bool tcpTableLineMatches(const std::string& line, const sockaddr_storage& peer, const sockaddr_storage& ours,
                         unsigned& uid);

} // namespace kiv::platform
