#pragma once
// The launcher's endpoint on the bus ("KivLauncher"): the services that the
// service link, the recorder, the update check, the media library and a
// launcher taking over call. Each handler reads its positional parameters,
// calls the launcher's operation on the bus thread that delivered the request
// and returns 0; a missing or mistyped element ends the request with the
// bus's invalid-parameter code before anything changes. The launcher derives
// from this class and implements the nine operations; they must defer every
// widget to the main thread and must not block. A derived class disconnects
// in its own destructor, so that no request reaches a half-destroyed object.

#include "kiv/foundation/PMutex.h"
#include "kiv/vek/VekSatellite.h"

#include <string>

class KivLauncherSatellite : public VekSatellite {
public:
    /// The only sender whose "ShutdownKivInstance" is honoured: the launcher
    /// of another session taking over.
    static constexpr const wchar_t* kTakeOverSender = L"KivLauncher2";
    /// Return code of a refused "ShutdownKivInstance".
    static constexpr int kShutdownRefused = 403;

    /// No recording, not connected.
    KivLauncherSatellite();
    ~KivLauncherSatellite() override;

    /// The service link reports a status (code, login).
    virtual void setStatus(int status, const std::wstring& login) = 0;
    /// A recording started (identifier, name).
    virtual void recordingStarted(const std::wstring& identifier, const std::wstring& name) = 0;
    /// A recording ended.
    virtual void recordingStopped(const std::wstring& name) = 0;
    /// The status last reported; -1 before any.
    virtual int getStatus() = 0;
    /// The system is to be restarted.
    virtual void onRestartKiv() = 0;
    /// The service link announces an update (its two version texts).
    virtual bool updateAvailable(const std::wstring& first, const std::wstring& second) = 0;
    /// An update is to be installed now.
    virtual bool doRemoteUpdate() = 0;
    /// The launcher is to end.
    virtual void shutdownKivInstance() = 0;
    /// A notice on the tray icon.
    virtual void showBalloon(const std::wstring& title, const std::wstring& message) = 0;

protected:
    void DeclareServices() override;

    /// Recordings announced as started and not yet as stopped (may go below 0).
    int getRecordingCount();
    /// Identifier of the recording named in the last start notice.
    std::wstring getCurrentRecording();
    /// Stores the identifier (the launcher's recordingStarted does).
    void setCurrentRecording(const std::wstring& identifier);

private:
    int vekServiceDisplayTrayIconBalloonTip(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int vekServiceSetKivStatus(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int vekServiceRestartKiv(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int vekServiceGetKivStatus(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int vekServiceNotifyStartRecording(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int vekServiceNotifyStopRecording(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int vekServiceNotifyPVRRecordingChange(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int vekServiceKivUpdateAvailable(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int vekServiceDoKivRemoteUpdate(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int vekServiceShutdownKivInstance(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    // Recursive: the recording handlers hold it across the launcher's calls,
    // which may read the fields through the accessors above. Holding it there
    // keeps a start and a stop from interleaving their count and status.
    PMutex m_recordingLock{true};
    std::wstring m_currentRecording;
    int m_recordingCount{0};
};
