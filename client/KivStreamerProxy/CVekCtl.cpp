#include "kiv/streamerproxy/CVekCtl.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatelliteDelegate.h"

#include <atomic>

namespace kiv::streamerproxy {

namespace {
std::atomic<CVekCtl*> g_instance{nullptr};
}

CVekCtl::CVekCtl() { g_instance.store(this); }

CVekCtl::~CVekCtl()
{
    CVekCtl* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

CVekCtl* CVekCtl::instance() { return g_instance.load(); }

LONG CVekCtl::send(const wchar_t* destination, const wchar_t* service, const VARIANT& parameters, VARIANT* result,
                   VEKFLAGS flags, VARIANT* returnCodes)
{
    CVekCtl* satellite = instance();
    if (!satellite)
        return 1;
    return satellite->Request(destination, service, parameters, result, flags, returnCodes);
}

void CVekCtl::DeclareServices()
{
    using Handler = VekSatelliteDelegateMember<CVekCtl>;
    // The names, help texts (their slips and stale slot lists too) and the
    // order stay as they are: callers and the bus's listings show them.
    AddService(L"TranscodeToFile", L"Transcode a medium to a file. InParams(0) = path (VT_BSTR), OutParams empty",
               new Handler(this, &CVekCtl::TranscodeToFile));
    AddService(L"SetUPnPEnabled",
               L"Enable/disable UPnP Direct connections for streams. InParams(0) = enable(bool), InParams(1) = tcpPort , "
               L"InParams(2) = udpPort, OutParams(0) = enable(bool), OutParams(1) = tcpPort , OutParams(2) = udpPort",
               new Handler(this, &CVekCtl::SetUPnPEnabled));
    AddService(L"GetUPnPEnabled",
               L"Get Enabled/disabled state for UPnP Direct connections for streams. OutParams(0) = routerFound(bool) "
               L"OutParams(0) = IsUPnPenabled(bool), OutParams(1) = tcpPort , OutParams(2) = udpPort",
               new Handler(this, &CVekCtl::GetUPnPEnabled));
    AddService(L"CheckDirectStreaming", L"Check if directstreaming will work or not. InParams empty, OutParams empty",
               new Handler(this, &CVekCtl::CheckDirectStreaming));
    AddService(L"SetDirectStreamPorts",
               L"Change direct streaming ports. InParams(0) = mmsport, InParams(1) = rtspport, InParams(2) = udpport, "
               L"OutParams empty",
               new Handler(this, &CVekCtl::SetDirectStreamPorts));
    AddService(L"GetDirectStreamPorts",
               L"Get direct streaming ports. OutParams(0) = mmsport, OutParams(1) = rtspport, OutParams(2) = udpport",
               new Handler(this, &CVekCtl::GetDirectStreamPorts));
    AddService(L"RegisterStream",
               L"Generic Register a new sessionId to allow a stream (newer version). InParams(0) = sessionId, "
               L"InParams(1) = user , InParams(2) = mediumId, InParams(3) = profile, InParams(4) = IPaddress, "
               L"InParams(5) = refreshURL, InParams(6) = sessionTimeout, InParams(7) = deviceName, "
               L"OutParams(0) = urlToStream",
               new Handler(this, &CVekCtl::RegisterStream));
    AddService(L"RegisterProfile", L"Register a profile for a wildcard stream",
               new Handler(this, &CVekCtl::RegisterProfile));
    AddService(L"GetStreamURL", L"Return Stream URL for the given media and a stream profile",
               new Handler(this, &CVekCtl::GetStreamURL));
    AddService(L"GetUPnPAVMediaRenderers",
               L"List the UPnP A/V media renderers found. OutParams(0) = count (VT_I4), OutParams(1) = "
               L"[friendlyName, manufacturer, modelName] per renderer",
               new Handler(this, &CVekCtl::GetUPnPAVMediaRenderers));
    AddService(L"CheckStreaming", L"Check the connection to the stream server. InParams empty, OutParams empty",
               new Handler(this, &CVekCtl::CheckStreaming));
    AddService(L"GetStreamId", L"InParams(0) = url (VT_BSTR), OutParams(0) = streamId (VT_I4)",
               new Handler(this, &CVekCtl::GetStreamId));
    AddService(L"PublicIPChanged", L"InParams(0) = new_ip (VT_BSTR)", new Handler(this, &CVekCtl::PublicIPChanged));
    AddService(L"UploadSpeedChanged", L"InParams(0) = new_kbps (VT_I4)",
               new Handler(this, &CVekCtl::UploadSpeedChanged));
}

LONG CVekCtl::rawRequest(const wchar_t* service, const VARIANT& parameters, VARIANT* result, LONG failure,
                         const wchar_t* failureLine)
{
    try {
        HeldVariant codes;
        if (Request(L"Any", service, parameters, result, VEK_NOFLAGS, &codes.v) != 0)
            return failure;
        return VUtil::GetElement_long(codes.v, 0);
    } catch (const VekException& e) {
        logWarn(failureLine, e.getMessage());
        return failure;
    }
}

LONG CVekCtl::_raw_SearchMedia(const VARIANT& parameters, VARIANT* result)
{
    return rawRequest(L"SearchMedia", parameters, result, 26, L"[CVekCtl::_raw_SearchMedia] SearchMedia failed: %.1024ls");
}

LONG CVekCtl::_raw_PlaylistGetContent(const VARIANT& parameters, VARIANT* result)
{
    return rawRequest(L"PlaylistGetContent", parameters, result, 28,
                      L"[CVekCtl::_raw_PlaylistGetContent] PlaylistGetContent failed: %.1024ls");
}

} // namespace kiv::streamerproxy
