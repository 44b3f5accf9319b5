/*
 * Builds the same key from either end of an IPv4 connection, by storing the connecting side as
 * client and the accepting side as server, provided no address is translated on the way.
 */
#include "kiv/filehandoff/ConnectionKey.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <tuple>

namespace kiv::filehandoff {

namespace {

bool address(int socket, bool peer, uint32_t& ip, uint16_t& port)
{
    sockaddr_in where{};
    socklen_t size = sizeof where;
    const int got = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&where), &size)
                         : ::getsockname(socket, reinterpret_cast<sockaddr*>(&where), &size);
    // An AF_INET6 socket fails here even when it carries a mapped IPv4 address.
    if (got != 0 || where.sin_family != AF_INET)
        return false;
    // Address and port stay in network byte order: port 80 reads as 20480 on a little-endian
    // machine.
    ip = where.sin_addr.s_addr;
    port = where.sin_port;
    return true;
}

} // namespace

bool ConnectionKey::ofConnectingSocket(int socket, ConnectionKey& key)
{
    // When the peer lookup fails, the client half is already overwritten, so key counts only on
    // true.
    return socket >= 0 && address(socket, false, key.clientIp, key.clientPort) &&
           address(socket, true, key.serverIp, key.serverPort);
}

bool ConnectionKey::ofAcceptedSocket(int socket, ConnectionKey& key)
{
    return socket >= 0 && address(socket, true, key.clientIp, key.clientPort) &&
           address(socket, false, key.serverIp, key.serverPort);
}

bool ConnectionKey::operator<(const ConnectionKey& other) const
{
    // A strict order for lookups, not numeric address order, since the fields compare as stored.
    return std::tie(clientIp, clientPort, serverIp, serverPort) <
           std::tie(other.clientIp, other.clientPort, other.serverIp, other.serverPort);
}

} // namespace kiv::filehandoff
