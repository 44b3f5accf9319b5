#pragma once
// The setup wizard's endpoint on the bus ("WizardController"): the client
// objects send their requests through it, the launcher asks its "IsReady" to
// learn that the wizard runs, and the capture input reports a channel scan
// to its "TVScanCallback" and "TVScanResult".

#include "kiv/vek/VekSatellite.h"

#include <string>

class VekServicesManager;

class SetupWizardVekCtl : public VekSatellite {
public:
    static constexpr const wchar_t* kName = L"WizardController";
    static constexpr int kConnectAttempts = 13;
    static constexpr int kAttemptPauseMs = 1000;

    /// services: answers the scan callbacks; not owned, must outlive the satellite.
    explicit SetupWizardVekCtl(VekServicesManager* services);
    ~SetupWizardVekCtl() override;

    /// Connects under name to the local directory, waiting the attempt pause
    /// (a second) before each of up to 13 attempts, which gives a directory
    /// the launcher has just started time to come up. 0 when connected (at
    /// once when it is already), -1 when every attempt failed.
    int connectToVek(const std::wstring& name);
    /// kAttemptPauseMs unless a test without a directory sets a shorter one.
    void setAttemptPauseMs(int ms) { m_attemptPauseMs = ms; }
    int attemptPauseMs() const { return m_attemptPauseMs; }

    int IsReady(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

protected:
    void DeclareServices() override;

private:
    VekServicesManager* m_services{nullptr};
    int m_attemptPauseMs{kAttemptPauseMs};
};
