#pragma once
// The request a registration hands to the manager's route check: the
// player's address and session, the routes the profile and the settings
// forbid, and what the check sets: the route, the URL host and the ports.

#include <cstdint>
#include <string>

namespace kiv::streamerproxy {

class StreamProxyManager;

struct StreamRouteRequest {
    std::wstring deviceAddress; ///< the player's public address
    std::wstring sessionKey;
    std::wstring urlHost; ///< set by the check
    std::wstring user;
    std::wstring guest;
    uint16_t httpPort{0}; ///< set by the check
    uint16_t rtspPort{0}; ///< set by the check
    bool needsHttp{true};
    bool needsRtsp{false};
    bool direct{false}; ///< set by the check
    bool lan{false};    ///< set by the check (a LAN route sets direct too)
    bool directDisabled{false};
    bool lanDisabled{false};
    bool serverDisabled{false};
    bool keepOtherSessions{false};
    std::wstring label; ///< a non-empty one keeps the session when its user registers another
    /// False where the caller reads no route (the session keeps the one it
    /// was registered with): a LAN route then leaves this PC's own address
    /// unlooked-up in urlHost, which stays empty.
    bool urlHostWanted{true};
    int result{21}; ///< 0 once a route was found, else 21, 22 or 29
};

/// The routing run: the settings "disableLan", "disableDirect" and
/// "disableServer" (1) add to the request's own; a player at this PC's own
/// address or on the network of one of its interfaces goes by LAN (also any
/// player once the other two roads are off);
/// the direct ports are opened unless both direct roads are off, the link
/// unless by LAN (21 when it does not come up); the session is registered
/// (22); then LAN or direct wait for the direct ports (29), and an outside
/// player goes directly when its ports are reachable from outside (or the
/// server is off), else through the stream server.
void RouteStream(StreamProxyManager& manager, StreamRouteRequest& request);

/// This machine's address for players on its networks: the default-route
/// interface's, else the host name's first that is not 127.0.0.0/8, else
/// "127.0.0.1".
std::wstring LocalAddress();

/// This PC's address on the network of one of its interfaces (loopback
/// aside) that holds the IPv4 address device; empty when none holds it.
std::wstring LanAddressFor(const std::wstring& device);

/// Whether the IPv4 address device lies on the network of address/mask.
bool onSameNetwork(const std::string& device, const std::string& address, const std::string& mask);

} // namespace kiv::streamerproxy
