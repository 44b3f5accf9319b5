#pragma once
// Who holds the other end of a TCP connection, or sent a datagram, where
// Windows asked its connection table for the owning process. A peer on this
// machine has its socket in this network namespace's /proc/net/tcp (or tcp6):
// the entry whose local address pair is the connection's reversed carries the
// uid that owns the socket. That holds for either end: for a connection we
// made, the entry is the listener's accepted socket, which carries the
// listener's owner. A datagram's sender is the socket of /proc/net/udp (or
// udp6) bound to its source port. A peer on another machine has no entry.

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

/// Looks up the peer of the connected socket s (IPv4 or IPv6), accepted or
/// connected by us. One read of the kernel's table per call.
TcpPeer tcpPeerOf(SOCKET s);

/// Looks up the sender of a datagram that came from `from`: every socket
/// bound to its source port that can send IPv4 (any IPv4 address, mapped or
/// not, or the IPv6 wildcard), since a socket may name any local address as
/// its source. SameUser
/// only when each of them is this user's or root's: with another user's
/// among them the datagram may be that one's, so it is OtherUser. None found
/// (the sender has closed it) is Unknown; an address not of this machine is
/// Remote. A sender can only be told apart when its port is its own, so an
/// announcer sends from a port it binds alone.
TcpPeer datagramSenderOf(const sockaddr_in& from);

/// One line of /proc/net/tcp or tcp6 read: true when it is the socket whose
/// local end is peer and whose remote end is ours, with its owner in uid.
/// Apart so that the table's format can be tested without sockets.
bool tcpTableLineMatches(const std::string& line, const sockaddr_storage& peer, const sockaddr_storage& ours,
                         unsigned& uid);

/// One line of /proc/net/udp or udp6 read: true when its socket may have
/// sent from `from` (bound to its port on an address that sends IPv4), with
/// its owner in uid.
bool udpTableLineMatches(const std::string& line, const sockaddr_in& from, unsigned& uid);

} // namespace kiv::platform
