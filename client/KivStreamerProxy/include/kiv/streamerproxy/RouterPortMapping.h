#pragma once
// The home router's port forwardings, asked for by UPnP gateway control
// (WANIPConnection:1, else WANPPPConnection:1): the direct-stream ports, the
// Wake-on-LAN port during standby, and the clean-up of forwardings that the
// Windows Media Format SDK left behind. The gateway search itself runs in
// UpnpThreads; it hands each gateway it finds to gatewayFound. Every action
// is one request that waits for its own answer, so concurrent callers (the
// direct thread, the suspend and resume callbacks) never share a result.

#include "kiv/streamerproxy/GatewayDescription.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct _IXML_Document;

namespace kiv::streamerproxy {

/// The default gateway as dotted text; empty when there is none.
std::string defaultGatewayAddress();
/// "aa-bb-cc-dd-ee-ff" of ip in the neighbour table; empty when unknown or
/// ip is not a dotted IPv4 address.
std::string macForAddress(const std::string& ip);

class RouterPortMapping {
public:
    /// AddRouterPortMapping's result when the router gave no answer in time.
    static constexpr int kTimedOut = -2;
    /// ... and when no gateway is known.
    static constexpr int kNoGateway = -1;

    /// The process's one.
    static RouterPortMapping& instance();

    /// The control-point handle that requests go out on; -1 forgets it and
    /// the gateway (the search has ended).
    void setClientHandle(int handle);
    /// A gateway answered the search: reads its description and takes its
    /// WAN service when the policy allows. True when taken.
    bool gatewayFound(const std::string& location);
    /// Takes service unless a gateway is known already and the service is
    /// not on the default gateway, or the default gateway is known and the
    /// service is on another host. True when taken.
    bool offerGateway(const GatewayService& service);
    /// A device said goodbye: forgets the gateway when it was that device.
    void deviceRemoved(const std::string& udn);
    bool hasGateway();
    GatewayService gateway();

    /// Waits up to 2.5 s for the gateway search to end, then ends it.
    bool waitGatewaySearch();

    /// The state of the forwarding of external port (0 without gateway or answer).
    int32_t queryPortMapping(uint16_t port, const char* protocol);
    /// The UPnP error code (0 success), kNoGateway or kTimedOut.
    int32_t addRouterPortMapping(uint16_t internalPort, uint16_t externalPort, const std::string& client,
                                 const char* protocol, int32_t number);
    /// The UPnP error code (0 also without gateway), or kTimedOut.
    int32_t deleteRouterPortMapping(uint16_t port, const char* protocol);
    /// Deletes the SDK's forwardings from the first port on, up to to,
    /// stopping at the first port that holds none.
    void clearWmfMappings(uint16_t from, uint16_t to, const char* protocol);

    /// Forwards the HTTP, the RTSP (when it differs) and the first UDP port
    /// to this PC; true without gateway. False at the first refusal.
    bool mapDirectPorts(uint16_t http, uint16_t rtsp, uint16_t udp);
    /// Deletes the forwardings that mapDirectPorts made; true.
    bool unmapDirectPorts(uint16_t http, uint16_t rtsp, uint16_t udp);
    bool mapWakeOnLan();
    bool unmapWakeOnLan();

    /// This PC's host name, the start of every description.
    static std::string hostName();

    /// How long a query and the other actions wait for their answer (ms).
    std::atomic<int> queryWaitMs{500};
    std::atomic<int> actionWaitMs{1000};

private:
    RouterPortMapping() = default;
    /// Sends one action and waits up to waitMs: the UPnP error code (0
    /// success, the SOAP fault's errorCode, or libupnp's negative code), or
    /// kTimedOut. response, when given, receives the answer's arguments.
    int sendAction(const GatewayService& service, const char* action, const char* const* arguments, int count,
                   int waitMs, _IXML_Document** response);

    std::mutex m_lock;
    int m_client{-1};
    bool m_known{false};
    GatewayService m_gateway;
    std::atomic<bool> m_httpMapped{false};
    std::atomic<bool> m_rtspMapped{false};
    std::atomic<bool> m_udpMapped{false};
};

} // namespace kiv::streamerproxy
