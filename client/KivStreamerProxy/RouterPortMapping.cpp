#include "kiv/streamerproxy/RouterPortMapping.h"

#include "kiv/streamerproxy/UpnpThreads.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/IpHelper.h"
#include "kiv/vek/NetAddress.h"
#include "kiv/upnp/UpnpStack.h"

#include <upnp/ixml.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace kiv::streamerproxy {

namespace {

const char kWanIp[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

// One action's answer, shared by the waiter and libupnp's callback, so that
// an answer arriving after the waiter gave up lands in memory still owned.
struct PendingAction {
    std::mutex lock;
    std::condition_variable answered;
    bool done{false};
    int error{0};
    std::string result; // the answer document as text
};

int onActionComplete(Upnp_EventType type, const void* event, void* cookie)
{
    auto* holder = static_cast<std::shared_ptr<PendingAction>*>(cookie);
    std::shared_ptr<PendingAction> pending = std::move(*holder);
    delete holder;
    if (type != UPNP_CONTROL_ACTION_COMPLETE || !event)
        return 0;
    const auto* complete = static_cast<const UpnpActionComplete*>(event);
    std::string text;
    if (IXML_Document* result = UpnpActionComplete_get_ActionResult(complete)) {
        if (DOMString printed = ixmlPrintDocument(result)) {
            text = printed;
            ixmlFreeDOMString(printed);
        }
    }
    std::lock_guard<std::mutex> hold(pending->lock);
    pending->error = UpnpActionComplete_get_ErrCode(complete);
    pending->result = std::move(text);
    pending->done = true;
    pending->answered.notify_all();
    return 0;
}

// The address that forwardings point to: the one toward the default route,
// else the first address of the host name.
std::string localClientAddress(std::string* mask = nullptr)
{
    // Any address off the machine leads to the default route; no packet is sent.
    auto [address, netmask] = GetBestInterfaceAddress("192.0.2.1");
    if (address.empty()) {
        address = GetLocalHostAddress();
        netmask.clear();
    }
    if (mask)
        *mask = netmask.empty() ? "255.255.255.0" : netmask;
    return address;
}

} // namespace

std::string defaultGatewayAddress()
{
    uint32_t gateway = 0;
    const int err = kiv::platform::defaultGateway(gateway);
    if (err != 0) {
        logDebug(L"ERROR:Could not get the default gateway: err 0x%x", static_cast<unsigned>(err));
        return std::string();
    }
    char text[INET_ADDRSTRLEN] = {0};
    in_addr address{};
    address.s_addr = gateway;
    return ::inet_ntop(AF_INET, &address, text, sizeof text) ? text : std::string();
}

std::string macForAddress(const std::string& ip)
{
    in_addr address{};
    if (::inet_pton(AF_INET, ip.c_str(), &address) != 1)
        return std::string();
    std::vector<unsigned char> hardware;
    if (kiv::platform::arpHardwareAddress(address.s_addr, hardware) != 0 || hardware.size() != 6)
        return std::string();
    char text[18];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", hardware[0], hardware[1], hardware[2],
                  hardware[3], hardware[4], hardware[5]);
    return text;
}

RouterPortMapping& RouterPortMapping::instance()
{
    static RouterPortMapping mapping;
    return mapping;
}

std::string RouterPortMapping::hostName()
{
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

void RouterPortMapping::setClientHandle(int handle)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_client = handle;
    if (handle < 0) {
        m_known = false;
        m_gateway = GatewayService();
    }
}

bool RouterPortMapping::gatewayFound(const std::string& location)
{
    logInfoNarrow("UPnP Internet Gateway Device answered: %s", location.c_str());
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_known && m_gateway.location == location)
            return false;
    }
    IXML_Document* description = nullptr;
    if (UpnpDownloadXmlDoc(location.c_str(), &description) != UPNP_E_SUCCESS || !description) {
        logInfoNarrow("UPnP gateway description unreadable: %s", location.c_str());
        return false;
    }
    GatewayService service;
    const bool usable = findGatewayService(description, location, service);
    ixmlDocument_free(description);
    if (!usable) {
        logInfoNarrow("UPnP gateway without a WAN connection service ignored: %s", location.c_str());
        return false;
    }
    logInfoNarrow("UPnP Internet Gateway Device Found: %s %s", service.manufacturer.c_str(),
                  service.friendlyName.c_str());
    return offerGateway(service);
}

bool RouterPortMapping::offerGateway(const GatewayService& service)
{
    const std::string gateway = defaultGatewayAddress();
    std::lock_guard<std::mutex> hold(m_lock);
    // A device that is not our router cannot forward our ports; once one
    // router is known, only the default gateway replaces it.
    if ((!gateway.empty() && service.host != gateway) || (m_known && gateway.empty()))
        return false;
    m_gateway = service;
    m_known = true;
    logInfoNarrow("UPnP Service Added: %s, %s %s, IP: %s",
                  service.serviceType == kWanIp ? "WANIPConnection" : "WANPPPConnection",
                  service.manufacturer.c_str(), service.friendlyName.c_str(), service.host.c_str());
    markGatewaySearchDone();
    return true;
}

void RouterPortMapping::deviceRemoved(const std::string& udn)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_known || udn.empty() || m_gateway.udn != udn)
        return;
    logInfoNarrow("UPnP Device Removed: %s", m_gateway.friendlyName.c_str());
    m_known = false;
    m_gateway = GatewayService();
}

bool RouterPortMapping::hasGateway()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_known && m_client >= 0;
}

GatewayService RouterPortMapping::gateway()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_gateway;
}

bool RouterPortMapping::waitGatewaySearch()
{
    for (int waited = 0; waited < 2500 && !gatewaySearchDone(); waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    markGatewaySearchDone();
    return true;
}

int RouterPortMapping::sendAction(const GatewayService& service, const char* action, const char* const* arguments,
                                  int count, int waitMs, IXML_Document** response)
{
    bool registered = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        registered = m_client >= 0;
    }
    // The stack's present number: a move to another address registers the
    // control point again, perhaps under another one.
    const int client = registered ? UpnpStack::clientHandle() : -1;
    IXML_Document* request = nullptr;
    for (int i = 0; i + 1 < count * 2; i += 2)
        UpnpAddToAction(&request, action, service.serviceType.c_str(), arguments[i], arguments[i + 1]);
    if (!request)
        return UPNP_E_OUTOF_MEMORY;
    auto pending = std::make_shared<PendingAction>();
    auto* cookie = new std::shared_ptr<PendingAction>(pending);
    const int sent = UpnpSendActionAsync(client, service.controlUrl.c_str(), service.serviceType.c_str(), nullptr,
                                         request, &onActionComplete, cookie);
    ixmlDocument_free(request);
    if (sent != UPNP_E_SUCCESS) {
        delete cookie;
        return sent;
    }
    std::unique_lock<std::mutex> hold(pending->lock);
    if (!pending->answered.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return pending->done; }))
        return kTimedOut;
    if (response)
        *response = pending->result.empty() ? nullptr : ixmlParseBuffer(pending->result.c_str());
    return pending->error;
}

int32_t RouterPortMapping::queryPortMapping(uint16_t port, const char* protocol)
{
    if (!hasGateway())
        return kNoMapping;
    const GatewayService service = gateway();
    logInfoNarrow("UPnP GetSpecificPortMappingEntry for %s:%d", protocol, port);
    const std::string external = std::to_string(port);
    const char* arguments[] = {"NewRemoteHost", "", "NewExternalPort", external.c_str(), "NewProtocol", protocol};
    IXML_Document* answer = nullptr;
    const int error = sendAction(service, "GetSpecificPortMappingEntry", arguments, 3, queryWaitMs, &answer);
    if (error == kTimedOut)
        return kNoMapping; // no answer reads as no mapping
    const MappingEntry found = readMappingEntry(answer);
    if (answer)
        ixmlDocument_free(answer);
    // A fault (no such entry, or any other) describes no forwarding.
    const MappingState state = mappingStateOf(
        error, error == 0 && found.described ? found.description.c_str() : nullptr, found.internalPort, hostName());
    logInfoNarrow("UPnP Invoke Response: WANIPConnection/GetSpecificPortMappingEntry[ErrorCode:%d](%u,%s,%d,%s,%u)",
                  error, static_cast<unsigned>(found.internalPort), found.internalClient.c_str(), found.enabled,
                  found.description.c_str(), static_cast<unsigned>(found.leaseDuration));
    return state;
}

int32_t RouterPortMapping::addRouterPortMapping(uint16_t internalPort, uint16_t externalPort, const std::string& client,
                                                const char* protocol, int32_t number)
{
    if (!hasGateway())
        return kNoGateway;
    const GatewayService service = gateway();
    const std::string description = hostName() + "kiv" + std::to_string(number);
    logInfoNarrow("UPnP AddPortMapping %s %s:%d", protocol, client.c_str(), internalPort);
    const std::string external = std::to_string(externalPort);
    const std::string internal = std::to_string(internalPort);
    const char* arguments[] = {"NewRemoteHost",     "",
                               "NewExternalPort",   external.c_str(),
                               "NewProtocol",       protocol,
                               "NewInternalPort",   internal.c_str(),
                               "NewInternalClient", client.c_str(),
                               "NewEnabled",        "1",
                               "NewPortMappingDescription", description.c_str(),
                               "NewLeaseDuration",  "0"};
    const int error = sendAction(service, "AddPortMapping", arguments, 8, actionWaitMs, nullptr);
    if (error == kTimedOut)
        logWarn(L"UPnP AddPortMapping %s %d: the router did not answer in time", protocol, internalPort);
    else
        logInfoNarrow("UPnP Invoke Response: WANIPConnection/AddPortMapping[ErrorCode:%d]()", error);
    return error;
}

int32_t RouterPortMapping::deleteRouterPortMapping(uint16_t port, const char* protocol)
{
    if (!hasGateway())
        return 0;
    const GatewayService service = gateway();
    logInfoNarrow("UPnP DeletePortMapping %s %d", protocol, port);
    const std::string external = std::to_string(port);
    const char* arguments[] = {"NewRemoteHost", "", "NewExternalPort", external.c_str(), "NewProtocol", protocol};
    const int error = sendAction(service, "DeletePortMapping", arguments, 3, actionWaitMs, nullptr);
    if (error != kTimedOut)
        logInfoNarrow("UPnP Invoke Response: WANIPConnection/DeletePortMapping[ErrorCode:%d]()", error);
    return error;
}

void RouterPortMapping::clearWmfMappings(uint16_t from, uint16_t to, const char* protocol)
{
    if (!hasGateway())
        return;
    for (uint32_t port = from; port <= to; ++port) {
        if (queryPortMapping(static_cast<uint16_t>(port), protocol) != kWmfMapping)
            return;
        const auto started = std::chrono::steady_clock::now();
        const int error = deleteRouterPortMapping(static_cast<uint16_t>(port), protocol);
        // A slow router is not walked any further.
        if (error == kTimedOut || std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(500))
            return;
    }
}

bool RouterPortMapping::mapDirectPorts(uint16_t http, uint16_t rtsp, uint16_t udp)
{
    const std::string client = localClientAddress();
    if (!hasGateway())
        return true;
    if (addRouterPortMapping(http, http, client, "TCP", 1) != 0)
        return false;
    m_httpMapped = true;
    if (rtsp != http) {
        if (addRouterPortMapping(rtsp, rtsp, client, "TCP", 2) != 0)
            return false;
        m_rtspMapped = true;
    }
    if (addRouterPortMapping(udp, udp, client, "UDP", 3) != 0)
        return false;
    m_udpMapped = true;
    return true;
}

bool RouterPortMapping::unmapDirectPorts(uint16_t http, uint16_t rtsp, uint16_t udp)
{
    if (m_httpMapped.exchange(false))
        deleteRouterPortMapping(http, "TCP");
    if (m_rtspMapped.exchange(false) && rtsp != http)
        deleteRouterPortMapping(rtsp, "TCP");
    if (m_udpMapped.exchange(false))
        deleteRouterPortMapping(udp, "UDP");
    return true;
}

bool RouterPortMapping::mapWakeOnLan()
{
    if (!isUPnPEnabled())
        return true;
    const uint16_t port = 7;
    if (addRouterPortMapping(port, port, "255.255.255.255", "UDP", 4) == 0) {
        logDebug(L"UPnP for Wake-On-Lan worked for UDP 255.255.255.255:%d", port);
        return true;
    }
    std::string mask;
    const std::string address = localClientAddress(&mask);
    in_addr local{}, netmask{};
    if (::inet_pton(AF_INET, address.c_str(), &local) != 1 || ::inet_pton(AF_INET, mask.c_str(), &netmask) != 1) {
        logWarn(L"UPnP for Wake-On-LAN netip not resolved");
        return false;
    }
    in_addr broadcast{};
    broadcast.s_addr = local.s_addr | ~netmask.s_addr;
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &broadcast, text, sizeof text);
    if (addRouterPortMapping(port, port, text, "UDP", 4) == 0) {
        logDebug(L"UPnP for Wake-On-LAN worked for UDP %.16s:%d", text, port);
        return true;
    }
    if (addRouterPortMapping(port, port, address, "UDP", 4) == 0)
        return true;
    logDebug(L"All UPnP_AddPortMapping for Wake-On-LAN failed");
    return false;
}

bool RouterPortMapping::unmapWakeOnLan()
{
    logDebug(L"Remove Wake-On-Lan UPnP port mapping");
    return !isUPnPEnabled() || deleteRouterPortMapping(7, "UDP") == 0;
}

} // namespace kiv::streamerproxy
