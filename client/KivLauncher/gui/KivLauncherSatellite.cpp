#include "kiv/launcher/gui/KivLauncherSatellite.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/vek/VUtil.h"

#include <cwchar>

namespace {

using Handler = VekSatelliteDelegateMember<KivLauncherSatellite>;

} // namespace

KivLauncherSatellite::KivLauncherSatellite() = default;

KivLauncherSatellite::~KivLauncherSatellite() = default;

void KivLauncherSatellite::DeclareServices()
{
    struct Entry {
        const wchar_t* name;
        Handler::Method method;
    };
    static const Entry kServices[] = {
        {L"Display Tray Icon Balloon Tip", &KivLauncherSatellite::vekServiceDisplayTrayIconBalloonTip},
        {L"SetKivStatus", &KivLauncherSatellite::vekServiceSetKivStatus},
        {L"RestartKiv", &KivLauncherSatellite::vekServiceRestartKiv},
        {L"GetKivStatus", &KivLauncherSatellite::vekServiceGetKivStatus},
        {L"NotifyStartRecording", &KivLauncherSatellite::vekServiceNotifyStartRecording},
        {L"NotifyStopRecording", &KivLauncherSatellite::vekServiceNotifyStopRecording},
        {L"NotifyPVRRecordingChange", &KivLauncherSatellite::vekServiceNotifyPVRRecordingChange},
        {L"KivUpdateAvailable", &KivLauncherSatellite::vekServiceKivUpdateAvailable},
        {L"DoKivRemoteUpdate", &KivLauncherSatellite::vekServiceDoKivRemoteUpdate},
        {L"ShutdownKivInstance", &KivLauncherSatellite::vekServiceShutdownKivInstance},
    };
    for (const Entry& service : kServices)
        AddService(service.name, L"", new Handler(this, service.method));
}

int KivLauncherSatellite::getRecordingCount()
{
    PScopedLock lock(m_recordingLock);
    return m_recordingCount;
}

std::wstring KivLauncherSatellite::getCurrentRecording()
{
    PScopedLock lock(m_recordingLock);
    return m_currentRecording;
}

void KivLauncherSatellite::setCurrentRecording(const std::wstring& identifier)
{
    PScopedLock lock(m_recordingLock);
    m_currentRecording = identifier;
}

int KivLauncherSatellite::vekServiceDisplayTrayIconBalloonTip(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const std::wstring title = VUtil::GetElementWString(parameters, 0);
    const std::wstring message = VUtil::GetElementWString(parameters, 1);
    showBalloon(title, message);
    return 0;
}

int KivLauncherSatellite::vekServiceSetKivStatus(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const int status = VUtil::GetElement_int(parameters, 0);
    const std::wstring login = VUtil::GetElementWString(parameters, 1);
    logDebug(L"[KivLauncherSatellite::vekServiceSetKivStatus] status: %d, login: %ls", status, login.c_str());
    setStatus(status, login);
    return 0;
}

int KivLauncherSatellite::vekServiceRestartKiv(const wchar_t*, const VARIANT&, VARIANT*)
{
    onRestartKiv();
    return 0;
}

int KivLauncherSatellite::vekServiceGetKivStatus(const wchar_t*, const VARIANT&, VARIANT* result)
{
    logDebug(L"[KivLauncherSatellite::vekServiceGetKivStatus] calling getStatus()");
    const int status = getStatus();
    logDebug(L"[KivLauncherSatellite::vekServiceGetKivStatus] getStatus() returned %d", status);
    VariantClear(result);
    VUtil::CreateVariantArray(*result, 1);
    VUtil::PutElement_int(*result, 0, status);
    return 0;
}

int KivLauncherSatellite::vekServiceNotifyStartRecording(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const std::wstring name = VUtil::GetElementWString(parameters, 0);
    const std::wstring identifier = VUtil::GetElementWString(parameters, 1);
    VUtil::GetElementWString(parameters, 2);
    PScopedLock lock(m_recordingLock);
    ++m_recordingCount;
    setStatus(8, L"");
    recordingStarted(identifier, name);
    return 0;
}

int KivLauncherSatellite::vekServiceNotifyStopRecording(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const std::wstring name = VUtil::GetElementWString(parameters, 0);
    VUtil::GetElementWString(parameters, 1);
    VUtil::GetElementWString(parameters, 2);
    PScopedLock lock(m_recordingLock);
    recordingStopped(name);
    // A stop without a start still counts down and ends the recording state.
    if (--m_recordingCount <= 0) {
        setStatus(11, L"");
        m_currentRecording.clear();
    }
    return 0;
}

int KivLauncherSatellite::vekServiceNotifyPVRRecordingChange(const wchar_t*, const VARIANT&, VARIANT*)
{
    return 0;
}

int KivLauncherSatellite::vekServiceKivUpdateAvailable(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const std::wstring first = VUtil::GetElementWString(parameters, 0);
    const std::wstring second = VUtil::GetElementWString(parameters, 1);
    updateAvailable(first, second);
    return 0;
}

int KivLauncherSatellite::vekServiceDoKivRemoteUpdate(const wchar_t*, const VARIANT&, VARIANT*)
{
    doRemoteUpdate();
    return 0;
}

int KivLauncherSatellite::vekServiceShutdownKivInstance(const wchar_t* source, const VARIANT&, VARIANT*)
{
    // Ending the launcher stops the whole system: only the launcher that
    // takes over from another session may ask for it.
    const wchar_t* sender = source ? source : L"";
    if (std::wcscmp(sender, kTakeOverSender) != 0) {
        logWarn(L"[KivLauncherSatellite::vekServiceShutdownKivInstance] refused: sent by '%ls'", sender);
        return kShutdownRefused;
    }
    shutdownKivInstance();
    return 0;
}
