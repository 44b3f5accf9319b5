#include "kiv/controlpanel/ControlPanelVekCtl.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/vek/VUtil.h"

#include <chrono>
#include <thread>

ControlPanelVekCtl::ControlPanelVekCtl() = default;

ControlPanelVekCtl::~ControlPanelVekCtl()
{
    // No request may reach a half-destroyed satellite.
    if (isConnected())
        Disconnect();
}

std::wstring ControlPanelVekCtl::directoryAddress()
{
    std::wstring address;
    if (CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv\\Config", L"vek.listenAddress", address) &&
        !address.empty())
        return address;
    return L"127.0.0.1";
}

int ControlPanelVekCtl::connectWithRetry(const std::wstring& name)
{
    const std::wstring address = directoryAddress();
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kAttemptPauseMs));
        if (Connect(address.c_str(), name.c_str()) == 0)
            return 0;
    }
    logFatal(L"'%ls' cannot register to Vek", name.c_str());
    return -1;
}

void ControlPanelVekCtl::DeclareServices()
{
    AddService(L"IsReady", L"",
               new VekSatelliteDelegateMember<ControlPanelVekCtl>(this, &ControlPanelVekCtl::vekServiceIsReady));
}

int ControlPanelVekCtl::vekServiceIsReady(const wchar_t*, const VARIANT&, VARIANT* result)
{
    VariantClear(result);
    VUtil::CreateArray(*result, VT_VARIANT, 1);
    VUtil::PutElement_bool(*result, 0, true);
    return 0;
}
