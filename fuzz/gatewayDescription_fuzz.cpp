// libFuzzer target: what a device on the network claims to be. The first
// byte chooses the reader: odd reads the input as a gateway's device
// description, even as an answer to GetSpecificPortMappingEntry. A service
// that is found must carry an absolute control URL with a host.

#include "kiv/streamerproxy/GatewayDescription.h"

#include <upnp/ixml.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    IXML_Document* document = ixmlParseBuffer(text.c_str());
    if (!document)
        return 0;
    using namespace kiv::streamerproxy;
    if (data[0] % 2) {
        GatewayService service;
        if (findGatewayService(document, "http://192.168.1.1:5000/rootDesc.xml", service) &&
            (service.host.empty() || service.controlUrl.find("://") == std::string::npos))
            std::abort();
    } else {
        const MappingEntry entry = readMappingEntry(document);
        const int state = mappingStateOf(0, entry.described ? entry.description.c_str() : nullptr, entry.internalPort,
                                         "MYPC");
        if (state < kNoMapping || state > kWmfMapping)
            std::abort();
    }
    ixmlDocument_free(document);
    return 0;
}
