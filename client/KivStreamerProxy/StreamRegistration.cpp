#include "kiv/streamerproxy/StreamRegistration.h"

#include "BusValues.h"

#include "kiv/streamerproxy/StreamProxyManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <cwctype>
#include <map>

namespace kiv::streamerproxy {

namespace bv = busvalues;

namespace {

std::wstring lowered(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// The pairs by lower-cased name; the first pair of a name wins.
std::map<std::wstring, std::wstring> pairsOf(const VARIANT& profile)
{
    VUtil::checkArrayType(profile, VT_VARIANT, 0, true, L"profile");
    std::map<std::wstring, std::wstring> pairs;
    const LONG count = VUtil::GetArrayLength(profile);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant pair, name, value;
        bv::element(profile, i, pair.v);
        if (pair.v.vt != (VT_ARRAY | VT_VARIANT) || VUtil::GetArrayLength(pair.v) < 2)
            continue;
        bv::element(pair.v, 0, name.v);
        bv::element(pair.v, 1, value.v);
        if (name.v.vt == VT_BSTR)
            pairs.emplace(lowered(bv::text(name.v)), bv::text(value.v));
    }
    return pairs;
}

int32_t numberOr(const std::map<std::wstring, std::wstring>& pairs, const wchar_t* name, int32_t fallback)
{
    const auto found = pairs.find(name);
    return found == pairs.end() ? fallback : bv::number(found->second);
}

std::wstring textOf(const std::map<std::wstring, std::wstring>& pairs, const wchar_t* name)
{
    const auto found = pairs.find(name);
    return found == pairs.end() ? std::wstring() : found->second;
}

} // namespace

RegistrationValues RegistrationValues::read(const VARIANT& profile)
{
    const std::map<std::wstring, std::wstring> pairs = pairsOf(profile);
    RegistrationValues values;
    values.audioTransport = textOf(pairs, L"audiotransport");
    values.videoTransport = textOf(pairs, L"videotransport");
    values.audioContainer = textOf(pairs, L"audiocontainer");
    values.videoContainer = textOf(pairs, L"videocontainer");
    values.useSdp = numberOr(pairs, L"usesdp", 0);
    // In kbit/s, as players and the media server send it: the stream
    // profile's resolution multiplies the same value by 1000 for the
    // engine, so reading it as bit/s here made a session of 1500 kbit/s one
    // of 1 kbit/s, and nothing could be sent from its file.
    values.bitrateKbps = numberOr(pairs, L"bitrate", 0);
    values.marginPercent = numberOr(pairs, L"bitratemargin", 15);
    if (values.marginPercent < 0)
        values.marginPercent = 0;
    values.startStream = numberOr(pairs, L"startstream", 1);
    values.disableDirect = numberOr(pairs, L"disabledirectstream", 0) != 0;
    values.disableLan = numberOr(pairs, L"disablelanstream", 0) != 0;
    values.disableServer = numberOr(pairs, L"disableserverstream", 0) != 0;
    values.hasServerSidePlaylist = pairs.count(L"useserversideplaylist") != 0;
    values.serverSidePlaylist = numberOr(pairs, L"useserversideplaylist", 0);
    return values;
}

void fillRouteRequest(StreamRouteRequest& request, const RegistrationValues& values, const ProfileInfo& session)
{
    const bool audioRtsp = lowered(values.audioTransport) == L"rtsp";
    const bool videoRtsp = lowered(values.videoTransport) == L"rtsp";
    request.deviceAddress = session.deviceAddress();
    request.sessionKey = session.sessionKey();
    request.user = session.user();
    request.guest = session.guest();
    request.needsHttp = !(audioRtsp && videoRtsp);
    request.needsRtsp = audioRtsp || videoRtsp;
    request.directDisabled = values.disableDirect;
    request.lanDisabled = values.disableLan;
    request.serverDisabled = values.disableServer;
    request.keepOtherSessions = session.keepOtherSessions();
    request.label = session.text();
    request.result = 21;
}

int32_t registerStreamSpeed(StreamProxyManager& manager, ProfileInfo& session, const RegistrationValues& values,
                            bool lan, bool direct, int32_t reserveKbps)
{
    int64_t base = 0;
    if (session.hasProperty(L"forcebitrate"))
        base = bv::number(session.property(L"forcebitrate")) / 1000;
    else
        base = manager.GetAllowedBitrate(values.bitrateKbps, lan, direct, session.user(), reserveKbps);
    const int32_t speed = static_cast<int32_t>((100 - values.marginPercent) * base / 100);
    logDebug(L"Stream Speed: %dkbps", static_cast<int>(speed));
    session.setProperty(L"bitrate", std::to_wstring(static_cast<int64_t>(speed) * 1000));
    return speed;
}

} // namespace kiv::streamerproxy
