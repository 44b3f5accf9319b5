#pragma once
// A launcher that records every operation the satellite and the tray icon
// call, as one text line each ("setStatus 2 alice"), and keeps the status as
// the launcher does. It can serve a request without a bus, as the bus would
// hand it over.

#include "kiv/launcher/gui/ITrayLauncher.h"
#include "kiv/launcher/gui/KivLauncherSatellite.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class FakeLauncher : public KivLauncherSatellite, public ITrayLauncher {
public:
    FakeLauncher() = default;
    ~FakeLauncher() override;

    void setStatus(int status, const std::wstring& login) override;
    void recordingStarted(const std::wstring& identifier, const std::wstring& name) override;
    void recordingStopped(const std::wstring& name) override;
    int getStatus() override;
    void onRestartKiv() override;
    bool updateAvailable(const std::wstring& first, const std::wstring& second) override;
    bool doRemoteUpdate() override;
    void shutdownKivInstance() override;
    void showBalloon(const std::wstring& title, const std::wstring& message) override;

    void startControlPanel(const std::wstring& arguments) override;
    void openPortal() override;
    void showAbout() override;
    void cancelRecording() override;
    bool isSetupRunning() override;
    void startIndexing() override;
    void requestLauncherRestart() override;

    /// Answers a request as the bus would: the return code, result filled.
    int serve(const wchar_t* source, const wchar_t* service, const VARIANT& parameters, VARIANT* result);

    /// The calls so far, in order.
    std::vector<std::string> calls();
    /// The calls whose line starts with prefix.
    int count(const std::string& prefix);
    /// What isSetupRunning answers.
    void setSetupRunning(bool running) { m_setupRunning = running; }

    /// The satellite's recording fields.
    int recordingCount() { return getRecordingCount(); }
    std::wstring currentRecording() { return getCurrentRecording(); }

private:
    void record(const std::string& line);

    std::mutex m_lock;
    std::vector<std::string> m_calls;
    int m_status{-1};
    std::atomic<bool> m_setupRunning{false};
    std::once_flag m_declared;
};
