#include "kiv/upnp/UpnpListenAddress.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/vek/NetAddress.h"

std::string upnpListenAddress()
{
    std::wstring setting;
    if (readRegistryString(L"Software\\Dorvane\\Kiv\\Config", L"upnp.listenAddress", setting) && !setting.empty())
        return wideToUtf8(setting);
    // Any address off the machine leads to the default route; no packet is sent.
    return GetBestInterfaceAddress("192.0.2.1").first;
}
