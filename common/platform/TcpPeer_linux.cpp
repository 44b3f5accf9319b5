#include "kiv/platform/TcpPeer.h"

#include <ifaddrs.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace kiv::platform {

namespace {

// The table prints an IPv4 address as the 32-bit word of its network-order
// bytes read in host order, an IPv6 address as four such words, and the
// port in host order, all in upper-case hex.
bool parseHexWord(const std::string& text, std::size_t at, uint32_t& word)
{
    if (at + 8 > text.size()) return false;
    word = 0;
    for (std::size_t i = at; i < at + 8; ++i) {
        const char c = text[i];
        word <<= 4;
        if (c >= '0' && c <= '9') word |= static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') word |= static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') word |= static_cast<uint32_t>(c - 'a' + 10);
        else return false;
    }
    return true;
}

/// "ADDRESS:PORT" of the table against an address of ours, IPv4 in tcp and
/// IPv6 (or IPv4 mapped into IPv6) in tcp6.
bool sameEnd(const std::string& field, const sockaddr_storage& end)
{
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos || field.size() - colon - 1 != 4) return false;
    uint32_t port = 0;
    const std::string portText = "0000" + field.substr(colon + 1);
    if (!parseHexWord(portText, 0, port)) return false;
    if (end.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(end);
        uint32_t word = 0;
        if (colon == 8) return parseHexWord(field, 0, word) && word == a.sin_addr.s_addr && port == ntohs(a.sin_port);
        if (colon != 32) return false;
        // An IPv6 socket connected to an IPv4 address: ::ffff:a.b.c.d.
        uint32_t words[4];
        for (int i = 0; i < 4; ++i)
            if (!parseHexWord(field, static_cast<std::size_t>(i) * 8, words[i])) return false;
        return words[0] == 0 && words[1] == 0 && words[2] == htonl(0xFFFFu) && words[3] == a.sin_addr.s_addr &&
               port == ntohs(a.sin_port);
    }
    if (end.ss_family == AF_INET6 && colon == 32) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(end);
        for (int i = 0; i < 4; ++i) {
            uint32_t word = 0, mine = 0;
            std::memcpy(&mine, a.sin6_addr.s6_addr + 4 * i, 4);
            if (!parseHexWord(field, static_cast<std::size_t>(i) * 8, word) || word != mine) return false;
        }
        return port == ntohs(a.sin6_port);
    }
    return false;
}

/// The bound "ADDRESS:PORT" of a datagram socket that may have sent from
/// `from`: the same port, and any address that can send IPv4. A socket bound
/// to one local address sends from another one as freely (IP_PKTINFO names
/// the source, no privilege needed), so every IPv4 address counts, in the
/// IPv4 table and mapped into IPv6 (::ffff:a.b.c.d, ::ffff:0.0.0.0), and so
/// does the IPv6 wildcard, which sends IPv4 unless it is IPv6-only (which
/// the table does not show). Only an IPv6 address proper cannot send IPv4.
bool boundEndCovers(const std::string& field, const sockaddr_in& from)
{
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos || field.size() - colon - 1 != 4) return false;
    uint32_t port = 0;
    if (!parseHexWord("0000" + field.substr(colon + 1), 0, port) || port != ntohs(from.sin_port)) return false;
    if (colon == 8) {
        uint32_t word = 0;
        return parseHexWord(field, 0, word);
    }
    if (colon != 32) return false;
    uint32_t words[4];
    for (int i = 0; i < 4; ++i)
        if (!parseHexWord(field, static_cast<std::size_t>(i) * 8, words[i])) return false;
    if (words[0] != 0 || words[1] != 0) return false;
    if (words[2] == 0 && words[3] == 0) return true;
    return words[2] == htonl(0xFFFFu);
}

bool isLoopback(const sockaddr_storage& a)
{
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

/// The address is one of this machine's interfaces.
bool isOwnAddress(const sockaddr_storage& a)
{
    if (isLoopback(a)) return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return true; // cannot tell: treat as local, so it must be found
    bool own = false;
    for (ifaddrs* i = list; i && !own; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != a.ss_family) continue;
        if (a.ss_family == AF_INET)
            own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
                  reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr;
        else
            own = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                              &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, sizeof(in6_addr)) == 0;
    }
    ::freeifaddrs(list);
    return own;
}

std::string describe(const sockaddr_storage& a)
{
    char text[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    return std::string(text) + ":" + std::to_string(port);
}

bool findOwner(const char* table, const sockaddr_storage& peer, const sockaddr_storage& ours, unsigned& uid)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line))
        if (tcpTableLineMatches(line, peer, ours, uid)) return true;
    return false;
}

/// Every socket of the table that may have sent from `from`: found tells
/// whether there was one, other whether one of them is another user's.
void findSenders(const char* table, const sockaddr_in& from, bool& found, bool& other, unsigned& otherUid)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // the heading
    const unsigned self = ::geteuid();
    while (std::getline(in, line)) {
        unsigned uid = 0;
        if (!udpTableLineMatches(line, from, uid)) continue;
        found = true;
        if (uid != self && uid != 0) {
            other = true;
            otherUid = uid;
        }
    }
}

} // namespace

bool udpTableLineMatches(const std::string& line, const sockaddr_in& from, unsigned& uid)
{
    // sl local rem st tx:rx tr:when retrnsmt uid ... (as the TCP table)
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, owner;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> owner)) return false;
    if (!boundEndCovers(local, from)) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(owner.c_str(), &end, 10);
    if (end == owner.c_str() || *end) return false;
    uid = static_cast<unsigned>(value);
    return true;
}

TcpPeer datagramSenderOf(const sockaddr_in& from)
{
    TcpPeer result;
    sockaddr_storage sender{};
    std::memcpy(&sender, &from, sizeof from);
    result.address = describe(sender);
    if (!isOwnAddress(sender)) {
        result.kind = TcpPeerKind::Remote;
        return result;
    }
    bool found = false, other = false;
    unsigned otherUid = 0;
    findSenders("/proc/net/udp", from, found, other, otherUid);
    findSenders("/proc/net/udp6", from, found, other, otherUid);
    if (other) {
        result.kind = TcpPeerKind::OtherUser;
        result.uid = otherUid;
    } else if (found) {
        result.kind = TcpPeerKind::SameUser;
        result.uid = ::geteuid();
    }
    return result;
}

bool tcpTableLineMatches(const std::string& line, const sockaddr_storage& peer, const sockaddr_storage& ours,
                         unsigned& uid)
{
    // sl local rem st tx:rx tr:when retrnsmt uid ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, owner;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> owner)) return false;
    if (!sameEnd(local, peer) || !sameEnd(remote, ours)) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(owner.c_str(), &end, 10);
    if (end == owner.c_str() || *end) return false;
    uid = static_cast<unsigned>(value);
    return true;
}

TcpPeer tcpPeerOf(SOCKET s)
{
    TcpPeer result;
    sockaddr_storage peer{}, ours{};
    socklen_t peerLength = sizeof peer, ourLength = sizeof ours;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&ours), &ourLength) != 0)
        return result;
    result.address = describe(peer);
    unsigned uid = 0;
    if (findOwner("/proc/net/tcp", peer, ours, uid) || findOwner("/proc/net/tcp6", peer, ours, uid)) {
        result.uid = uid;
        result.kind = uid == ::geteuid() || uid == 0 ? TcpPeerKind::SameUser : TcpPeerKind::OtherUser;
        return result;
    }
    result.kind = isOwnAddress(peer) ? TcpPeerKind::Unknown : TcpPeerKind::Remote;
    return result;
}

} // namespace kiv::platform
