/*
 * Keeps one bus satellite for as long as the module runs: start creates it and registers it with
 * the directory host, and stop destroys it, whose destructor disconnects it and ends its zip
 * builds.
 */
#include "kiv/requestproxy/KivRequestProxyModule.h"

#include "kiv/requestproxy/KivRequestProxySatellite.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ListenAddress.h"

KivRequestProxyModule::KivRequestProxyModule() : KivModuleBase(L"KivRequestProxy") {}

KivRequestProxyModule::~KivRequestProxyModule() { stop(); }

std::wstring KivRequestProxyModule::directoryHost()
{
    return kiv::foundation::directoryHost();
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
    // After a failed registration the satellite object stays until stop or another start replaces
    // it.
    return code == 0;
}

void KivRequestProxyModule::stop() { m_satellite.reset(); }
