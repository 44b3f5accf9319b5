/*
 * Connects the wizard to the local Vek bus and offers the services through which scan news comes
 * in. The two scan services lead straight to VekServicesManager, and IsReady is answered here.
 */
#include "kiv/setupwizard/SetupWizardVekCtl.h"
#include "kiv/setupwizard/VekServicesManager.h"

#include "kiv/vek/VekSatelliteDelegate.h"

#include "kiv/foundation/CBBLog.h"

#include <chrono>
#include <thread>

// Keeps a plain pointer, which must stay valid as long as scan callbacks can arrive.
SetupWizardVekCtl::SetupWizardVekCtl(VekServicesManager* services) : m_services(services) {}

SetupWizardVekCtl::~SetupWizardVekCtl()
{
    // No callback may reach a half-destroyed satellite.
    if (isConnected())
        Disconnect();
}

// Returns 0 when connected, also if it was already, and -1 once every attempt has failed. It
// blocks the caller, pausing before each attempt, the first included: 5 attempts with a pause of
// 200 ms would take at least one second to fail.
int SetupWizardVekCtl::connectToVek(const std::wstring& name)
{
    if (isConnected()) {
        logDebug(L"'%ls' already connected to Vek", name.c_str());
        return 0;
    }
    LONG error = 0;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_attemptPauseMs));
        error = Connect(L"127.0.0.1", name.c_str());
        if (error == 0) {
            logDebug(L"'%ls' registered to Vek successfully", name.c_str());
            return 0;
        }
    }
    logFatal(L"'%ls' cannot register to Vek, error: %d", name.c_str(), static_cast<int>(error));
    return -1;
}

void SetupWizardVekCtl::DeclareServices()
{
    AddService(L"TVScanCallback", L"add a new scanned channel and updates progress bar",
               new VekSatelliteDelegateMember<VekServicesManager>(m_services, &VekServicesManager::TVScanCallback));
    AddService(L"TVScanResult", L"signals that Scan is finished and maps channels",
               new VekSatelliteDelegateMember<VekServicesManager>(m_services, &VekServicesManager::TVScanResult));
    AddService(L"IsReady", L"just returns without error to show that the vek satellite is started correctly",
               new VekSatelliteDelegateMember<SetupWizardVekCtl>(this, &SetupWizardVekCtl::IsReady));
}

// The arguments are ignored: the reply itself is the proof that the satellite is running.
int SetupWizardVekCtl::IsReady(const wchar_t*, const VARIANT&, VARIANT*) { return 0; }
