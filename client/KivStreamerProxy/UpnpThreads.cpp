/*
 * Runs two UPnP control points, one looking for internet gateways and one for media renderers.
 * Each main function blocks in runControlPoint until its stop function signals, while the stack's
 * callbacks hand gateways to RouterPortMapping and collect renderers in a list. The search-stop
 * functions run beside them and wait for the search time to pass. What was found is shared under
 * g_foundLock; stop event and search flag belong to each control point. After a stop,
 * resetControlPoints has to clear the events before a main function can wait again.
 */
#include "kiv/streamerproxy/UpnpThreads.h"

#include "kiv/streamerproxy/RouterPortMapping.h"
#include "kiv/streamerproxy/StreamProxyManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/platform/Text.h"
#include "kiv/upnp/UpnpListenAddress.h"
#include "kiv/upnp/UpnpStack.h"

#include <upnp/ixml.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace kiv::streamerproxy {

namespace {

const char kGatewayType[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
const char kRendererType[] = "urn:schemas-upnp-org:device:MediaRenderer:1";

// One control point: a search target, a stop event and a search-done flag.
struct ControlPoint {
    const char* target;
    PCondMutex stopped{false};
    std::atomic<bool> searchDone{false};
};

// Both live as long as the process, since their addresses are given to the stack as cookies and
// tell the callback which search an event belongs to.
ControlPoint g_gateway{kGatewayType};
ControlPoint g_av{kRendererType};

std::mutex g_foundLock;
std::string g_gatewayLocation;
std::vector<MediaRenderer> g_renderers;
std::vector<std::string> g_rendererLocations;

// Gives the text of the first element with this tag, or an empty string if the element is missing
// or has no content. The text is copied, so it outlives the document.
std::string firstText(IXML_Document* document, const char* tag)
{
    std::string text;
    IXML_NodeList* nodes = ixmlDocument_getElementsByTagName(document, tag);
    if (IXML_Node* node = nodes ? ixmlNodeList_item(nodes, 0) : nullptr)
        if (IXML_Node* child = ixmlNode_getFirstChild(node))
            if (const char* value = ixmlNode_getNodeValue(child))
                text = value;
    if (nodes)
        ixmlNodeList_free(nodes);
    return text;
}

void rendererFound(const std::string& location)
{
    {
        std::lock_guard<std::mutex> lock(g_foundLock);
        for (const auto& known : g_rendererLocations)
            if (known == location)
                return;
        // Noted before the download, so that repeated answers from the same device do not fetch
        // its description again. If the download fails the location stays noted until upnpAvMain
        // clears the list.
        g_rendererLocations.push_back(location);
    }
    IXML_Document* description = nullptr;
    // The lock is not held here: a slow device must not block mediaRenderers or other answers.
    if (UpnpDownloadXmlDoc(location.c_str(), &description) != UPNP_E_SUCCESS || !description)
        return;
    MediaRenderer renderer{firstText(description, "friendlyName"), firstText(description, "manufacturer"),
                           firstText(description, "modelName")};
    ixmlDocument_free(description);
    logInfoNarrow("UPnP A/V MediaRenderer Found: %s", renderer.friendlyName.c_str());
    std::lock_guard<std::mutex> lock(g_foundLock);
    g_renderers.push_back(renderer);
}

// Every client event of the process's control-point handle reaches every
// listener: each one keeps only the answers of its own search target.
int onClientEvent(Upnp_EventType type, const void* event, void* cookie)
{
    auto* point = static_cast<ControlPoint*>(cookie);
    const auto* discovery = static_cast<const UpnpDiscovery*>(event);
    // A departing gateway is matched by its device id alone, so this comes before the tests for
    // type and location. The renderer list ignores departures.
    if (type == UPNP_DISCOVERY_ADVERTISEMENT_BYEBYE && point == &g_gateway) {
        if (const char* udn = UpnpString_get_String(UpnpDiscovery_get_DeviceID(discovery)))
            RouterPortMapping::instance().deviceRemoved(udn);
        return 0;
    }
    if (type != UPNP_DISCOVERY_SEARCH_RESULT && type != UPNP_DISCOVERY_ADVERTISEMENT_ALIVE)
        return 0;
    const char* deviceType = UpnpString_get_String(UpnpDiscovery_get_DeviceType(discovery));
    const char* location = UpnpString_get_String(UpnpDiscovery_get_Location(discovery));
    if (!deviceType || !location || std::strcmp(deviceType, point->target) != 0)
        return 0;
    if (point == &g_av) {
        rendererFound(location);
    } else if (RouterPortMapping::instance().gatewayFound(location)) {
        std::lock_guard<std::mutex> lock(g_foundLock);
        g_gatewayLocation = location;
    }
    return 0;
}

// Starts the stack, searches, and waits until the control point is stopped.
int runControlPoint(ControlPoint& point)
{
    point.searchDone = false;
    const int acquired = UpnpStack::acquire(upnpListenAddress(), 0);
    if (acquired != UPNP_E_SUCCESS) {
        logInfoNarrow("UPnP could not start: %s", UpnpStack::describe(acquired).c_str());
        // Without a stack no answer can come, so the flag spares endSearchInTime the full waiting
        // time. Nothing was acquired, so nothing is released either.
        point.searchDone = true;
        return 1;
    }
    UpnpClient_Handle handle = -1;
    const int listening = UpnpStack::addClientListener(&onClientEvent, &point, &handle);
    if (listening == UPNP_E_SUCCESS) {
        if (&point == &g_gateway)
            RouterPortMapping::instance().setClientHandle(handle);
        const int searched = UpnpStack::search(handle, kUpnpSearchMs / 1000, point.target, &point);
        // A failed search is only logged and the control point stays up, as devices that announce
        // themselves are still handled by onClientEvent.
        if (searched != UPNP_E_SUCCESS)
            logInfoNarrow("UPnP search for %s failed: %s", point.target, UpnpStack::describe(searched).c_str());
        // Blocks the calling thread for the control point's whole life; the callbacks do the work
        // in the meantime.
        point.stopped.wait();
        // The handle is withdrawn from the port mapping before the listener is removed, so that
        // the mapping does not go on using a handle whose listener has gone.
        if (&point == &g_gateway)
            RouterPortMapping::instance().setClientHandle(-1);
        UpnpStack::removeClientListener(&onClientEvent, &point);
    } else {
        logInfoNarrow("UPnP control point failed: %s", UpnpStack::describe(listening).c_str());
    }
    UpnpStack::release();
    return 0;
}

// Waits in 20 ms steps until the search is done or its time is up.
void endSearchInTime(ControlPoint& point)
{
    // A stop request ends the wait as well, so shutting down takes at most about one step more.
    // The flag is set afterwards in every case, also when the time simply ran out.
    for (int waited = 0; waited < kUpnpSearchMs && !point.searchDone && !point.stopped.isSet(); waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    point.searchDone = true;
}

} // namespace

bool isUPnPEnabled()
{
    DWORD value = 0;
    // A missing value counts as switched off, and so does any number other than 1.
    return readRegistryDWORD(kVekClientKey, L"UPnP", value) && value == 1;
}

int upnpGatewayMain(int32_t)
{
    g_gateway.searchDone = false;
    {
        std::lock_guard<std::mutex> lock(g_foundLock);
        g_gatewayLocation.clear();
    }
    return runControlPoint(g_gateway);
}

int upnpGatewaySearchStop(int32_t)
{
    endSearchInTime(g_gateway);
    // Comes after the wait, because gateways are reported to the port mapping while the search is
    // on.
    RouterPortMapping::instance().clearWmfMappings(4096, 4196, "TCP");
    return 0;
}

int upnpAvMain(int32_t)
{
    {
        std::lock_guard<std::mutex> lock(g_foundLock);
        // Both lists are cleared together: if the locations stayed, renderers known from an
        // earlier run would be skipped and never listed again.
        g_renderers.clear();
        g_rendererLocations.clear();
    }
    return runControlPoint(g_av);
}

int upnpAvSearchStop(int32_t)
{
    endSearchInTime(g_av);
    return 0;
}

void stopGatewayControlPoint()
{
    // The signal releases runControlPoint from its wait, and the flag ends a search wait that is
    // still running.
    g_gateway.stopped.signal();
    g_gateway.searchDone = true;
}

void stopAvControlPoint()
{
    g_av.stopped.signal();
    g_av.searchDone = true;
}

void markGatewaySearchDone() { g_gateway.searchDone = true; }

// To be called between a stop and the next start: runControlPoint does not clear the event itself
// and would return from its wait at once.
void resetControlPoints()
{
    g_gateway.stopped.reset();
    g_av.stopped.reset();
}
bool gatewaySearchDone() { return g_gateway.searchDone; }

bool removePortMappings(uint16_t httpPort, uint16_t rtspPort, uint16_t udpPort)
{
    return RouterPortMapping::instance().unmapDirectPorts(httpPort, rtspPort, udpPort);
}

std::vector<MediaRenderer> mediaRenderers()
{
    std::lock_guard<std::mutex> lock(g_foundLock);
    // Returns a copy made under the lock, so the caller can walk through it while new renderers
    // are added.
    return g_renderers;
}

// Takes UTF-8 text and cuts the line at 1023 bytes. The finished line is passed on as an argument,
// not as a format, so percent signs in a device's name are not interpreted a second time.
void logInfoNarrow(const char* format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    logInfo(L"%ls", kiv::platform::utf8ToWide(line).c_str());
}

} // namespace kiv::streamerproxy
