/*
 * Chooses the road a stream takes to a player: over the local network, straight to this PC's
 * public address, or through the stream server. RouteStream folds the registry switches into the
 * request, picks the road, brings up what that road needs, registers the session and then fills in
 * host and ports. The helpers before it compare IPv4 addresses in network byte order to find an
 * address of this PC that the player can use. Errors come back in request.result; 0 means the URL
 * fields are filled in.
 */
#include "kiv/streamerproxy/StreamRouteRequest.h"

#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamServerLink.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/IpHelper.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/NetAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <vector>

namespace kiv::streamerproxy {

namespace {

bool settingSet(const wchar_t* name)
{
    DWORD value = 0;
    return readRegistryDWORD(kVekClientKey, name, value) && value == 1;
}

// Records the request's session and, when it is new, sends it to the stream
// server (while a link is up): 22 when that fails.
void registerRouteSession(StreamProxyManager& manager, StreamRouteRequest& request)
{
    if (request.sessionKey.empty())
        return;
    const bool known =
        manager.RegisterSessionUser(request.user, request.sessionKey, request.label, request.keepOtherSessions);
    if (!known && !manager.link().registerSession(request.sessionKey))
        request.result = 22;
}

bool isLoopback(uint32_t networkOrder) { return (ntohl(networkOrder) >> 24) == 127; }

std::wstring dotted(uint32_t networkOrder)
{
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return kiv::platform::utf8ToWide(text);
}

} // namespace

std::wstring LocalAddress()
{
    std::string routeInterface;
    std::vector<kiv::platform::Ipv4Interface> interfaces;
    if (kiv::platform::defaultRouteInterface(routeInterface) == 0 && kiv::platform::listIPv4Interfaces(interfaces) == 0)
        for (const kiv::platform::Ipv4Interface& candidate : interfaces)
            if (candidate.name == routeInterface && !candidate.loopback && !isLoopback(candidate.address))
                return dotted(candidate.address);
    // The host name's addresses, but no loopback one: Debian maps the name
    // to 127.0.1.1, which no other machine reaches.
    char name[256] = {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    std::wstring address;
    // The length passed leaves the last byte zero, so a truncated host name still ends.
    if (gethostname(name, sizeof name - 1) == 0 && getaddrinfo(name, nullptr, &hints, &found) == 0)
        for (const addrinfo* entry = found; entry && address.empty(); entry = entry->ai_next) {
            const uint32_t candidate = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
            if (!isLoopback(candidate))
                address = dotted(candidate);
        }
    if (found)
        freeaddrinfo(found);
    return address.empty() ? L"127.0.0.1" : address;
}

std::wstring LanAddressFor(const std::wstring& device)
{
    in_addr player{};
    std::vector<kiv::platform::Ipv4Interface> interfaces;
    if (inet_pton(AF_INET, kiv::platform::wideToUtf8(device).c_str(), &player) != 1 ||
        kiv::platform::listIPv4Interfaces(interfaces) != 0)
        return std::wstring();
    // A loopback network holds only this PC, which isOwnAddress answers.
    for (const kiv::platform::Ipv4Interface& candidate : interfaces)
        if (!candidate.loopback && !isLoopback(candidate.address) &&
            (player.s_addr & candidate.mask) == (candidate.address & candidate.mask))
            return dotted(candidate.address);
    return std::wstring();
}

bool onSameNetwork(const std::string& device, const std::string& address, const std::string& mask)
{
    in_addr d{}, a{}, m{};
    if (inet_pton(AF_INET, device.c_str(), &d) != 1 || inet_pton(AF_INET, address.c_str(), &a) != 1 ||
        inet_pton(AF_INET, mask.c_str(), &m) != 1)
        return false;
    return (d.s_addr & m.s_addr) == (a.s_addr & m.s_addr);
}

void RouteStream(StreamProxyManager& manager, StreamRouteRequest& request)
{
    // The registry can add a ban but not lift one the request carries, and the merged flags stay
    // in the request for the caller.
    request.lanDisabled = request.lanDisabled || settingSet(L"disableLan");
    request.directDisabled = request.directDisabled || settingSet(L"disableDirect");
    request.serverDisabled = request.serverDisabled || settingSet(L"disableServer");
    const bool noLan = request.lanDisabled, noDirect = request.directDisabled, noServer = request.serverDisabled;
    // Cleared up front, so an early return leaves neither road marked.
    request.direct = request.lan = false;

    bool lan = false;
    // The player's URL names this PC by its address on the player's own
    // network: the default route's interface may be on another one.
    std::wstring lanHost;
    if (!noLan && manager.isOwnAddress(request.deviceAddress))
        lan = true;
    else if (!noLan && !(lanHost = LanAddressFor(request.deviceAddress)).empty())
        lan = true;
    else if (!noLan && noDirect && noServer)
        lan = true; // the local network is the only road left
    if (!(noDirect && noLan))
        manager.restartDirectSetup();
    // Off the local network the server connection is required even if the stream ends up direct;
    // its error code becomes the result.
    if (!lan) {
        const int connected = manager.ensureServerConnection();
        if (connected != 0) {
            request.result = connected;
            return;
        }
    }
    // registerRouteSession writes the result only on failure, so a stale code has to be cleared
    // before the call.
    request.result = 0;
    registerRouteSession(manager, request);
    if (request.result != 0)
        return;

    bool direct = false;
    if (lan) {
        // A local stream counts as direct too; request.lan tells the two apart.
        direct = true;
        if (!manager.waitDirectReady(manager.routeWaitMs)) {
            request.result = 29;
            return;
        }
    } else if (noDirect && !noServer) {
        logDebug(L"Forced server stream by web or registry dword");
    } else {
        if (!manager.waitDirectReady(manager.routeWaitMs)) {
            request.result = 29;
            return;
        }
        // A request that needs one protocol tests that port alone; needing both, or neither,
        // demands that both ports be reachable.
        bool reachable = false;
        if (request.needsRtsp && !request.needsHttp)
            reachable = manager.isRtspPortReachable();
        else if (request.needsHttp && !request.needsRtsp)
            reachable = manager.isHttpPortReachable();
        else
            reachable = manager.isHttpPortReachable() && manager.isRtspPortReachable();
        // Without the server the direct road is taken anyway.
        direct = reachable || noServer;
    }

    request.lan = lan;
    request.direct = direct;
    if (lan) {
        // lanHost is empty for this PC's own address and for the last-resort case; the address is
        // then looked up only if the caller wants it.
        request.urlHost = !lanHost.empty() ? lanHost : request.urlHostWanted ? LocalAddress() : std::wstring();
        request.httpPort = manager.mmsPort;
        request.rtspPort = manager.rtspPort;
    } else if (direct) {
        request.urlHost = manager.publicAddress();
        request.httpPort = manager.mmsPort;
        request.rtspPort = manager.rtspPort;
    } else {
        request.urlHost = manager.serverAddress();
        request.httpPort = manager.serverMmsPort;
        request.rtspPort = manager.serverRtspPort;
    }
}

} // namespace kiv::streamerproxy
