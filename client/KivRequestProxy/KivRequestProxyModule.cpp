#include "kiv/requestproxy/KivRequestProxyModule.h"

#include "kiv/requestproxy/KivRequestProxySatellite.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"

namespace {
const wchar_t kConfigKey[] = L"Software\\Dorvane\\Kiv\\Config";
} // namespace

KivRequestProxyModule::KivRequestProxyModule() : KivModuleBase(L"KivRequestProxy") {}

KivRequestProxyModule::~KivRequestProxyModule() { stop(); }

std::wstring KivRequestProxyModule::directoryHost()
{
    std::wstring host;
    if (registryGetString(kConfigKey, L"vekDirectory.host", host) && !host.empty())
        return host;
    // Not "localhost": it may resolve to ::1 while the directory is on IPv4.
    if (registryGetString(kConfigKey, L"vek.listenAddress", host) && !host.empty())
        return host;
    return L"127.0.0.1";
}

bool KivRequestProxyModule::start(const std::wstring&)
{
    logInfo(L"Starting");
    m_satellite = std::make_unique<KivRequestProxySatellite>();
    const std::wstring host = directoryHost();
    logInfo(L"Connecting to %ls", host.c_str());
    const LONG code = m_satellite->Connect(host.c_str(), KivRequestProxySatellite::kName);
    logDebug(L"Register returned %d", static_cast<int>(code));
    logInfo(L"Register returned 0x%x", static_cast<unsigned>(code));
    return code == 0;
}

void KivRequestProxyModule::stop() { m_satellite.reset(); }
