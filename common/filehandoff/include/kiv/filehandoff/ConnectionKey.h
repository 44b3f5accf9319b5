#pragma once
// One TCP connection on this PC, named by its two ends, so that the two
// modules of the process that hold its two sockets can meet on it.

#include "kiv/filehandoff/Export.h"

#include <cstdint>

namespace kiv::filehandoff {

struct KIV_FILEHANDOFF_EXPORT ConnectionKey {
    uint32_t clientIp{0};   ///< the connecting end's IPv4 address, network order
    uint16_t clientPort{0}; ///< its port, network order
    uint32_t serverIp{0};   ///< the accepting end's address
    uint16_t serverPort{0}; ///< and port

    /// The key of the connection of a socket that connected (false: not an
    /// IPv4 TCP connection).
    static bool ofConnectingSocket(int socket, ConnectionKey& key);
    /// The key of the connection of a socket that was accepted.
    static bool ofAcceptedSocket(int socket, ConnectionKey& key);

    /// The table's order.
    bool operator<(const ConnectionKey& other) const;
};

} // namespace kiv::filehandoff
