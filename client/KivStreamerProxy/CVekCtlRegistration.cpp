// The stream proxy's registration services: RegisterProfile and
// GetStreamURL (a session first, URLs later) and RegisterStream (both in one
// request, with the stream of one medium started at once).

#include "kiv/streamerproxy/CVekCtl.h"

#include "BusValues.h"

#include "kiv/contracts/GetStreamUrl.h"
#include "kiv/contracts/RegisterProfile.h"

#include "kiv/streamerproxy/CKivMediaInterface.h"
#include "kiv/streamerproxy/CKivRTSPServerInterface.h"
#include "kiv/streamerproxy/CKivStreamerInterface.h"
#include "kiv/streamerproxy/DirectFromDisk.h"
#include "kiv/streamerproxy/DiskStreamProfile.h"
#include "kiv/streamerproxy/FromDiskFiles.h"
#include "kiv/streamerproxy/MediaTypes.h"
#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/ProfileRequirements.h"
#include "kiv/streamerproxy/StreamProxy.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamRegistration.h"
#include "kiv/streamerproxy/StreamRouteRequest.h"
#include "kiv/streamerproxy/StreamUrls.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <cwctype>
#include <optional>
#include <vector>

namespace kiv::streamerproxy {

namespace {

// The longest wait for a stream whose description is asked for at once.
constexpr int kLaunchWaitMs = 60000;

std::wstring lowered(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

std::wstring bstrAt(const VARIANT& in, LONG index) { return VUtil::GetElementWString(in, index); }

LONG longAt(const VARIANT& in, LONG index) { return VUtil::GetElement_long(in, index); }

void variantAt(const VARIANT& in, LONG index, VARIANT& out)
{
    VariantClear(&out);
    VUtil::GetElement_VARIANT(in, index, out);
}

// Session keys are secrets: logs show only their first characters.
std::wstring maskedKey(const std::wstring& key) { return maskedSessionKey(key); }

std::wstring withMaskedKey(std::wstring text, const std::wstring& key)
{
    if (key.empty())
        return text;
    const std::wstring masked = maskedKey(key);
    for (std::size_t at = text.find(key); at != std::wstring::npos; at = text.find(key, at + masked.size()))
        text.replace(at, key.size(), masked);
    return text;
}

const wchar_t* routeName(int routeFlags)
{
    if (routeFlags & ProfileInfo::kLanRoute)
        return L"LAN";
    return (routeFlags & ProfileInfo::kDirectRoute) ? L"Direct" : L"Server";
}

int routeFlagsOf(const StreamRouteRequest& request)
{
    return (request.direct ? ProfileInfo::kDirectRoute : 0) | (request.lan ? ProfileInfo::kLanRoute : 0);
}

// Runs the manager's route check for request on the caller's thread: the
// caller waits for it anyway, and a page of stream URLs is asked for on
// every Browse, where a thread made and joined for each one costs more
// than the check.
void runRouteCheck(StreamProxyManager& manager, StreamRouteRequest& request)
{
    RouteStream(manager, request);
}

// The resolved profile and the alternatives with the profile file's
// supported profiles appended.
void resolveProfile(const VARIANT& profile, const VARIANT& alternatives, VARIANT& resolved, VARIANT& allAlternatives)
{
    VariantCopy(&resolved, &profile);
    VariantCopy(&allAlternatives, &alternatives);
    DiskStreamProfile::resolve(resolved, allAlternatives);
}

// A medium the library was asked for by id and knows nothing of.
bool unknownMedium(const std::vector<ProxyMediumInfo>& media)
{
    for (const ProxyMediumInfo& medium : media)
        if (!medium.mediumId().empty() && medium.path().empty())
            return true;
    return false;
}

// A text of a list entry: nothing reads as empty, anything else than a text
// is refused. The refusal keeps the parameter functions' text, which the
// "GetStreamURL failed" and "RegisterStream failed" lines have always logged.
std::wstring entryText(const VARIANT* part)
{
    if (!part || part->vt == VT_EMPTY)
        return std::wstring();
    if (part->vt != VT_BSTR)
        throw VekInvalidParameterException(L"Element is not a string");
    return part->bstrVal ? std::wstring(part->bstrVal, SysStringLen(part->bstrVal)) : std::wstring();
}

struct WebMediaOutcome {
    std::vector<bool> proxied;
    int32_t reserveKbps{0};
    bool idReplaced{false};
};

// Web media: a list element [id, URL, stream format, media type] may give a
// medium its URL; web media that the streaming service need not transcode
// are handed out as they are. 0, or the streaming service's error code.
int resolveWebMedia(const VARIANT& mediumIds, std::vector<ProxyMediumInfo>& media, const ProfileInfo& session,
                    int32_t requestedKbps, bool oneRequest, WebMediaOutcome& outcome)
{
    const int flags = session.flags();
    const bool ignoreSpeed = (flags & ProfileInfo::kIgnoreSpeed) != 0;
    outcome.proxied.assign(media.size(), true);
    std::vector<bool> carriedUrl(media.size(), false);
    if (mediumIds.vt == (VT_ARRAY | VT_VARIANT) && VUtil::GetArrayLength(mediumIds) == static_cast<LONG>(media.size())) {
        ULONG listed = 0;
        const VARIANT* items = busvalues::elementsInPlace(mediumIds, listed);
        for (std::size_t i = 0; i < media.size(); ++i) {
            // Seen where the list holds it, not copied with the facts it may carry.
            contracts::MediumListEntryInPlace entry;
            if (items && i < listed)
                contracts::decode(items[i], entry);
            // An entry without a URL of its own changes nothing.
            if (entry.length < 2 || entry.url->vt == VT_EMPTY ||
                (entry.url->vt == VT_BSTR && busvalues::text(*entry.url).empty()))
                continue;
            const std::wstring id = entryText(entry.mediumId);
            const std::wstring url = entryText(entry.url);
            const std::wstring format = entryText(entry.streamFormat);
            const std::wstring type = entryText(entry.mediaType);
            ProxyMediumInfo& medium = media[i];
            if (url.empty() || url == medium.path())
                continue;
            medium.setPath(url);
            if (!format.empty())
                medium.setStreamFormat(format);
            carriedUrl[i] = true;
            if (canSendFromDisk(medium, requestedKbps, session.profile(), session.alternatives(), ignoreSpeed))
                outcome.proxied[i] = false;
            medium.setWeb(true);
            if (id.empty())
                medium.setMediaType(oneRequest || type.empty() ? std::wstring(L"tv.web") : type);
        }
    }
    const bool check = (flags & ProfileInfo::kTranscodeCheckOff) == 0;
    for (std::size_t i = 0; i < media.size(); ++i) {
        ProxyMediumInfo& medium = media[i];
        if (!medium.isWeb() || !outcome.proxied[i])
            continue;
        std::wstring path = medium.path();
        if (ReplaceWildcardInUrl(path))
            medium.setPath(path);
        std::wstring newId;
        int error = 0;
        const bool needed = CKivStreamerInterface::getInstance().TranscodeNeeded(
            medium, session.resolvedProfile(), session.alternatives(), check, newId, error);
        if (error != 0) {
            // The caller must not take a list without this medium's URL for success.
            logWarn(L"The streaming service answered %d for a web medium", error);
            return error;
        }
        if (!needed) {
            logDebug(L"No transcoding needed");
            outcome.proxied[i] = false;
            continue;
        }
        logDebug(L"Transcoding required");
        if (oneRequest) {
            if (!newId.empty()) {
                medium.setMediumId(newId);
                outcome.idReplaced = true;
            }
            outcome.reserveKbps = 40;
        } else if (carriedUrl[i] && !newId.empty()) {
            medium.setMediumId(newId);
        }
    }
    return 0;
}

// A medium handed out as it is: its own path after the date wildcards.
std::wstring ownUrl(const ProxyMediumInfo& medium)
{
    std::wstring url = medium.path();
    if (ReplaceWildcardInUrl(url))
        logInfo(L"Wildcards were replaced in the URL %ls", medium.path().c_str());
    return url;
}

// A profile that the engine would refuse is refused here, with the reason
// in the log and in the answer: at stream time the player would get an
// empty answer and the caller nothing. 1 (an invalid parameter) then.
int refuseProfile(const wchar_t* service, const std::wstring& reason, VARIANT* out)
{
    logWarn(L"%ls refused the profile: %ls", service, reason.c_str());
    if (out) {
        VariantClear(out);
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(reason.c_str());
    }
    return 1;
}

// Why the engine could not stream medium with the profile, or the player
// would not get all of it; empty when it can.
std::wstring mediumMissingValue(const VARIANT& resolved, const ProxyMediumInfo& medium)
{
    std::wstring reason = profileMissingValueFor(resolved, medium.isAudio());
    if (reason.empty())
        reason = profileRtspCodecRefusalFor(resolved, medium.isAudio());
    return reason.empty() ? reason : (medium.isAudio() ? L"audio medium: " : L"video medium: ") + reason;
}

} // namespace

int CVekCtl::RegisterProfile(const wchar_t*, const VARIANT& in, VARIANT*) { return registerProfile(in); }

int CVekCtl::registerProfile(const VARIANT& in)
{
    contracts::RegisterProfileRequest asked;
    SessionRegistration registration;
    HeldVariant resolved, allAlternatives;
    const VARIANT& profile = asked.profile.get();
    try {
        contracts::decode(in, asked);
        registration.user = asked.login;
        registration.guest = asked.guest;
        registration.deviceAddress = asked.deviceAddress;
        registration.text = asked.text;
        registration.timeoutSeconds = asked.timeoutSeconds;
        registration.flags = asked.flags;
        registration.keepOtherSessions = asked.keepOtherSessions;
        registration.sessionKey = sessionKeyFor(asked.sessionName);
        logInfo(L"[CVekCtl::RegisterProfile]");
        resolveProfile(profile, asked.alternatives.get(), resolved.v, allAlternatives.v);
    } catch (const VekException& e) {
        // This line and the code are what callers and log readers have always had.
        logError(L"RegisterProfile threw exception : %ls", e.getMessage());
        return E_INVALIDARG;
    } catch (const std::exception& e) {
        logWarn(L"RegisterProfile failed: %s", e.what());
        return 1;
    }
    try {
        const RegistrationValues values = RegistrationValues::read(profile);
        registration.profile = &profile;
        registration.alternatives = &allAlternatives.v;
        registration.resolved = &resolved.v;
        const std::shared_ptr<ProfileInfo> info = ProfileInfo::registerProfileInfo(registration);
        StreamProxyManager* manager = StreamProxyManager::getInstance(this);
        StreamRouteRequest request;
        fillRouteRequest(request, values, *info);
        runRouteCheck(*manager, request);
        if (request.result != 0)
            return request.result;
        info->setRoute(request.urlHost, request.httpPort, request.rtspPort, routeFlagsOf(request));
        registerStreamSpeed(*manager, *info, values, request.lan, request.direct, 0);
        return 0;
    } catch (const VekException& e) {
        logWarn(L"RegisterProfile failed: %ls", e.getMessage());
        return 1;
    } catch (const std::exception& e) {
        logWarn(L"RegisterProfile failed: %s", e.what());
        return 1;
    }
}

int CVekCtl::GetStreamURL(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    try {
        return getStreamUrl(in, out);
    } catch (const VekException& e) {
        logWarn(L"GetStreamURL failed: %ls", e.getMessage());
        return 1;
    } catch (const std::exception& e) {
        logWarn(L"GetStreamURL failed: %s", e.what());
        return 1;
    }
}

int CVekCtl::getStreamUrl(const VARIANT& in, VARIANT* out)
{
    contracts::GetStreamUrlRequest asked;
    contracts::decode(in, asked);
    const std::wstring& key = asked.sessionKey;
    const std::shared_ptr<ProfileInfo> session = ProfileInfo::findProfileInfo(key);
    if (!session) {
        logWarn(L"GetStreamURL: session %ls not found", maskedKey(key).c_str());
        return 1;
    }
    // A page's list of ids is read where the request holds it, not copied.
    HeldVariant none, answer;
    using ListKind = contracts::GetStreamUrlRequest::ListKind;
    const ListKind kind = asked.kind();
    const VARIANT* idList = kind == ListKind::MediumIds ? &asked.listValue() : &none.v;
    const VARIANT& search = kind == ListKind::Search ? asked.listValue() : none.v;
    const VARIANT& playlist = kind == ListKind::Playlist ? asked.listValue() : none.v;

    std::vector<ProxyMediumInfo> media;
    // A page of a listing carries what the listing read of each medium: the
    // library is not asked a second time for the same records.
    if (!CKivMediaInterface::MediaFromListing(*idList, media)) {
        const int found =
            CKivMediaInterface::GetMediaInfo(session->user(), *idList, media, search, playlist, &answer.v);
        if (found != 0) {
            logWarn(L"GetStreamURL: GetMediaInfo returned error %d", found);
            return found;
        }
    }
    if (unknownMedium(media)) {
        logWarn(L"GetStreamURL: a medium is not known to the media library");
        return 404;
    }

    const RegistrationValues values = RegistrationValues::read(session->profile());
    const int32_t availableKbps = busvalues::number(session->property(L"bitrate")) / 1000;
    {
        StreamProxyManager* manager = StreamProxyManager::getInstance(this);
        StreamRouteRequest request;
        fillRouteRequest(request, values, *session);
        // The URLs name the host the session was registered with: the
        // check runs for what it does, not for a route read back here.
        request.urlHostWanted = false;
        runRouteCheck(*manager, request);
    }
    WebMediaOutcome web;
    const int webResult = resolveWebMedia(*idList, media, *session, values.bitrateKbps, false, web);
    if (webResult != 0)
        return webResult;

    const std::wstring host = session->urlHost();
    const int routeFlags = session->routeFlags();
    int32_t useSdp = values.useSdp;
    std::optional<StreamUrlTemplate> templates[2]; // video, audio
    FromDiskAnswers answers;
    contracts::GetStreamUrlAnswer urls;
    urls.streams.reserve(media.size());
    for (std::size_t j = 0; j < media.size(); ++j) {
        ProxyMediumInfo& medium = media[j];
        applyContainerRule(useSdp, values, medium);
        std::wstring url;
        if (web.proxied[j]) {
            const bool fromDisk = sessionSendsFromDisk(*session, useSdp, availableKbps, medium, &answers);
            // Only a stream of the engine needs the profile's values.
            const std::wstring missing = fromDisk ? std::wstring() : mediumMissingValue(session->resolvedProfile(), medium);
            if (!missing.empty())
                return refuseProfile(L"GetStreamURL", missing, out);
            std::optional<StreamUrlTemplate>& urlTemplate = templates[medium.isAudio() ? 1 : 0];
            if (!urlTemplate) {
                urlTemplate = buildStreamUrlTemplate(session->profileId(), key, host, session->httpPort(),
                                                     session->rtspPort(), medium.isAudio(), session->profile(),
                                                     std::wstring());
                logInfo(L"%ls %ls stream, Stream session: %ls, KivPC IP: %ls", routeName(routeFlags),
                        medium.isAudio() ? L"audio" : L"video", maskedKey(key).c_str(), host.c_str());
            }
            if (fromDisk) {
                url = fromDiskUrl(*urlTemplate, medium);
            } else {
                url = formatStreamUrl(urlTemplate->text, L"M" + medium.mediumId(), L"live", urlTemplate->extension);
                if (medium.isLiveDevice())
                    session->markLiveMedium(medium.mediumId());
            }
            if (session->number() > 0 && j == 0)
                urlTemplate.reset();
        } else {
            url = ownUrl(medium);
        }
        if (j < 10)
            logInfo(L"URL: %ls", withMaskedKey(url, key).c_str());
        urls.streams.push_back(contracts::GetStreamUrlAnswer::Stream{std::move(url), medium.bitrate()});
    }
    // The files sent from disk are registered with the RTSP server when a
    // player first asks for one (registerFileOnFirstPlay), not here.
    if (out)
        contracts::encode(urls, *out);
    return 0;
}

int CVekCtl::RegisterStream(const wchar_t*, const VARIANT& in, VARIANT* out)
{
    try {
        return registerStream(in, out);
    } catch (const VekException& e) {
        logWarn(L"RegisterStream failed: %ls", e.getMessage());
        return 1;
    } catch (const std::exception& e) {
        logWarn(L"RegisterStream failed: %s", e.what());
        return 1;
    }
}

int CVekCtl::registerStream(const VARIANT& in, VARIANT* out)
{
    SessionRegistration registration;
    HeldVariant profile, nowPlaying, ids, search, playlist, alternatives, resolved, allAlternatives;
    int32_t serverSidePlaylist = 0;
    bool updateNowPlaying = false;
    std::wstring nowPlayingId, nowPlayingName;
    try {
        const LONG count = VUtil::GetArrayLength(in);
        registration.user = bstrAt(in, 0);
        registration.sessionKey = sessionKeyFor(bstrAt(in, 1));
        registration.guest = bstrAt(in, 2);
        registration.deviceAddress = bstrAt(in, 3);
        variantAt(in, 4, profile.v);
        registration.text = bstrAt(in, 5);
        registration.timeoutSeconds = longAt(in, 6);
        registration.number = longAt(in, 7);
        registration.mediumIndex = longAt(in, 8);
        registration.flags = longAt(in, 9) | ProfileInfo::kTranscodeCheckOff | ProfileInfo::kNeverFromDisk;
        HeldVariant playlistFlag;
        variantAt(in, 10, playlistFlag.v);
        if (playlistFlag.v.vt != VT_EMPTY)
            serverSidePlaylist = longAt(in, 10);
        variantAt(in, 11, nowPlaying.v);
        if (nowPlaying.v.vt == VT_I4) {
            updateNowPlaying = nowPlaying.v.lVal == 1;
        } else if (nowPlaying.v.vt == (VT_ARRAY | VT_VARIANT) && VUtil::GetArrayLength(nowPlaying.v) == 2) {
            nowPlayingId = bstrAt(nowPlaying.v, 0);
            nowPlayingName = bstrAt(nowPlaying.v, 1);
            updateNowPlaying = true;
        } else if (nowPlaying.v.vt != VT_EMPTY) {
            logWarn(L"Wrong now playlist list parameter: %d", static_cast<int>(nowPlaying.v.vt));
        }
        variantAt(in, 12, ids.v);
        if (count > 13)
            variantAt(in, 13, search.v);
        if (count > 14)
            variantAt(in, 14, playlist.v);
        if (count > 15)
            variantAt(in, 15, alternatives.v);
        if (count > 16)
            registration.keepOtherSessions = VUtil::GetBoolElementLoose(in, 16);
        logDebug(L"%ls", VUtil::dumpVariant(L"CVekCtl::RegisterStream :\n", ids.v).c_str());
        logInfo(L"[CVekCtl::RegisterStream]");
        resolveProfile(profile.v, alternatives.v, resolved.v, allAlternatives.v);
    } catch (const VekException& e) {
        logError(L"RegisterStream threw exception : %ls", e.getMessage());
        return E_INVALIDARG;
    }
    const std::wstring& key = registration.sessionKey;
    const std::wstring& user = registration.user;

    HeldVariant answer;
    std::vector<ProxyMediumInfo> media;
    const int found = CKivMediaInterface::GetMediaInfo(user, ids.v, media, search.v, playlist.v, &answer.v);
    if (found != 0) {
        logWarn(L"[CVekCtl::RegisterStream] GetMediaInfo returned error %d", found);
        return found;
    }
    if (media.empty() || unknownMedium(media)) {
        logWarn(L"[CVekCtl::RegisterStream] GetMediaInfo returned error %d", 404);
        return 404;
    }
    // Every medium of this request is a stream of the engine; none starts
    // and no session is kept for a profile that the engine would refuse.
    for (const ProxyMediumInfo& medium : media) {
        const std::wstring missing = mediumMissingValue(resolved.v, medium);
        if (!missing.empty())
            return refuseProfile(L"RegisterStream", missing, out);
    }

    registration.media = media;
    registration.profile = &profile.v;
    registration.alternatives = &allAlternatives.v;
    registration.resolved = &resolved.v;
    const std::shared_ptr<ProfileInfo> session = ProfileInfo::registerProfileInfo(registration);
    const RegistrationValues values = RegistrationValues::read(profile.v);
    if (values.hasServerSidePlaylist)
        serverSidePlaylist = values.serverSidePlaylist;
    StreamProxyManager* manager = StreamProxyManager::getInstance(this);
    // The route check writes into request from its own thread: it is joined
    // before request goes, whichever way this handler returns.
    StreamRouteRequest request;
    fillRouteRequest(request, values, *session);
    std::thread routeCheck = manager->StartRouteStream(request);
    JoinOnExit routeJoined(routeCheck);

    for (const ProxyMediumInfo& medium : media)
        if (medium.isTvChannel())
            serverSidePlaylist = 0, updateNowPlaying = false;
    if (!registration.guest.empty())
        updateNowPlaying = false;
    if (media.size() < 2)
        serverSidePlaylist = 0;

    WebMediaOutcome web;
    const int webResult = resolveWebMedia(ids.v, media, *session, values.bitrateKbps, true, web);
    if (webResult != 0)
        return webResult;
    if (web.idReplaced)
        updateNowPlaying = false;

    const ProxyMediumInfo& first = media.front();
    if (first.isTvChannel()) {
        // A channel's medium id is its two-letter kind and the channel's id.
        const std::wstring channel = first.mediumId().size() > 2 ? first.mediumId().substr(2) : std::wstring();
        const std::wstring mime = !first.mimeType().empty()                 ? first.mimeType()
                                  : first.mediumId().compare(0, 2, L"TC") == 0 ? L"video/x-tv"
                                                                               : L"video/x-tv-atsc";
        const int tv = CKivStreamerInterface::getInstance().GetTVInfo(channel, mime);
        if (tv != 0) {
            logWarn(L"KSInterface.GetTVInfo returned error %d", tv);
            return tv;
        }
    }
    if (lowered(first.pvrState()) == L"recording") {
        logInfo(L"Streaming current recording. Force to live");
        if (session->property(L"forceLive").empty())
            session->setProperty(L"forceLive", L"1");
    }

    if (updateNowPlaying) {
        logDebug(L"Update the NowPlaying playlist");
        std::wstring updatedId;
        if (CKivMediaInterface::UpdateNowPlaying(user, nowPlayingId, nowPlayingName, media, updatedId) != 0)
            logWarn(L"[CVekCtl::RegisterStream] Failed to update NowPlaying playlist, proceeding without");
        else
            logDebug(L"[CVekCtl::RegisterStream] NowPlaying playlist %ls updated", updatedId.c_str());
    }
    if (serverSidePlaylist == 1) {
        std::wstring playlistId;
        CKivStreamerInterface::getInstance().BuildServerSidePlaylist(user, media, playlistId);
        logDebug(L"Using server-side playlist %ls", playlistId.c_str());
        if (!playlistId.empty())
            for (std::size_t k = 0; k < media.size(); ++k)
                media[k].setMediumId(playlistId.substr(0, 256) + L"-" + std::to_wstring(k));
    }
    session->setMedia(media);

    routeJoined.join();
    if (request.result != 0)
        return request.result;
    const int routeFlags = routeFlagsOf(request);
    session->setRoute(request.urlHost, request.httpPort, request.rtspPort, routeFlags);
    const int32_t speed = registerStreamSpeed(*manager, *session, values, request.lan, request.direct, web.reserveKbps);

    int32_t useSdp = values.useSdp;
    std::shared_ptr<StreamProxy> relay;
    std::optional<StreamUrlTemplate> templates[2]; // video, audio
    HeldVariant urls, sdp;
    VUtil::CreateArray(urls.v, VT_VARIANT, static_cast<LONG>(media.size()));
    const std::size_t startIndex = static_cast<std::size_t>(registration.mediumIndex);
    std::vector<StreamEntry> entries;
    for (std::size_t k = 0; k < media.size(); ++k) {
        const ProxyMediumInfo& medium = media[k];
        const std::wstring component = L"E" + std::to_wstring(k);
        applyContainerRule(useSdp, values, medium);
        if (k == startIndex) {
            if (!registration.guest.empty()) {
                const int admitted = manager->CheckStreaming(key, registration.guest, medium.isAudio(), speed);
                if (admitted != 0) {
                    logWarn(L"Streaming not allowed for user %ls", user.c_str());
                    return admitted;
                }
            }
            bool started = false;
            if (web.proxied[k] && (values.startStream != 0 || useSdp != 0)) {
                relay = manager->findStreamProxy(key);
                if (!relay) {
                    relay = std::make_shared<StreamProxy>(key, request.direct, manager);
                    manager->addStreamProxy(relay);
                    logDebug(L"---- proxy added");
                }
                started = relay->launchStream(session, session->profileId(), medium.isAudio(), medium, component);
                logDebug(L"---- stream launched");
                if (started && useSdp > 0)
                    started = relay->waitLaunched(kLaunchWaitMs);
            }
            if (useSdp > 0 && !started)
                return 23;
            if (firewallWarningShown())
                notifyStreamActivity(false);
            m_timer.cancel();
            if (request.lan)
                armFirewallNotice();
        }
        std::wstring url;
        if (web.proxied[k]) {
            std::optional<StreamUrlTemplate>& urlTemplate = templates[medium.isAudio() ? 1 : 0];
            if (!urlTemplate) {
                urlTemplate = buildStreamUrlTemplate(session->profileId(), key, request.urlHost, request.httpPort,
                                                     request.rtspPort, medium.isAudio(), profile.v,
                                                     relay ? relay->queryText() : std::wstring());
                logInfo(L"%ls %ls stream, Device IP: %ls, KivPC IP: %ls", routeName(routeFlags),
                        medium.isAudio() ? L"audio" : L"video", registration.deviceAddress.c_str(),
                        request.urlHost.c_str());
            }
            url = formatStreamUrl(urlTemplate->text, component, L"live", urlTemplate->extension);
            session->setComponent(static_cast<int32_t>(k), component);
            if (medium.isLiveDevice())
                session->markLiveMedium(medium.mediumId());
            entries.push_back(StreamEntry{medium.mediumId(), component, medium.isAudio(), medium.path(),
                                          medium.bitrate(), medium.duration()});
            session->setEntries(entries);
            if (registration.number > 0 && k == 0)
                urlTemplate.reset();
            logDebug(L"---- built url");
            if (k == startIndex && useSdp > 0) {
                logDebug(L"---- getting sdp");
                if (!relay)
                    return 23;
                HeldVariant described;
                if (CKivRTSPServerInterface::GetSDPFileFromRTSPServer(request.urlHost, url, relay->streamId(),
                                                                      &described.v) != 0)
                    return 23;
                logDebug(L"---- sdp returned");
                if (described.v.vt == (VT_ARRAY | VT_VARIANT) && VUtil::GetArrayLength(described.v) > 0)
                    variantAt(described.v, 0, sdp.v);
                logDebug(L"---- got sdp");
            }
        } else {
            url = ownUrl(medium);
        }
        VUtil::PutElement_wstring(urls.v, static_cast<LONG>(k), url);
        if (k < 10)
            logInfo(L"URL: %ls", withMaskedKey(url, key).c_str());
    }
    CKivRTSPServerInterface::RegisterDirectFileStream(media);
    VariantClear(out);
    VUtil::CreateArray(*out, VT_VARIANT, 5);
    VUtil::PutElement_VARIANT(*out, 0, urls.v);
    VUtil::PutElement_long(*out, 1, routeFlags);
    VUtil::PutElement_long(*out, 2, speed);
    VUtil::PutElement_VARIANT(*out, 3, sdp.v);
    VUtil::PutElement_VARIANT(*out, 4, answer.v);
    logInfo(L"Using SDP file\n%ls", sdp.v.vt == VT_BSTR ? busvalues::text(sdp.v).c_str() : L"");
    return 0;
}

} // namespace kiv::streamerproxy
