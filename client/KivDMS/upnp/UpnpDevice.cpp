/*
 * Publishes a media server on the network through libupnp and passes the stack's events to its
 * services. The constructor first puts the services' handlers, the icons and the description into
 * the web server, then registers and advertises the device, and last gives the services a way to
 * send events. Incoming calls arrive at a static callback, which looks the device up in a
 * process-wide table before touching it and routes by service id. Destruction undoes this in
 * reverse and waits on the same table until the calls under way have returned.
 */
#include "kiv/dms/UpnpDevice.h"

#include "kiv/dms/UpnpAdapter.h"
#include "kiv/dms/UpnpWebFile.h"
#include "kiv/dms/UpnpWebMemory.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/foundation/XmlText.h"
#include "kiv/upnp/UpnpStack.h"

#include <boost/make_shared.hpp>
#include <boost/random/mersenne_twister.hpp>

#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

const wchar_t kDmsKey[] = L"SOFTWARE\\Dorvane\\Kiv\\DMS";
const wchar_t kConfigKey[] = L"Software\\Dorvane\\Kiv\\Config";
const char kDefaultMakerUrl[] = "https://www.kiv.example/";
const char kDefaultCompliesWithUrl[] = "https://www.dlna.org/";

/// The module's generator of identity values, seeded once from the
/// system's entropy source, so that installations started in the same second
/// draw different identifiers.
std::string drawIdentity()
{
    // The generator has no locking of its own, and two devices may draw at once; the lock covers
    // all six draws.
    static std::mutex lock;
    static boost::random::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> hold(lock);
    uint32_t d[6];
    for (uint32_t& value : d)
        value = static_cast<uint32_t>(generator());
    char text[40];
    // The outer values give 8 digits each and the four masked ones 4 each: 32 digits and 4 dashes
    // make 36 characters, the length loadOrCreate accepts. With the terminator that fits the 40
    // bytes.
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%04x%08x", d[5], d[4] & 0xFFFF, d[3] & 0xFFFF,
                  d[2] & 0xFFFF, d[1] & 0xFFFF, d[0]);
    return text;
}

// Gives the same value on every start for as long as the registry keeps it, so players recognise
// the device again. A stored value whose length is not 36 counts as missing and is replaced. A
// failed write is only logged, and the new value is still used.
std::string loadOrCreate(const wchar_t* name)
{
    std::wstring stored;
    if (readRegistryString(kDmsKey, name, stored) && stored.size() == 36)
        return wideToUtf8(stored);
    const std::string made = drawIdentity();
    if (!CRegistry::getInstance()->setString(kDmsKey, name, utf8ToWide(made)))
        logWarn(L"Cannot store the UPnP %ls; it holds for this run only", name);
    return made;
}

// A setting that is present but empty counts as missing and gives the fallback.
std::string setting(const wchar_t* name, const char* fallback)
{
    std::wstring value;
    if (readRegistryString(kConfigKey, name, value) && !value.empty())
        return wideToUtf8(value);
    return fallback;
}

/// Text for an element's content: the settings and the friendly name (the
/// machine's name among them) may hold any character, and a player refuses
/// the whole description for one that XML does not allow.
std::string escapeXml(const std::string& text)
{
    std::string out;
    kiv::foundation::appendXmlEscaped(out, text.data(), text.size());
    return out;
}

// libupnp does not wait for callbacks still running when a device is
// unregistered: the devices that may be called, and how many calls each has
// under way, so that destruction waits for them and later calls are dropped.
std::mutex g_liveLock;
std::condition_variable g_callsDone;
std::map<const UpnpDevice*, int> g_liveDevices;

// The URLs are relative and resolve against the description's own address at the root: a service
// named X gets /X/scpd.xml, /X/control and /X/event. These must match the folders that the
// constructor adds for it.
std::string serviceElement(const UpnpService& service)
{
    const std::string name = service.getName();
    return "<service><serviceType>" + escapeXml(service.getServiceType()) + "</serviceType><serviceId>"
        + escapeXml(service.getServiceId()) + "</serviceId><SCPDURL>" + name + "/scpd.xml</SCPDURL><controlURL>"
        + name + "/control</controlURL><eventSubURL>" + name + "/event</eventSubURL></service>";
}

// The /0/0/ in the URL is the virtual folder that the constructor adds for files; change both
// together. The size and depth are fixed, so they apply to each icon passed in.
std::string iconElement(const char* mimetype, const char* file)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "<icon><mimetype>%s</mimetype><width>%d</width><height>%d</height><depth>%d</depth>"
                  "<url>/0/0/%s</url></icon>",
                  mimetype, 120, 120, 32, file);
    return text;
}

} // namespace

// Returns only with a registered and advertised device; otherwise throws std::runtime_error. The
// destructor does not run for a constructor that throws, so each failure path below takes back the
// registration and the table entry itself.
UpnpDevice::UpnpDevice(const std::string& friendlyName, boost::shared_ptr<UpnpWebServer> webServer,
                       const std::list<ServicePtr>& services)
    : m_webServer(std::move(webServer))
{
    m_webServer->addVirtualFolder("/0/0/", boost::make_shared<UpnpWebFile>());

    std::string serviceList;
    for (const ServicePtr& service : services) {
        // Keyed by service id because that is what action and subscription requests carry. The map
        // is filled before registration and not changed afterwards, so callbacks read it without a
        // lock.
        m_services[service->getServiceId()] = service;
        const std::string base = "/" + service->getName();
        m_webServer->addVirtualFolder(base + "/scpd.xml", service->getScpdHandler());
        m_webServer->addVirtualFolder(base + "/control", service->getControlHandler());
        m_webServer->addVirtualFolder(base + "/event", service->getEventHandler());
        serviceList += serviceElement(*service);
    }
    const std::string iconList = iconElement("image/png", "kivLogo_120.png") + iconElement("image/jpeg", "kivLogo_120.jpg");

    // The registry holds the bare 36 characters; the prefix is added here, and notify sends the
    // same full form that the description shows.
    m_udn = "uuid:" + loadOrCreateUdn();
    const std::string serialNumber = loadOrCreateSerialNumber();
    const std::string makerUrl = escapeXml(setting(L"dms.manufacturerURL", kDefaultMakerUrl));
    const std::string compliesWithUrl = escapeXml(setting(L"dms.compliesWithURL", kDefaultCompliesWithUrl));

    m_description = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>")
        + "<root xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\" xmlns=\"urn:schemas-upnp-org:device-1-0\">"
        + "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
        + "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
        + "<dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMS-1.50</dlna:X_DLNADOC>"
        + "<friendlyName>" + escapeXml(friendlyName) + "</friendlyName>"
        + "<manufacturer>Dorvane, Inc</manufacturer>"
        + "<manufacturerURL>" + makerUrl + " complies with " + compliesWithUrl + "</manufacturerURL>"
        + "<modelDescription>UPnP/AV 1.0 Compliant Media Server</modelDescription>"
        + "<modelName>Windows Media Connect Compatible (Kiv DMS)</modelName>"
        + "<modelNumber>109</modelNumber>"
        + "<modelURL>" + makerUrl + "</modelURL>"
        + "<UPC/>"
        + "<serialNumber>" + serialNumber + "</serialNumber>"
        + "<UDN>" + escapeXml(m_udn) + "</UDN>"
        + "<serviceList>" + serviceList + "</serviceList>"
        + "<iconList>" + iconList + "</iconList>"
        + "</device></root>";
    // Served before the registration below, which is given only the URL: the document, and the
    // service folders it names, must already be there.
    m_webServer->addVirtualFolder("/", boost::make_shared<UpnpWebMemory>("text/xml; charset=\"UTF-8\"", m_description));

    const std::string url = UpnpWebServer::getBaseUrl() + "/";
    logDebug(L"UPnP device url: %s", url.c_str());

    {
        std::lock_guard<std::mutex> hold(g_liveLock);
        // Entered before registering, because a callback may arrive before that call returns and
        // would be dropped as one for a device that is gone.
        g_liveDevices[this] = 0;
    }
    int rc = UpnpStack::registerRootDevice(url, &UpnpDevice::upnpCallback, this, &m_handle);
    if (rc != UPNP_E_SUCCESS) {
        m_handle = 0;
        forget();
        const std::string text = "Failed to register UPnP device: " + UpnpStack::describe(rc);
        logError(L"%s", text.c_str());
        throw std::runtime_error(text);
    }
    // The second argument is the announcement's lifetime in seconds.
    rc = UpnpSendAdvertisement(m_handle, 120);
    if (rc != UPNP_E_SUCCESS) {
        const std::string text = "Failed to send UPnP advertisement: " + UpnpStack::describe(rc);
        logError(L"%s", text.c_str());
        // Unregister before forget, so that no new calls start while it waits for the running
        // ones.
        UpnpStack::unregisterRootDevice(m_handle);
        m_handle = 0;
        forget();
        throw std::runtime_error(text);
    }
    // Last, because notify needs a valid handle and UDN, and so that a failed construction leaves
    // no service holding a pointer to this object.
    for (const auto& entry : m_services) {
        const std::string serviceId = entry.first;
        entry.second->setPublisher(
            [this, serviceId](const std::map<std::string, std::string>& variables) { notify(serviceId, variables); });
    }
}

// The services are shared and may outlive the device, so their publishers, which capture this, are
// cleared first. The members must stay intact until forget returns, as a callback may still be
// using them.
UpnpDevice::~UpnpDevice()
{
    // First, so that no event is under way once the handle goes.
    for (const auto& entry : m_services) entry.second->setPublisher(nullptr);
    if (m_handle != 0) {
        const int rc = UpnpStack::unregisterRootDevice(m_handle);
        if (rc != UPNP_E_SUCCESS)
            logWarn(L"Failed to unregister UPnP device: %s", UpnpStack::describe(rc).c_str());
        m_handle = 0;
    }
    forget();
}

// Waits until no callback runs in this device, then removes it from the table. The check and the
// removal happen under one lock, so a later call either was counted and waited for or finds no
// entry. It must not be called from within one of the device's own callbacks, which would wait for
// itself.
void UpnpDevice::forget()
{
    std::unique_lock<std::mutex> hold(g_liveLock);
    g_callsDone.wait(hold, [this] {
        const auto found = g_liveDevices.find(this);
        return found == g_liveDevices.end() || found->second == 0;
    });
    g_liveDevices.erase(this);
}

// The cookie is only compared as an address until the table confirms it, since the object may be
// gone. The raised count then keeps the device alive while the event is handled outside the lock,
// so that several calls can run at once and forget can still enter its wait.
int UpnpDevice::upnpCallback(Upnp_EventType type, const void* event, void* cookie)
{
    auto* device = static_cast<UpnpDevice*>(cookie);
    {
        std::lock_guard<std::mutex> hold(g_liveLock);
        const auto found = g_liveDevices.find(device);
        if (found == g_liveDevices.end())
            return 0; // a late call for a device that is gone
        ++found->second;
    }
    device->onUpnpEvent(type, event);
    {
        std::lock_guard<std::mutex> hold(g_liveLock);
        // The entry is still there, since forget does not erase it while the count is above zero.
        --g_liveDevices[device];
    }
    // The condition is shared by all devices, so every waiter is woken and checks its own count.
    // It is a global, so using it is valid even if the device has just been destroyed.
    g_callsDone.notify_all();
    return 0;
}

int UpnpDevice::onUpnpEvent(Upnp_EventType type, const void* event)
{
    switch (type) {
    case UPNP_CONTROL_ACTION_REQUEST: {
        // libupnp passes the event as const, but the answer is written back into this same
        // request.
        auto* request = static_cast<UpnpActionRequest*>(const_cast<void*>(event));
        const auto found = m_services.find(upnpadapter::serviceId(request));
        if (found == m_services.end()) {
            logDebug(L"No service for UPnP Action event \"%s\" (service id: \"%s\")",
                     upnpadapter::actionName(request).c_str(), upnpadapter::serviceId(request).c_str());
            break;
        }
        found->second->onActionRequest(request);
        break;
    }
    case UPNP_EVENT_SUBSCRIPTION_REQUEST:
        onSubscriptionRequest(static_cast<const UpnpSubscriptionRequest*>(event));
        break;
    default:
        logDebug(L"Unknown UPnP event %d", static_cast<int>(type));
        break;
    }
    return 0;
}

// An unknown service or a refusal by the service returns without accepting. Otherwise the
// subscriber gets the current value of each evented variable as its first event.
void UpnpDevice::onSubscriptionRequest(const UpnpSubscriptionRequest* request)
{
    const std::string serviceId = upnpadapter::serviceId(request);
    const std::string udn = upnpadapter::udn(request);
    const std::string sid = upnpadapter::sid(request);
    logDebug(L"Received subscription for '%s' from '%s' (sid %s)", serviceId.c_str(), udn.c_str(), sid.c_str());
    const auto found = m_services.find(serviceId);
    if (found == m_services.end()) {
        logDebug(L"No service for UPnP Subscription request (service id: \"%s\")", serviceId.c_str());
        return;
    }
    if (!found->second->acceptSubscription(request))
        return;
    const std::map<std::string, std::string> variables = found->second->getEventedVariables();
    // libupnp wants arrays even for no variable.
    std::vector<const char*> names, values;
    for (const auto& variable : variables) {
        names.push_back(variable.first.c_str());
        values.push_back(variable.second.c_str());
    }
    // Counted before the null entries are added: two variables give arrays of three and a count of
    // 2, none gives arrays of one and a count of 0. The pointers refer into the local map, which
    // lasts until the call is done.
    const int count = static_cast<int>(names.size());
    names.push_back(nullptr);
    values.push_back(nullptr);
    UpnpAcceptSubscription(m_handle, udn.c_str(), serviceId.c_str(), names.data(), values.data(), count, sid.c_str());
}

// Runs on the thread of the service that publishes. The arrays point into the caller's map, which
// must stay unchanged during the call. A failed send is logged and not repeated.
void UpnpDevice::notify(const std::string& serviceId, const std::map<std::string, std::string>& variables)
{
    std::vector<const char*> names, values;
    for (const auto& variable : variables) {
        names.push_back(variable.first.c_str());
        values.push_back(variable.second.c_str());
    }
    const int rc = UpnpNotify(m_handle, m_udn.c_str(), serviceId.c_str(), names.data(), values.data(),
                              static_cast<int>(names.size()));
    if (rc != UPNP_E_SUCCESS)
        logWarn(L"Failed to send UPnP event of %s: %s", serviceId.c_str(), UpnpStack::describe(rc).c_str());
}

std::string UpnpDevice::loadOrCreateUdn()
{
    return loadOrCreate(L"UDN");
}

std::string UpnpDevice::loadOrCreateSerialNumber()
{
    return loadOrCreate(L"SerialNum");
}
