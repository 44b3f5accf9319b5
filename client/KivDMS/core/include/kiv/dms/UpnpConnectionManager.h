#pragma once
// The ConnectionManager:1 service of the media server. The server keeps no
// connections of its own: it lists the formats it can send, the one
// implicit connection 0, and that connection's fixed information.

#include "kiv/dms/UpnpService.h"

#include <string>

class UpnpConnectionManager : public UpnpService {
public:
    static constexpr const char* kServiceType = "urn:schemas-upnp-org:service:ConnectionManager:1";
    static constexpr const char* kServiceId = "urn:upnp-org:serviceId:ConnectionManager";

    /// Binds GetProtocolInfo, GetCurrentConnectionIDs and GetCurrentConnectionInfo.
    UpnpConnectionManager();

    void getProtocolInfo(UpnpActionRequest* request);
    void getCurrentConnectionIds(UpnpActionRequest* request);
    void getCurrentConnectionInfo(UpnpActionRequest* request);

    /// Every subscription is taken, and answered with its initial event:
    /// one taken and left silent would be a failure answered as success.
    bool acceptSubscription(const UpnpSubscriptionRequest* request) override;
    /// The three evented variables as the actions answer them; they never
    /// change, so no later event follows.
    std::map<std::string, std::string> getEventedVariables() override;

    /// The distinct protocolInfo texts of the DLNA format table, joined by ",".
    static std::string sourceProtocolInfo();
    /// The service description, as served.
    static std::string description();
};
