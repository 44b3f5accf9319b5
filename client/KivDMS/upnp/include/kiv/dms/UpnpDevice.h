#pragma once
// The MediaServer:1 root device: publishes its icons, its services' folders
// and its description document on the web server, registers with libupnp by
// the document's URL, advertises, and routes each action and subscription
// request to the service of its serviceId.

#include "kiv/dms/UpnpService.h"
#include "kiv/dms/UpnpWebServer.h"

#include <upnp/upnp.h>

#include <boost/shared_ptr.hpp>

#include <list>
#include <map>
#include <string>

class UpnpDevice {
public:
    using ServicePtr = boost::shared_ptr<UpnpService>;

    /// Registered and advertised on return; std::runtime_error otherwise.
    UpnpDevice(const std::string& friendlyName, boost::shared_ptr<UpnpWebServer> webServer,
               const std::list<ServicePtr>& services);
    virtual ~UpnpDevice();
    UpnpDevice(const UpnpDevice&) = delete;
    UpnpDevice& operator=(const UpnpDevice&) = delete;

    /// libupnp's device callback; the cookie is the device.
    static int upnpCallback(Upnp_EventType type, const void* event, void* cookie);
    int onUpnpEvent(Upnp_EventType type, const void* event);

    /// The stored identity value when it is 36 characters long; else a new
    /// one, written back (a failed write leaves it for this run only).
    static std::string loadOrCreateUdn();
    static std::string loadOrCreateSerialNumber();

    /// The description document as published under "/".
    std::string getDescription() const { return m_description; }

private:
    void onSubscriptionRequest(const UpnpSubscriptionRequest* request);
    /// UpnpNotify of the variables to every subscriber of the service.
    void notify(const std::string& serviceId, const std::map<std::string, std::string>& variables);
    /// Waits for the device's callbacks under way; later ones are dropped.
    void forget();

    UpnpDevice_Handle m_handle{0};
    boost::shared_ptr<UpnpWebServer> m_webServer;
    std::map<std::string, ServicePtr> m_services; // by serviceId; fixed before registration
    std::string m_description;
    std::string m_udn; // "uuid:..." as the description names the device
};
