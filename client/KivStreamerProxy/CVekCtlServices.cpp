// The stream proxy's services for ports, UPnP, speeds, the public address,
// stream ids and connection checks, and the firewall notice.

#include "kiv/streamerproxy/CVekCtl.h"

#include "kiv/streamerproxy/CKivTrayInterface.h"
#include "kiv/streamerproxy/NamedThreads.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/UpnpThreads.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include <ctime>

namespace kiv::streamerproxy {

namespace {

// Shared by every CVekCtl object, while m_lastLanActivity belongs to one object. It is atomic so
// that the exchange in notifyStreamActivity can read and clear it in one step.
std::atomic<bool> g_firewallWarningShown{false};

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// A stored port, or its default when missing or 0.
uint32_t storedPort(const wchar_t* name, uint32_t fallback)
{
    DWORD value = 0;
    // A stored 0 counts as unset, so no caller gets port 0 from the store. SetDirectStreamPorts
    // likewise takes a given 0 as a request for the default.
    if (!readRegistryDWORD(kVekClientKey, name, value) || value == 0)
        return fallback;
    return value;
}

// Reads element 0 of the argument array. A VT_BOOL is off only for VARIANT_FALSE, and an integer
// is on for any nonzero value, so 2 enables. Another type throws.
bool enableValue(const VARIANT& in)
{
    HeldVariant value;
    VUtil::GetElement_VARIANT(in, 0, value.v);
    switch (value.v.vt) {
    case VT_BOOL:
        return value.v.boolVal != VARIANT_FALSE;
    case VT_I4:
    case VT_INT:
        return value.v.lVal != 0;
    default:
        throw VekInvalidParameterException(L"SetUPnPEnabled: enable must be VT_BOOL or VT_I4");
    }
}

} // namespace

bool CVekCtl::firewallWarningShown() { return g_firewallWarningShown; }

int CVekCtl::TranscodeToFile(const wchar_t*, const VARIANT& in, VARIANT*)
{
    try {
        VUtil::checkType(in, VT_ARRAY | VT_VARIANT, L"TranscodeToFile");
        HeldVariant path;
        VUtil::GetElement_VARIANT(in, 0, path.v);
        VUtil::checkType(path.v, VT_BSTR, L"TranscodeToFile: path");
        return 0;
    } catch (const VekException& e) {
        logWarn(L"TranscodeToFile failed: %ls", e.getMessage());
        return -1;
    }
}

// Stores the setting, starts or stops the gateway work to match, and answers with a one-element
// array that echoes the caller's value in its own type.
int CVekCtl::SetUPnPEnabled(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    StreamProxyManager* manager = StreamProxyManager::getInstance(this);
    // Read before anything is changed: a value of the wrong type throws here, and neither the
    // registry nor the mappings have been touched by then.
    const bool enable = enableValue(in);
    if (enable) {
        logInfo(L"Enabling UPnP");
        writeRegistryDWORD(kVekClientKey, L"UPnP", 1);
        reapFinishedThreads();
        if (!startNamedThread(&upnpGatewayMain, 0, "UPnPMain"))
            logError(L"Could not start UPnP thread");
        // Started even when the main UPnP thread could not be; that failure is logged and the call
        // still returns 0.
        startNamedThread(&upnpGatewaySearchStop, 0, "UPnPgwSearchStopThread");
        manager->directSetupChanged = true;
    } else {
        // The mappings are removed for the ports the manager holds now, and before the gateway
        // control point is stopped.
        removePortMappings(manager->mmsPort, manager->rtspPort, manager->udpPort);
        stopGatewayControlPoint();
        writeRegistryDWORD(kVekClientKey, L"UPnP", 0);
        manager->directSetupChanged = true;
        logInfo(L"UPnP disactivated");
    }
    HeldVariant value;
    VUtil::GetElement_VARIANT(in, 0, value.v);
    VUtil::CreateArray(*out, VT_VARIANT, 1);
    VUtil::PutElement_VARIANT(*out, 0, value.v);
    return 0;
}

int CVekCtl::GetUPnPEnabled(const wchar_t*, const VARIANT&, VARIANT* out)
{
    DWORD value = 0;
    // Only a stored value of exactly 1 reads as enabled; a missing value or any other number reads
    // as disabled.
    const bool enabled = readRegistryDWORD(kVekClientKey, L"UPnP", value) && value == 1;
    VUtil::CreateArray(*out, VT_VARIANT, 2);
    VUtil::PutElement_bool(*out, 0, enabled);
    VUtil::PutElement_bool(*out, 1, true);
    return 0;
}

// Returns 0 when both ports can be reached, a nonzero checkConnections result unchanged, or 10
// when the direct set-up is not ready in time. With a port out of reach it returns 23 (only RTSP
// reachable), 24 (only HTTP reachable) or 25 (neither). Just these last three fill the output,
// with the two port numbers.
int CVekCtl::CheckDirectStreaming(const wchar_t*, const VARIANT&, VARIANT* out)
{
    StreamProxyManager* manager = StreamProxyManager::getInstance(this);
    // The wait is bounded and its result is not looked at, so the check goes on even if
    // initialisation has not been signalled by then.
    manager->initialised.waitFor(10000);
    manager->directSetupChanged = true;
    const int connected = manager->checkConnections(false, false);
    if (connected != 0)
        return connected;
    // The ports are tested only after this wait, because the listener thread may still be choosing
    // them; mmsPort and rtspPort are final once it signals readiness.
    if (!manager->waitDirectReady(StreamProxyManager::kRouteWaitMs))
        return 10;
    const bool http = manager->isHttpPortReachable();
    const bool rtsp = manager->isRtspPortReachable();
    if (http && rtsp)
        return 0;
    VUtil::CreateArray(*out, VT_VARIANT, 2);
    VUtil::PutElement_ushort(*out, 0, manager->mmsPort);
    VUtil::PutElement_ushort(*out, 1, manager->rtspPort);
    if (rtsp)
        return 23;
    return http ? 24 : 25;
}

// Takes the HTTP, RTSP and UDP ports in that order, with 0 meaning the default. All three are
// checked before the first is written, so a refused call (result 3) leaves the stored ports as
// they were. The sockets in use are not touched here: the values are stored and the set-up is
// marked as changed.
int CVekCtl::SetDirectStreamPorts(const wchar_t*, const VARIANT& in, VARIANT*)
{
    StreamProxyManager* manager = StreamProxyManager::getInstance(this);
    // Read as unsigned, so that a negative value is out of range too.
    const uint32_t given[3] = {static_cast<uint32_t>(VUtil::GetElement_long(in, 0)),
                               static_cast<uint32_t>(VUtil::GetElement_long(in, 1)),
                               static_cast<uint32_t>(VUtil::GetElement_long(in, 2))};
    const wchar_t* const names[3] = {L"mmsport", L"rtspport", L"udpport"};
    const uint32_t defaults[3] = {StreamProxyManager::kDefaultMmsPort, StreamProxyManager::kDefaultRtspPort,
                                  StreamProxyManager::kDefaultUdpPort};
    uint32_t wanted[3];
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
        wanted[i] = given[i] == 0 ? defaults[i] : given[i];
        // For example, 70000 is refused, and so is -1, which has become 4294967295 in the unsigned
        // read. Port 65535 still passes.
        if (wanted[i] > 65535)
            return 3;
        // Compared with what is stored, not with the port the listener ended up on, which may be
        // higher. Giving 0 while nothing is stored is therefore no change.
        changed = changed || wanted[i] != storedPort(names[i], defaults[i]);
    }
    if (!changed)
        return 0;
    logInfo(L"Direct Stream port changed to HTTP: %d, RTSP: %d, UDP: %d", static_cast<int>(wanted[0]),
            static_cast<int>(wanted[1]), static_cast<int>(wanted[2]));
    for (int i = 0; i < 3; ++i)
        writeRegistryDWORD(kVekClientKey, names[i], wanted[i]);
    manager->directSetupChanged = true;
    return 0;
}

// Reports the stored or default ports, which can differ from those the listener bound when a
// wanted port was taken.
int CVekCtl::GetDirectStreamPorts(const wchar_t*, const VARIANT&, VARIANT* out)
{
    StreamProxyManager::getInstance(this);
    VUtil::CreateArray(*out, VT_VARIANT, 3);
    VUtil::PutElement_long(*out, 0, static_cast<LONG>(storedPort(L"mmsport", StreamProxyManager::kDefaultMmsPort)));
    VUtil::PutElement_long(*out, 1, static_cast<LONG>(storedPort(L"rtspport", StreamProxyManager::kDefaultRtspPort)));
    VUtil::PutElement_long(*out, 2, static_cast<LONG>(storedPort(L"udpport", StreamProxyManager::kDefaultUdpPort)));
    return 0;
}

// The answer is a count followed by a list, each entry holding friendly name, manufacturer and
// model name. Two renderers give [2, [[f, m, n], [f, m, n]]], and none gives 0 with an empty list.
int CVekCtl::GetUPnPAVMediaRenderers(const wchar_t*, const VARIANT&, VARIANT* out)
{
    try {
        const std::vector<MediaRenderer> renderers = mediaRenderers();
        HeldVariant list;
        VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(renderers.size()));
        for (std::size_t i = 0; i < renderers.size(); ++i) {
            HeldVariant entry;
            VUtil::CreateArray(entry.v, VT_VARIANT, 3);
            VUtil::PutElement_wstring(entry.v, 0, kiv::platform::utf8ToWide(renderers[i].friendlyName));
            VUtil::PutElement_wstring(entry.v, 1, kiv::platform::utf8ToWide(renderers[i].manufacturer));
            VUtil::PutElement_wstring(entry.v, 2, kiv::platform::utf8ToWide(renderers[i].modelName));
            VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), entry.v);
        }
        // The output is created only after the whole list has been built, so an exception during
        // the build leaves it untouched.
        VUtil::CreateArray(*out, VT_VARIANT, 2);
        VUtil::PutElement_long(*out, 0, static_cast<LONG>(renderers.size()));
        VUtil::PutElement_VARIANT(*out, 1, list.v);
        return 0;
    } catch (const VekException& e) {
        logWarn(L"GetUPnPAVMediaRenderers failed: %ls", e.getMessage());
        return -1;
    }
}

int CVekCtl::CheckStreaming(const wchar_t*, const VARIANT&, VARIANT*)
{
    logInfo(L"CheckStreaming, check connection to stream server");
    StreamProxyManager* manager = StreamProxyManager::getInstance(this);
    manager->initialised.waitFor(10000);
    return manager->checkConnections(false, true);
}

// Returns 1 without a manager, 2 when a VekException is caught, and otherwise the result of
// FindStreamId. The output is filled whatever that result is, so the caller must look at the
// result before using the id, which starts as 0.
int CVekCtl::GetStreamId(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    StreamProxyManager* manager = StreamProxyManager::getInstance(this);
    if (!manager)
        return 1;
    try {
        const std::wstring url = VUtil::GetElementWString(in, 0);
        int32_t streamId = 0;
        const int result = manager->FindStreamId(url, streamId);
        VUtil::CreateArray(*out, VT_VARIANT, 1);
        VUtil::PutElement_long(*out, 0, streamId);
        return result;
    } catch (const VekException& e) {
        logError(L"GetStreamId failed: %ls", e.getMessage());
        return 2;
    }
}

int CVekCtl::PublicIPChanged(const wchar_t*, const VARIANT& in, VARIANT*)
{
    StreamProxyManager* manager = StreamProxyManager::getInstance(this);
    if (!manager)
        return 1;
    VUtil::checkType(in, VT_BSTR, L"PublicIPChanged: new_ip");
    // A null BSTR is a valid empty string and becomes an empty address. SysStringLen gives the
    // stored length, so the copy does not depend on a terminator.
    manager->setPublicAddress(in.bstrVal ? std::wstring(in.bstrVal, SysStringLen(in.bstrVal)) : std::wstring());
    return 0;
}

int CVekCtl::UploadSpeedChanged(const wchar_t*, const VARIANT& in, VARIANT*)
{
    StreamProxyManager* manager = StreamProxyManager::getInstance(this);
    if (!manager)
        return 1;
    const LONG kbps = VUtil::GetElement_long(in, 0);
    HeldVariant absolute;
    VUtil::GetElement_VARIANT(in, 1, absolute.v);
    VUtil::checkType(absolute.v, VT_BOOL, L"UploadSpeedChanged: absolute");
    // Only VARIANT_TRUE (-1) selects absolute. This is narrower than enableValue, where every
    // value but VARIANT_FALSE counts as true.
    const bool isAbsolute = absolute.v.boolVal == VARIANT_TRUE;
    logDebug(L"New upload %ls speed: %d", isAbsolute ? L"absolute" : L"relative", static_cast<int>(kbps));
    manager->setUploadSpeed(kbps, isAbsolute);
    return 0;
}

// Starts the countdown to the firewall notice, unless this object recorded activity within the
// last kNoticeQuietSeconds. A time of 0 means none was recorded yet, so the first call always arms
// the timer. notifyStreamActivity cancels the countdown.
void CVekCtl::armFirewallNotice()
{
    const int64_t last = m_lastLanActivity;
    if (last != 0 && nowSeconds() <= last + kNoticeQuietSeconds) {
        logDebug(L"warning already displayed and disappeared, don't display again");
        return;
    }
    m_timer.arm(kFirewallNoticeMs, this, &CVekCtl::showFirewallNotice);
}

void CVekCtl::showFirewallNotice()
{
    logDebug(L"No LAN stream made, notify tray icon to display the firewall warning");
    CKivTrayInterface::SetConnectionStatus(CKivTrayInterface::kFirewallWarning, std::wstring());
    g_firewallWarningShown = true;
}

void CVekCtl::notifyStreamActivity(bool lan)
{
    if (lan)
        m_lastLanActivity = nowSeconds();
    // The exchange clears the flag and tells whether it was set, so of several simultaneous calls
    // just one takes the warning down.
    if (g_firewallWarningShown.exchange(false)) {
        // Taking down a shown warning starts the quiet period too, even if the stream was not on
        // the LAN; otherwise armFirewallNotice could soon bring the notice back.
        m_lastLanActivity = nowSeconds();
        CKivTrayInterface::SetConnectionStatus(CKivTrayInterface::kNoWarning, std::wstring());
    }
    m_timer.cancel();
}

} // namespace kiv::streamerproxy
