#pragma once
// The control panel's endpoint on the bus ("Control Panel"). Its one service
// "IsReady" answers 0 and [true], so that other programs learn that the
// control panel runs.

#include "kiv/vek/VekSatellite.h"

#include <string>

class ControlPanelVekCtl : public VekSatellite {
public:
    static constexpr const wchar_t* kName = L"Control Panel";
    static constexpr int kConnectAttempts = 6;
    static constexpr int kAttemptPauseMs = 1000;

    ControlPanelVekCtl();
    ~ControlPanelVekCtl() override;

    /// Connects under name to the local directory, waiting a second before
    /// each of up to six attempts; 0 when connected, -1 when all failed.
    int connectWithRetry(const std::wstring& name);
    /// Where the directory is reached: "vek.listenAddress", else 127.0.0.1
    /// (the port comes from the bus's own setting).
    static std::wstring directoryAddress();

protected:
    void DeclareServices() override;

private:
    int vekServiceIsReady(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
};
