#pragma once
// What the home router says, read without trusting it: the WAN connection
// service in its device description, and the forwarding that an answer to
// GetSpecificPortMappingEntry describes.

#include <cstdint>
#include <string>

struct _IXML_Document;

namespace kiv::streamerproxy {

/// The WAN connection service that the mappings go to.
struct GatewayService {
    std::string serviceType;  ///< the full service type URN
    std::string controlUrl;   ///< absolute
    std::string udn;          ///< the root device's UDN
    std::string location;     ///< where the description was read
    std::string host;         ///< host part of the control URL
    std::string friendlyName;
    std::string manufacturer;
};

/// What a forwarding of a port is.
enum MappingState : int32_t {
    kNoMapping = 0,      ///< none (or no answer)
    kOwnMapping = 1,     ///< this PC's, or not decidable
    kOtherComputer = 2,  ///< made for another computer
    kWmfMapping = 3,     ///< left by the Windows Media Format SDK
};

/// The state of an answer to GetSpecificPortMappingEntry: description null
/// when the answer carried none.
MappingState mappingStateOf(int error, const char* description, uint16_t internalPort, const std::string& hostName);

/// Finds the WAN connection service in a device description read from
/// location: the first device of the tree (depth first) that offers
/// WANIPConnection:1 or, failing that, WANPPPConnection:1. False when no
/// device offers either or the description lacks what a request needs.
bool findGatewayService(_IXML_Document* description, const std::string& location, GatewayService& service);

/// The host of a URL: the text after "://" up to ":" or "/"; empty when none.
std::string urlHost(const std::string& url);

/// The forwarding in an answer to GetSpecificPortMappingEntry; fields that
/// the answer lacks stay empty.
struct MappingEntry {
    bool described{false}; ///< the answer carries a description
    std::string description;
    uint16_t internalPort{0};
    std::string internalClient;
    int enabled{0};
    uint32_t leaseDuration{0};
};
MappingEntry readMappingEntry(_IXML_Document* answer);

} // namespace kiv::streamerproxy
