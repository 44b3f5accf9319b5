/*
 * Starts and stops streams over the bus, asks for transcoding and playlists, and tells the
 * streaming service whether each stream has viewers. That last part shares the m_viewers table,
 * guarded by m_tableLock. NotifyClientConnected and ClaimStream report a viewer on the caller's
 * own thread, while NotifyClientDisconnected only counts and wakes the worker, which reports the
 * departure after a quiet time. The worker runs between start and stop, and without it departures
 * are not sent. The other requests do not touch the table.
 */
#include "kiv/streamerproxy/CKivStreamerInterface.h"

#include "kiv/streamerproxy/CKivMediaInterface.h"
#include "kiv/streamerproxy/CVekCtl.h"
#include "kiv/streamerproxy/MediaTypes.h"

#include "BusValues.h"

#include "kiv/contracts/StartStreamFromId.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/StreamStartFailure.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/vek/VUtil.h"

#include <cwctype>

namespace kiv::streamerproxy {

namespace bv = busvalues;

namespace {

const wchar_t* const kAny = L"Any";

PMutex g_streamIdLock;
int32_t g_lastStreamId = 0;

// Ids are chosen here and not by the service. The first is 1, and the lock keeps two threads from
// drawing the same one.
int32_t nextStreamId()
{
    PScopedLock lock(g_streamIdLock);
    return ++g_lastStreamId;
}

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Any value that is not an array of variants counts as empty, so a caller's loop over it does not
// run.
LONG arrayLength(const VARIANT& value)
{
    if (value.vt != (VT_ARRAY | VT_VARIANT))
        return 0;
    return VUtil::GetArrayLength(value);
}

/// The first len(format) characters of value equal format (ignoring case when asked).
bool startsWithFormat(const std::wstring& value, const std::wstring& format, bool ignoreCase)
{
    // An empty format would match every value, so transcodingNeeded turns it away first.
    if (value.size() < format.size())
        return false;
    const std::wstring head = value.substr(0, format.size());
    return ignoreCase ? lower(head) == lower(format) : head == format;
}

/// Integer value of a pair; false when the pair is missing.
bool pairNumber(const VARIANT& pairs, const wchar_t* name, int32_t& value)
{
    // value is untouched when the pair is missing, so a caller's preset of 0 stands.
    std::wstring text;
    if (!bv::pairText(pairs, name, text))
        return false;
    value = bv::number(text);
    return true;
}

/// The local decision: false only when the medium's format, rate and size
/// all suit the device as they are.
bool transcodingNeeded(const ProxyMediumInfo& medium, const VARIANT& urlInfo, const VARIANT& deviceInfo,
                       const VARIANT& formats)
{
    // Doubt is settled towards transcoding: a missing format, rate or size, or an exception, gives
    // true.
    try {
        std::wstring format;
        if (!bv::pairText(urlInfo, L"Format", format) || format.empty())
            return true;
        const wchar_t* codecKey = medium.isAudio() ? L"audioCodec" : L"videoCodec";
        std::wstring codec;
        // The device's own codec must match in exact case, whereas the entries of formats below
        // match in any case. With format "h264", a codec "h264-main" matches here and "H264-main"
        // only there.
        bool matches = bv::pairText(deviceInfo, codecKey, codec) && startsWithFormat(codec, format, false);
        if (!matches && formats.vt == (VT_ARRAY | VT_VARIANT)) {
            const LONG n = VUtil::GetArrayLength(formats);
            for (LONG i = 0; i < n && !matches; ++i) {
                HeldVariant entry;
                bv::element(formats, i, entry.v);
                matches = bv::pairText(entry.v, codecKey, codec) && startsWithFormat(codec, format, true);
            }
        }
        if (!matches)
            return true;
        int32_t mediumRate = 0, deviceRate = 0;
        // The device rate is divided by 1000 and given 30 percent of headroom before it is
        // compared. A device rate of 2000000 allows up to 2600, so a medium at 2500 passes and one
        // at 2700 is transcoded. A medium rate below 1 counts as unknown.
        if (!pairNumber(urlInfo, L"bitrate", mediumRate) || !pairNumber(deviceInfo, L"bitrate", deviceRate) ||
            mediumRate < 1 || (deviceRate / 1000) * 1.3 < mediumRate)
            return true;
        std::wstring mediaType;
        bv::pairText(urlInfo, L"mediaType", mediaType);
        // Only the prefix counts, so "audio/mpeg" skips the size test. An empty mediaType is
        // handled as video and must fit.
        if (mediaType.compare(0, 5, L"audio") != 0) {
            // Both sides must fit: a 1280 by 720 medium on a 1280 by 600 device is transcoded
            // because of y.
            for (const wchar_t* side : {L"x", L"y"}) {
                int32_t mediumSize = 0, deviceSize = 0;
                if (!pairNumber(urlInfo, side, mediumSize) || !pairNumber(deviceInfo, side, deviceSize) ||
                    deviceSize < mediumSize)
                    return true;
            }
        }
        return false;
    } catch (const VekException& e) {
        logError(L"[CKivStreamerInterface::TranscodeNeeded] Unexpected error: %.1024ls", e.getMessage());
        return true;
    }
}

} // namespace

// The instance is created on first use and never deleted, so it stays usable while other static
// objects are destroyed at exit.
CKivStreamerInterface& CKivStreamerInterface::getInstance()
{
    static CKivStreamerInterface* instance = new CKivStreamerInterface();
    return *instance;
}

// A second call while the worker exists does nothing. m_workerLock keeps start and stop from
// overlapping.
void CKivStreamerInterface::start()
{
    PScopedLock lock(m_workerLock);
    if (m_worker)
        return;
    // Must come before the thread is created: a stop flag left from an earlier run would end the
    // new worker at once.
    m_stop.reset();
    m_worker = new PThread(this, &CKivStreamerInterface::run);
}

void CKivStreamerInterface::stop()
{
    PScopedLock lock(m_workerLock);
    if (!m_worker)
        return;
    // The stop flag is set before the wake-up. In the reverse order the worker could clear the
    // wake-up, find no stop flag yet and then wait for good.
    m_stop.signal();
    m_work.signal();
    // Joining with m_workerLock held cannot deadlock, because the worker takes m_tableLock and not
    // this one. It also keeps start from creating a second worker before the first has ended.
    m_worker->join();
    delete m_worker;
    m_worker = nullptr;
    // Clears the wake-up signalled above, so that a later worker begins by waiting.
    m_work.reset();
}

int CKivStreamerInterface::run(PThreadArg)
{
    // The stop flag is looked at before each wait: a stop that came while a
    // pass ran had its wake-up cleared by the pass's reset below.
    while (!m_stop.isSet()) {
        m_work.wait();
        // This pause lets quick reconnects cancel out. If the count goes 1, 0, 1 within kQuietMs,
        // it again agrees with lastConnected and nothing is sent. A stop ends the pause early.
        if (m_stop.waitFor(kQuietMs))
            break;
        // Held across the bus calls of the whole walk, so reports go out in the order of the
        // changes. Connects and disconnects wait meanwhile.
        PScopedLock lock(m_tableLock);
        const uint32_t now = kiv::platform::GetTickCount();
        for (auto it = m_viewers.begin(); it != m_viewers.end();) {
            Viewers& entry = it->second;
            if (!entry.notified || entry.lastConnected != (entry.connected > 0))
                notifyIfChanged(it->first, entry);
            // Unsigned subtraction stays right when the tick count wraps: now 0x10 and lastChange
            // 0xFFFFFFF0 give 32 ms. Expiry is judged only during a pass, so an entry can outlive
            // its lifetime while the worker waits.
            if (now - entry.lastChange > kEntryLifetimeMs)
                it = m_viewers.erase(it);
            else
                ++it;
        }
        // Cleared under the table lock, so that a departure recorded after the
        // walk sets the flag again and is not lost.
        m_work.reset();
    }
    return 0;
}

// Only the step to a first viewer reaches the service; going from 1 to 2 leaves the told state as
// it is. The result of the notification is dropped and 0 is returned.
int CKivStreamerInterface::NotifyClientConnected(int32_t streamId)
{
    PScopedLock lock(m_tableLock);
    Viewers& entry = m_viewers[streamId];
    ++entry.connected;
    entry.lastChange = kiv::platform::GetTickCount();
    if (!entry.notified || entry.lastConnected != (entry.connected > 0))
        notifyIfChanged(streamId, entry);
    return 0;
}

int CKivStreamerInterface::NotifyClientDisconnected(int32_t streamId)
{
    PScopedLock lock(m_tableLock);
    Viewers& entry = m_viewers[streamId];
    --entry.connected;
    entry.lastChange = kiv::platform::GetTickCount();
    // Signalled under the table lock, as the worker's reset is, so the two cannot cross and lose
    // this departure.
    m_work.signal();
    return 0;
}

// Asks whether a stream can still be joined before a viewer is counted. The bus call is skipped
// when the service already knows of a viewer who is still there. Otherwise only a "not found" from
// the service gives false, and a failed call lets the viewer go on.
bool CKivStreamerInterface::ClaimStream(int32_t streamId)
{
    PScopedLock lock(m_tableLock);
    Viewers& entry = m_viewers[streamId];
    if (entry.notified && entry.lastConnected && entry.connected > 0)
        return true;
    bool answered = false;
    const int result = doNotify(L"NotifyClientConnected", L"ClaimStream", streamId, &answered);
    // Its "not found" is the one answer that says the stream is gone; no
    // such service or a failure say nothing of the stream.
    if (answered && result == VEK_R_NOTFOUND) {
        logInfo(L"[CKivStreamerInterface::ClaimStream] stream %d is gone or stopping (0x%x)", static_cast<int>(streamId),
                static_cast<unsigned>(result));
        return false;
    }
    // Told joined: once this connection's relay counts itself, nothing
    // changes; if it never does, the worker reports the departure.
    entry.notified = true;
    entry.lastConnected = true;
    entry.lastChange = kiv::platform::GetTickCount();
    // With connected at 0 and lastConnected true the two differ, so the next pass sends
    // NotifyClientDisconnected unless a viewer is counted during the quiet time.
    m_work.signal();
    return true;
}

// Counts table entries, not viewers: a stream that everyone has left stays in until it expires.
std::size_t CKivStreamerInterface::viewerEntries()
{
    PScopedLock lock(m_tableLock);
    return m_viewers.size();
}

// The caller must hold m_tableLock, which keeps entry valid during the bus call. Nothing is
// compared here; callers check for a change first.
int CKivStreamerInterface::notifyIfChanged(int32_t streamId, Viewers& entry)
{
    const bool connected = entry.connected > 0;
    const int result = connected ? doNotify(L"NotifyClientConnected", L"doNotifyClientConnected", streamId)
                                 : doNotify(L"NotifyClientDisconnected", L"doNotifyClientDisconnected", streamId);
    // A failed notification is not retried: the state counts as told.
    entry.notified = true;
    entry.lastConnected = connected;
    return result;
}

int CKivStreamerInterface::doNotify(const wchar_t* service, const wchar_t* logName, int32_t streamId, bool* answered)
{
    // Cleared first, so every early return leaves it false. It lets the caller tell a code given
    // by the service from the E_FAIL made up here.
    if (answered)
        *answered = false;
    if (isDebugLogEnabled())
        logDebug(L"[CKivStreamerInterface::%ls] %d", logName, static_cast<int>(streamId));
    try {
        HeldVariant input, result, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 1);
        VUtil::PutElement_long(input.v, 0, streamId);
        const LONG sent = CVekCtl::send(kAny, service, input.v, &result.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0) {
            logDebug(L"[CKivStreamerInterface::%ls] %ls returned error %x", logName, service, static_cast<unsigned>(sent));
            return E_FAIL;
        }
        // The code is read, not checked, because a refusal such as "not found" has to reach
        // ClaimStream as a value.
        const LONG code = VUtil::GetSingleRetcode(codes.v);
        if (answered)
            *answered = true;
        if (code != 0)
            logDebug(L"[CKivStreamerInterface::%ls] %ls answered %x", logName, service, static_cast<unsigned>(code));
        return static_cast<int>(code);
    } catch (const VekException& e) {
        logDebug(L"[CKivStreamerInterface::%ls] Unexpected error: %.1024ls", service, e.getMessage());
        return E_FAIL;
    }
}

// Returns 0, the transport error, kMediumUnreadable with the reason in started.text, or -1 after
// an exception. The stream id is filled in before the request goes out, so it is set on failure
// too.
int CKivStreamerInterface::StartStream(const StreamStart& request, StartedStream& started)
{
    const uint32_t began = kiv::platform::GetTickCount();
    const int32_t id = nextStreamId();
    started.streamId = id;
    logInfo(L"[CKivStreamerInterface::StartStream] %d,%ls,%ls,%ls,%ls", static_cast<int>(id), request.login.c_str(),
            maskedSessionKey(request.thirdKey).c_str(), request.sharer.c_str(), request.mediumId.c_str());
    try {
        HeldVariant input, result, codes, answer;
        contracts::StartStreamFromIdRequest asked;
        asked.login = request.login;
        asked.streamId = id;
        asked.sessionKey = request.thirdKey;
        asked.mediumId = request.mediumId;
        asked.startIndex = request.startIndex;
        asked.startOffset = request.startOffset;
        if (request.deviceInfo)
            asked.deviceInfo = contracts::WireValue::copyOf(*request.deviceInfo);
        asked.sharer = request.sharer;
        asked.audioOnly = request.audioOnly;
        if (request.bitrates)
            asked.bitrates = contracts::WireValue::copyOf(*request.bitrates);
        // No recording and no overlay: the service's defaults.
        asked.keepOtherSessions = request.admission;
        if (request.secondParameters)
            asked.streamSettings = contracts::WireValue::copyOf(*request.secondParameters);
        contracts::encode(asked, input.v);
        const LONG sent = CVekCtl::send(kAny, L"StartStreamFromId", input.v, &result.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0) {
            logError(L"[CKivStreamerInterface::StartStream] %d StartStreamFromId returned error 0x%x",
                     static_cast<int>(id), static_cast<unsigned>(sent));
            return sent;
        }
        // Tested ahead of CheckSingleRetcode, so that the refusal's reason can still be unpacked
        // from result.
        if (VUtil::GetSingleRetcode(codes.v) == kiv::foundation::kMediumUnreadable) {
            // A medium that does not open: the player is told the reason
            // that came with the code.
            bv::element(result.v, 0, answer.v);
            contracts::StartStreamFromIdRefusal refusal;
            contracts::decode(answer.v, refusal);
            started.text = refusal.reason;
            logWarn(L"[CKivStreamerInterface::StartStream] %d cannot start: %ls", static_cast<int>(id),
                    started.text.c_str());
            return kiv::foundation::kMediumUnreadable;
        }
        VUtil::CheckSingleRetcode(codes.v, nullptr);
        bv::element(result.v, 0, answer.v);
        contracts::StartStreamFromIdAnswer stream;
        contracts::decode(answer.v, stream);
        started.host = stream.host;
        started.port = stream.port;
        started.durationMs = stream.durationMs;
        started.firstFlag = stream.seekable;
        started.secondFlag = stream.skipsDecoding;
        started.text = stream.extraQuery;
        int32_t audioRate = 0, videoRate = 0;
        pairNumber(stream.streamSettings.get(), L"abps", audioRate);
        pairNumber(stream.streamSettings.get(), L"vbps", videoRate);
        // A missing rate adds 0. The sum is made in 64 bits so that two large rates cannot
        // overflow: 128000 and 1500000 give 1628.
        started.speedKbps = static_cast<int32_t>((static_cast<int64_t>(audioRate) + videoRate) / 1000);
        logInfo(L"[CKivStreamerInterface::StartStream] %d returned in %dms host: %ls:%d, duration %dms, speed %dkbps",
                static_cast<int>(id), static_cast<int>(kiv::platform::GetTickCount() - began), started.host.c_str(),
                static_cast<int>(started.port), static_cast<int>(started.durationMs),
                static_cast<int>(started.speedKbps));
        return 0;
    } catch (const VekException& e) {
        logError(L"[CKivStreamerInterface::StartStream] %d: %.1024ls", static_cast<int>(id), e.getMessage());
        return -1;
    }
}

// Both lists go out in one request, and the service sees them apart by the reason text in each
// entry.
int CKivStreamerInterface::StopStreams(std::vector<int32_t> streams, std::vector<int32_t> mainUserStreams)
{
    try {
        HeldVariant input, result, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, static_cast<LONG>(streams.size() + mainUserStreams.size()));
        LONG at = 0;
        for (const auto* list : {&streams, &mainUserStreams}) {
            // The list's address picks the reason, while at runs on across both lists. Two streams
            // and one main user stream fill entries 0 and 1 with an empty reason and entry 2 with
            // kMainUserReason.
            const std::wstring reason = list == &streams ? std::wstring() : std::wstring(kMainUserReason);
            for (int32_t id : *list) {
                HeldVariant entry;
                VUtil::CreateArray(entry.v, VT_VARIANT, 2);
                VUtil::PutElement_long(entry.v, 0, id);
                VUtil::PutElement_wstring(entry.v, 1, reason);
                VUtil::PutElement_VARIANT(input.v, at++, entry.v);
            }
        }
        const LONG sent = CVekCtl::send(kAny, L"StopStreams", input.v, &result.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0) {
            logError(L"[CKivStreamerInterface::StopStreams] StopStreams returned error 0x%x", static_cast<unsigned>(sent));
            return sent;
        }
        VUtil::CheckSingleRetcode(codes.v, nullptr);
        return 0;
    } catch (const VekException& e) {
        logError(L"[CKivStreamerInterface::StopStreams] Unexpected error: %.1024ls", e.getMessage());
        return E_FAIL;
    }
}

// True means that mediumId holds the id to play instead. False means there is none: error is then
// 404 when the medium's information could not be had, or the service's code when it refused. It
// stays 0 when no transcoding is needed, and also after a transport failure or an exception.
bool CKivStreamerInterface::TranscodeNeeded(const ProxyMediumInfo& medium, const VARIANT& deviceInfo,
                                            const VARIANT& formats, bool check, std::wstring& mediumId, int& error)
{
    error = 0;
    HeldVariant urlInfo;
    if (CKivMediaInterface::GetURLInfo(medium, &urlInfo.v) != 0) {
        error = 404;
        return false;
    }
    // Without check the local decision is skipped and the service is always asked.
    if (check && !transcodingNeeded(medium, urlInfo.v, deviceInfo, formats))
        return false;
    try {
        HeldVariant input, result, codes, answer;
        VUtil::CreateArray(input.v, VT_VARIANT, 5);
        VUtil::PutElement_wstring(input.v, 0, medium.path());
        VUtil::PutElement_VARIANT(input.v, 1, urlInfo.v);
        VUtil::PutElement_VARIANT(input.v, 2, deviceInfo);
        VUtil::PutElement_bool(input.v, 3, false);
        VUtil::PutElement_VARIANT(input.v, 4, formats);
        logDebug(L"[CKivStreamerInterface::TranscodeNeeded] Process Transcode Url %ls", medium.path().c_str());
        const LONG sent = CVekCtl::send(kAny, L"ProcessTranscodeUrl", input.v, &result.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0) {
            logError(L"[CKivStreamerInterface::TranscodeNeeded] ProcessTranscodeUrl returned error %x",
                     static_cast<unsigned>(sent));
            return false;
        }
        // The service's own code goes back to the caller, which must not
        // hand out a URL for a medium the service refused.
        const LONG code = VUtil::GetSingleRetcode(codes.v);
        if (code != 0) {
            logError(L"[CKivStreamerInterface::TranscodeNeeded] ProcessTranscodeUrl answered %d", static_cast<int>(code));
            error = code;
            return false;
        }
        mediumId = VUtil::GetElementWString(result.v, 0);
        return !mediumId.empty();
    } catch (const VekException& e) {
        logError(L"[CKivStreamerInterface::TranscodeNeeded] Unexpected error: %.1024ls", e.getMessage());
        return false;
    }
}

// The ids keep the order of media. playlistId is written only after the service has accepted the
// request.
int CKivStreamerInterface::BuildServerSidePlaylist(const std::wstring& login, const std::vector<ProxyMediumInfo>& media,
                                                   std::wstring& playlistId)
{
    try {
        HeldVariant input, ids, result, codes;
        std::vector<std::wstring> idTexts;
        for (const ProxyMediumInfo& medium : media)
            idTexts.push_back(medium.mediumId());
        VUtil::CreateArray(input.v, VT_VARIANT, 3);
        VUtil::PutElement_wstring(input.v, 0, login);
        bv::textArray(ids.v, idTexts);
        VUtil::PutElement_VARIANT(input.v, 1, ids.v);
        VUtil::PutElement_long(input.v, 2, 0);
        const LONG sent = CVekCtl::send(kAny, L"BuildPlaylist", input.v, &result.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0) {
            logError(L"[CKivStreamerInterface::BuildServerSidePlaylist] Request returned 0x%x", static_cast<unsigned>(sent));
            return sent;
        }
        VUtil::CheckSingleRetcode(codes.v, nullptr);
        playlistId = VUtil::GetElementWString(result.v, 0);
        return 0;
    } catch (const VekException& e) {
        logWarn(L"[CKivStreamerInterface::BuildServerSidePlaylist] Unexpected error: %.1024ls", e.getMessage());
        return E_FAIL;
    }
}

// False also covers a failed request and a medium without a media type, so it does not prove that
// the medium is video.
bool CKivStreamerInterface::IsAudio(const std::wstring& login, const std::wstring& mediumId)
{
    try {
        HeldVariant input, result, codes, pairs;
        bv::textArray(input.v, {login, mediumId});
        if (CVekCtl::send(kAny, L"GetExternalUrlInfoFromId", input.v, &result.v, VEK_NOFLAGS, &codes.v) != 0)
            return false;
        VUtil::CheckSingleRetcode(codes.v, nullptr);
        bv::element(result.v, 0, pairs.v);
        const LONG n = arrayLength(pairs.v);
        for (LONG i = 0; i < n; ++i) {
            std::wstring name, value;
            VUtil::GetPair(pairs.v, i, name, value);
            // The first non-empty media type decides. The name matches in any case, but the value
            // must contain "audio" in lower case.
            if (lower(name) == L"mediatype" && !value.empty())
                return value.find(L"audio") != std::wstring::npos;
        }
        return false;
    } catch (const VekException& e) {
        logWarn(L"[CKivStreamerInterface::IsAudio]: %ls", e.getMessage());
        return false;
    }
}

// Returns 0 when a tuner can be used, 2 or 3 when the kind is taken, and 4 when no tuner of that
// kind is listed. Transport errors and E_FAIL come back through the same int.
int CKivStreamerInterface::GetTVInfo(const std::wstring& channelId, const std::wstring& mimeType)
{
    logInfo(L"[CKivStreamerInterface::GetTVInfo] GetTVInfo looking for mimeType %ls", mimeType.c_str());
    try {
        HeldVariant input, result, codes, answer;
        const LONG sent = CVekCtl::send(kAny, L"GetTVInfo", input.v, &result.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0) {
            logError(L"[CKivStreamerInterface::GetTVInfo] GetTVInfo returned error %x", static_cast<unsigned>(sent));
            return sent;
        }
        VUtil::CheckSingleRetcode(codes.v, nullptr);
        bv::element(result.v, 0, answer.v);
        // Element 0 holds the number of tuners and the tuners follow from index 1, which is why
        // the loop runs from 1 up to and including count.
        const LONG count = VUtil::GetElement_long(answer.v, 0);
        const std::wstring tv = L"video/x-tv";
        int state = 4;
        for (LONG i = 1; i <= count; ++i) {
            HeldVariant entry;
            bv::element(answer.v, i, entry.v);
            const LONG status = VUtil::GetElement_long(entry.v, 0);
            const std::wstring holder = VUtil::GetElementWString(entry.v, 1);
            const std::wstring type = VUtil::GetElementWString(entry.v, 2);
            // There are just two kinds, "video/x-tv" and everything else, so two different types
            // count as the same kind when neither is "video/x-tv".
            const bool sameKind = type == mimeType || (type != tv && mimeType != tv);
            if (!holder.empty()) {
                logDebug(L"[CKivStreamerInterface::GetTVInfo] Tuner type '%ls' is busy - status %d on %ls", type.c_str(),
                         static_cast<int>(status), holder.c_str());
                // Status 3 blocks whoever holds the tuner. Status 2 blocks unless the holder is
                // channelId itself, which gives 0. The search goes on, so a later tuner of the
                // same kind can replace this state.
                if (sameKind)
                    state = (status == 3 || (status == 2 && holder != channelId)) ? static_cast<int>(status) : 0;
            } else if (sameKind) {
                // A tuner with no holder and a status other than 3 settles the matter, so the
                // break keeps later busy ones from overwriting the 0.
                if (status != 3) {
                    logDebug(L"[CKivStreamerInterface::GetTVInfo] Tuner type '%ls' is free", type.c_str());
                    state = 0;
                    break;
                }
                logDebug(L"[CKivStreamerInterface::GetTVInfo] Tuner type '%ls' is being used by mediacenter", type.c_str());
                state = 3;
            }
        }
        return state;
    } catch (const VekException& e) {
        logError(L"[CKivStreamerInterface::GetTVInfo] Unexpected error: %.1024ls", e.getMessage());
        return E_FAIL;
    }
}

} // namespace kiv::streamerproxy
