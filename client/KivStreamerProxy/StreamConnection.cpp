/*
 * Decides whether a player's request joins a running stream or starts its own, and connects it to
 * the encoder. ReuseOrStartStream searches the manager's list, takes over the parameters of a
 * match, and otherwise passes through admission, the stopping of guests' streams and the launch in
 * start(). PreStartStream does the launch on a thread of its own. The list has the manager's lock,
 * while each connection guards its request and parameters with m_lock. The starting flag links the
 * connections: whoever finds one that is starting waits for the flag to drop before reading its
 * parameters.
 */
#include "kiv/streamerproxy/StreamConnection.h"

#include "kiv/streamerproxy/CKivMediaInterface.h"
#include "kiv/streamerproxy/CKivStreamerInterface.h"
#include "kiv/streamerproxy/FromDiskFiles.h"
#include "kiv/streamerproxy/StreamProxyManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <chrono>
#include <ctime>
#include <cwchar>
#include <system_error>
#include <thread>
#include <vector>

namespace kiv::streamerproxy {

namespace {

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

} // namespace

// The session key is read from the parameter before the move and the profile id from the member
// after it. Members are initialised in the order the class declares them, so that order has to
// stay: key, profile, id. A null profile gives an empty key and the id 0.
StreamConnection::StreamConnection(StreamProxyManager& manager, std::shared_ptr<ProfileInfo> profile,
                                   const std::wstring& mediumId, const std::wstring& token)
    : m_manager(manager), m_sessionKey(profile ? profile->sessionKey() : std::wstring()), m_mediumId(mediumId),
      m_token(token), m_profile(std::move(profile)), m_profileId(m_profile ? m_profile->profileId() : 0)
{
}

// A token starting with C or N plays a file directly, with no encoder launched. The test is
// case-sensitive, and an empty token is not from disk.
bool StreamConnection::fromDisk() const { return !m_token.empty() && (m_token[0] == L'C' || m_token[0] == L'N'); }

// Session key K with player address A gives K@A, so two players of one session start their streams
// under different keys.
std::wstring StreamConnection::streamKey() const
{
    return m_playerAddress.empty() ? m_sessionKey : m_sessionKey + L"@" + m_playerAddress;
}

std::wstring StreamConnection::user() const { return m_profile ? m_profile->user() : std::wstring(); }

std::wstring StreamConnection::sharingUser() const { return m_profile ? m_profile->guest() : std::wstring(); }

// A connection without a profile has an empty guest and counts as the owner's.
// PreemptSharedStreams acts only for such connections and spares the others like them.
// CheckStreaming tests the guest name itself, so REMOTE still goes through its checks.
bool StreamConnection::ownersClient() const
{
    const std::wstring guest = sharingUser();
    return guest.empty() || guest == L"REMOTE";
}

void StreamConnection::setRequest(const PlayerRequest& request)
{
    PScopedLock lock(m_lock);
    m_request = request;
}

PlayerRequest StreamConnection::request() const
{
    PScopedLock lock(m_lock);
    return m_request;
}

StreamParams StreamConnection::params() const
{
    // Callers get a snapshot. Two calls in a row may see different values if another thread writes
    // between them.
    PScopedLock lock(m_lock);
    return m_params;
}

void StreamConnection::setParams(const StreamParams& params)
{
    PScopedLock lock(m_lock);
    m_params = params;
}

// Gives how old a matching connection may be for findRecent to reuse it. Zero does not forbid
// reuse: it lifts the age limit.
int StreamConnection::ReuseWindowSeconds() const
{
    if (!m_profile)
        return m_manager.reuseSeconds;
    if (equalsNoCaseInLocale(m_profile->deviceValue(L"videoTransport"), L"mmsh") ||
        equalsNoCaseInLocale(m_profile->deviceValue(L"audioTransport"), L"mmsh"))
        return kMmshReuseSeconds;
    if ((equalsNoCaseInLocale(m_profile->deviceValue(L"videotransport"), L"http") ||
         equalsNoCaseInLocale(m_profile->deviceValue(L"audiotransport"), L"http")) &&
        equalsNoCaseInLocale(m_profile->deviceValue(L"videocontainer"), L"mpegts") &&
        equalsNoCaseInLocale(m_profile->deviceValue(L"mpegtsmethod"), L"segmented"))
        return 0;
    return m_manager.reuseSeconds;
}

void StreamConnection::CopyStreamParams(const StreamConnection& other)
{
    // The copy is complete and the other connection's lock released before this one's is taken.
    // The two locks are never held together, so two connections copying from each other cannot
    // deadlock.
    const StreamParams taken = other.params();
    setParams(taken);
}

void StreamConnection::takeOver(const StreamConnection& other, bool withResume)
{
    CopyStreamParams(other);
    if (withResume) {
        const int32_t resume = other.request().resumePositionMs;
        PScopedLock lock(m_lock);
        m_request.resumePositionMs = resume;
    }
}

bool StreamConnection::usable(const StreamConnection& other)
{
    // A preempted stream keeps its host and port in the parameters, so they alone would make it
    // look as if it still ran.
    if (other.m_preempted)
        return false;
    // A failed start leaves no encoder; a newer connection may have taken
    // other's place in the list while its stream runs on.
    const StreamParams params = other.params();
    return !params.encoderHost.empty() && params.encoderPort != 0;
}

// Must be called without the list lock, which the starting connection may need for its admission.
// It also returns after kStartWaitMs or when the manager stops, without saying which, so the
// caller has to check what it then finds.
void StreamConnection::WaitWhileStarting(const StreamConnection& other)
{
    for (int waited = 0; other.starting && waited < kStartWaitMs; waited += kStartPollMs) {
        if (m_manager.stop || m_manager.stopAll)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
    }
}

bool StreamConnection::isLive() const { return m_profile && !fromDisk() && m_profile->isLiveMedium(m_mediumId); }

bool StreamConnection::rtsp() const
{
    const int protocol = request().protocol;
    return protocol == PlayerRequest::kRtsp || protocol == PlayerRequest::kRtspOverHttp;
}

std::shared_ptr<StreamConnection> StreamConnection::findLiveLocked() const
{
    // A tuner or a webcam feeds one engine: a second engine on it would stop
    // the first viewer's stream, so every viewer of the channel gets the one
    // that runs, whatever its session, player or profile.
    const auto& list = m_manager.connectionsLocked();
    for (auto listed = list.rbegin(); listed != list.rend(); ++listed) {
        const StreamConnection& q = **listed;
        if (&q == this || q.m_mediumId != m_mediumId || !q.isLive() || q.ended || q.m_preempted)
            continue;
        // A connection still starting is accepted although it has no encoder yet; takeOverRecent
        // waits for it and tests it again.
        if (q.starting || usable(q))
            return *listed;
    }
    return nullptr;
}

// Searches from the newest connection back and reports in how why one matched. The match may still
// be starting or may have failed, since nothing waits under the list lock; takeOverRecent settles
// that afterwards.
std::shared_ptr<StreamConnection> StreamConnection::findRecent(Found& how, bool claim)
{
    how = Found::None;
    const int window = ReuseWindowSeconds();
    const PlayerRequest mine = request();
    // Ages are measured back from this connection's own start time, so the caller sets startTime
    // before the search.
    const int64_t began = startTime;
    PScopedLock lock(m_manager.connectionsLock());
    const auto& list = m_manager.connectionsLocked();
    for (auto listed = list.rbegin(); listed != list.rend(); ++listed) {
        const StreamConnection& q = **listed;
        if (&q == this || q.m_sessionKey != m_sessionKey || !q.m_profile || !m_profile)
            continue;
        if (!samePlayer(q))
            continue;
        const bool sameProfile = m_profile->isSameProfile(*q.m_profile, false);
        if (sameProfile && q.m_mediumId == m_mediumId && q.m_profileId == m_profileId &&
            q.request().forceTranscoding == mine.forceTranscoding) {
            // A seek or a POST continues a stream that the player already has, so the age of the
            // match does not matter.
            if (mine.seeking || mine.requestKind == PlayerRequest::kPost) {
                how = Found::SeekOrPost;
                return *listed;
            }
            // With a window of 10 and a connection started at 100, a request at 110 reuses it and
            // one at 111 does not. A range request still may, if data went out within the last
            // kRangeReuseSeconds.
            if (window == 0 || q.startTime + window >= began ||
                (mine.rangeRequest && q.lastDataTime + kRangeReuseSeconds >= began)) {
                how = Found::Reuse;
                return *listed;
            }
        }
        // The medium is not compared here: a player with this quirk that opens another medium
        // within kNsPlayerSeconds stays on the stream it has.
        if (sameProfile && mine.quirks.reopensForEachMedium &&
            q.startTime + kNsPlayerSeconds >= began) {
            how = Found::SameDevice;
            return *listed;
        }
    }
    // Comes after the whole loop because it ignores session and player: a match of the player's
    // own goes first.
    if (isLive() && !mine.seeking && mine.requestKind != PlayerRequest::kPost)
        if (std::shared_ptr<StreamConnection> live = findLiveLocked()) {
            how = Found::LiveShare;
            return live;
        }
    // Nothing to take over: this connection starts the stream, and says so
    // before the lock goes, so that a concurrent request waits for it.
    if (claim) {
        starting = true;
        m_manager.registerConnectionLocked(shared_from_this());
    }
    return nullptr;
}

// Searches without claiming, so a miss leaves the list unchanged and this connection unlisted.
bool StreamConnection::FindRecentConnection()
{
    Found how = Found::None;
    const std::shared_ptr<StreamConnection> q = findRecent(how, false);
    return q && takeOverRecent(*q, how);
}

// Runs after the list lock is released, as it may wait for the other's start; the caller's shared
// pointer keeps that connection alive meanwhile. False means that a new start is needed.
bool StreamConnection::takeOverRecent(const StreamConnection& found, Found how)
{
    const StreamConnection* q = &found;
    const PlayerRequest mine = request();
    WaitWhileStarting(*q);
    switch (how) {
    case Found::SeekOrPost:
        if (mine.seeking)
            logDebug(L"Seeking, so use old connection params");
        else {
            logDebug(L"POST, so use old connection params");
            // ReuseOrStartStream reads this flag to turn away a POST whose encoder has already
            // closed.
            if (q->encoderClosed)
                encoderClosed = true;
        }
        CopyStreamParams(*q);
        if (mine.seeking && q->encoderClosed) {
            logDebug(L"The encoder closed the previous connection so do startstream anyway");
            PScopedLock lock(m_lock);
            m_request.seeking = false;
            // The copied host remains, but port 0 sends ReuseOrStartStream to its start branch.
            // Clearing the seek makes the rest of that call treat the request as an ordinary play.
            m_params.encoderPort = 0;
            return false;
        }
        return true;
    case Found::LiveShare:
        if (!usable(*q) || q->ended) {
            logDebug(L"The live stream to join has ended, do startstream anyway");
            return false;
        }
        // The session may be another viewer's, so its resume position is not taken.
        takeOver(*q, false);
        joinedLive = true;
        logInfo(L"%ls/%d/%ls - %ls joins the live stream %d of %ls", m_sessionKey.c_str(),
                static_cast<int>(m_profileId), m_token.c_str(), m_mediumId.c_str(),
                static_cast<int>(q->params().streamId), q->m_sessionKey.c_str());
        return true;
    case Found::Reuse:
    case Found::SameDevice:
        // The stream may have gone while this one waited: then a new start.
        if (!usable(*q)) {
            logDebug(L"The connection to reuse has no running stream any more, do startstream anyway");
            return false;
        }
        // The RTSP server answers on a stream whose feed has ended as on a
        // running one, so connecting proves nothing: an RTSP player joins
        // only a stream that one of its connections still relays.
        if (rtsp() && q->ended) {
            logDebug(L"The RTSP stream to reuse has ended, do startstream anyway");
            return false;
        }
        takeOver(*q, true);
        if (how == Found::SameDevice)
            logDebug(L"Connection established in less than 4 sec, use the same connection even if the mediumId is "
                     L"different");
        else if (mine.rangeRequest)
            logDebug(L"following range %lld-%lld, keep the same connection", static_cast<long long>(mine.rangeStart),
                     static_cast<long long>(mine.rangeEnd));
        else
            logInfo(L"2 connections for %ls/%d/%ls - %ls in less than %d sec, use the same connection",
                    m_sessionKey.c_str(), static_cast<int>(m_profileId), m_token.c_str(), m_mediumId.c_str(),
                    ReuseWindowSeconds());
        return true;
    case Found::None:
        break;
    }
    return false;
}

// Takes one of three ways: a file from disk, a new start, or a stream taken over. The callback
// gets false when it tries a stream taken over, where a failure leads to a new start, and true on
// the last attempt, whose result is returned.
bool StreamConnection::ReuseOrStartStream(const ConnectToEncoder& connect)
{
    startTime = now();
    // The find and, when nothing is found, the claim of the start happen
    // under one hold of the list lock (see findRecent).
    Found how = Found::None;
    // A file needs no start and a connection with a host already has a stream, so neither claims
    // one.
    const bool claim = !fromDisk() && params().encoderHost.empty();
    const std::shared_ptr<StreamConnection> q = findRecent(how, claim);
    const bool claimed = claim && !q;
    // The result is not needed: the branches below go by the host and port that the takeover left
    // in the parameters.
    if (q)
        takeOverRecent(*q, how);

    // Read after the takeover, which may have cleared the seek.
    const PlayerRequest mine = request();
    if (fromDisk()) {
        // A listing hands out URLs of files without registering them: the
        // first play of one registers it (a file registered otherwise, or
        // a failure here, leaves the RTSP server's own answer to the player).
        if (m_token[0] == L'N' && m_profile)
            registerFileOnFirstPlay(*m_profile, m_mediumId);
        PScopedLock lock(m_lock);
        if (m_params.bitrateKbps < 1 && m_profile)
            m_params.bitrateKbps = m_profile->rateOfMedium(m_mediumId);
        logInfo(L"Play %ls/%d/%ls - %ls direct from disk at %d kbps", m_sessionKey.c_str(),
                static_cast<int>(m_profileId), m_token.c_str(), m_mediumId.c_str(),
                static_cast<int>(m_params.bitrateKbps));
        m_params.encoderHost = L"localhost";
        m_params.encoderPort = m_manager.localRtspServerPort;
        // No service hands out an id for a file, so the tick count serves as one.
        m_params.streamId = static_cast<int32_t>(kiv::platform::GetTickCount());
    } else if (params().encoderHost.empty() || params().encoderPort == 0) {
        starting = true;
        logInfo(L"Play %ls/%d/%ls - %ls transcoded", m_sessionKey.c_str(), static_cast<int>(m_profileId),
                m_token.c_str(), m_mediumId.c_str());
        // A claim has already listed this connection. When a match was found but could not be
        // used, it is not listed yet, and later requests could not find it.
        if (!claimed)
            RegisterConnection();
        // Has to precede start(), because the admission and preemption limits differ between audio
        // and video.
        DetermineIsAudio();
        if (!start())
            return false;
    } else {
        if (mine.seeking) {
            DetermineIsAudio();
            logInfo(L"Seek %ls/%d/%ls - %ls transcoded", m_sessionKey.c_str(), static_cast<int>(m_profileId),
                    m_token.c_str(), m_mediumId.c_str());
            RegisterConnection();
        } else {
            if (encoderClosed) {
                UnregisterConnection();
                return false;
            }
            PreemptSharedStreams();
            // A plain POST stays out of the list: registered, it would replace the equal
            // connection whose stream it continues. A POST of RTSP over HTTP is registered.
            if (!(mine.requestKind == PlayerRequest::kPost && mine.protocol != PlayerRequest::kRtspOverHttp))
                RegisterConnection();
        }
        // A stream whose players have all left is stopping or about to:
        // the streaming service is asked first whether it keeps it.
        if (!CKivStreamerInterface::getInstance().ClaimStream(params().streamId)) {
            logInfo(L"The stream to reuse is stopping, do startstream anyway");
        } else {
            if (connect(false))
                return true;
            // The reused stream's engine does not answer (it died, or its
            // stream ended): this player gets a stream of its own, as a new one would.
            logWarn(L"[StreamProxy::ReuseOrStartStream] Failed to Connect Reusing Params, do a new StartStream");
        }
        // A request that finds this connection from here on waits for the new parameters instead
        // of taking those of the stream that did not answer.
        starting = true;
        if (!start())
            return false;
    }
    return connect(true);
}

// Admits, makes room, then launches. A refusal is kept in m_admissionRefusal and a failed launch
// in m_launchFailure, so the caller can tell them apart after false. Both failures lower starting,
// which releases the waiting connections; usable() then tells them whether there is a stream.
bool StreamConnection::start()
{
    const int admitted =
        m_manager.CheckStreaming(m_sessionKey, sharingUser(), params().isAudio, StreamBitrate(), this);
    m_admissionRefusal = admitted;
    m_launchFailure = 0;
    if (admitted != 0) {
        logError(L"Error %d on Checkstreaming, unauthorized shared streaming", admitted);
        starting = false;
        UnregisterConnection();
        return false;
    }
    PreemptSharedStreams();
    const int launched = LaunchStream(request().forceTranscoding);
    // 101 counts as success like 0, here and in the functions below.
    if (launched != 0 && launched != 101) {
        m_launchFailure = launched;
        starting = false;
        UnregisterConnection();
        return false;
    }
    // Set again so that the reuse window runs from the finished launch. A launch of 8 seconds
    // would otherwise use up 8 seconds of it.
    startTime = now();
    // Last: a connection waiting for this start reads the parameters next.
    starting = false;
    return true;
}

int StreamConnection::LaunchStream(bool forceTranscoding)
{
    // A launch function that is set replaces everything below, including the storing of the
    // parameters.
    if (launch)
        return launch(forceTranscoding);
    if (!m_profile)
        return -1;
    StartedStream started;
    const int result = StartProfileStream(*m_profile, streamKey(), m_mediumId, request().resumePositionMs,
                                          params().isAudio, forceTranscoding, started);
    if (result != 0 && result != 101)
        return result;
    // Taken only after the start has returned, so other threads can read the parameters while the
    // service works.
    PScopedLock lock(m_lock);
    m_params.take(started);
    // A duration of 0 stays 0 instead of turning into the padding alone. With a padding of 2000,
    // 180000 becomes 182000.
    if (m_params.durationMs > 0)
        m_params.durationMs += m_profile->deviceValueInt(L"trackTimePadding");
    return result;
}

int StreamConnection::StartProfileStream(const ProfileInfo& profile, const std::wstring& key,
                                         const std::wstring& mediumId, int32_t startOffset, bool audio,
                                         bool forceTranscoding, StartedStream& started)
{
    StreamStart start;
    start.login = profile.user();
    start.thirdKey = key;
    start.mediumId = mediumId;
    // Points into the profile, which the caller keeps alive during the call. Forced transcoding
    // passes null, so the service gets no device profile.
    start.deviceInfo = forceTranscoding ? nullptr : &profile.resolvedProfile();
    start.sharer = profile.guest();
    start.startOffset = startOffset;
    start.audioOnly = audio;
    start.admission = profile.keepOtherSessions();
    const int result = CKivStreamerInterface::getInstance().StartStream(start, started);
    // An empty host would make usable() and ReuseOrStartStream take a successful start for none.
    if ((result == 0 || result == 101) && started.host.empty()) {
        logError(L"hostname is null after StartStreamFromID !!! asuming localhost");
        started.host = L"localhost";
    }
    return result;
}

void StreamParams::take(const StartedStream& started)
{
    encoderHost = started.host;
    // A port outside 1 to 65535 becomes 0, which usable() reads as no encoder. A bare cast would
    // wrap 70000 to 4464, a valid but wrong port.
    encoderPort = started.port > 0 && started.port <= 65535 ? static_cast<uint16_t>(started.port) : 0;
    streamId = started.streamId;
    durationMs = started.durationMs;
    bitrateKbps = started.speedKbps;
    seekable = started.firstFlag;
}

// The profile's rates are divided by 1000 to give kbps: 2500000 becomes 2500. A forceBitrate value
// wins and skips the limits of GetAllowedBitrate.
int32_t StreamConnection::StreamBitrate()
{
    if (!m_profile)
        return 0;
    const std::wstring forced = m_profile->deviceValue(L"forceBitrate");
    if (!forced.empty())
        return m_profile->deviceValueInt(L"forceBitrate") / 1000;
    return m_manager.GetAllowedBitrate(m_profile->deviceValueInt(L"bitrate") / 1000, isLanStream(), isDirectStream(),
                                       user(), 0);
}

// Looks for the medium among the profile's entries first and asks an interface only if none fits.
// The answer is stored with isAudioKnown, so later calls return at once.
void StreamConnection::DetermineIsAudio()
{
    if (fromDisk() || params().isAudioKnown || !m_profile)
        return;
    const std::vector<StreamEntry> entries = m_profile->entries();
    const StreamEntry* chosen = nullptr;
    const std::size_t dash = m_mediumId.find(L'-');
    if (dash != std::wstring::npos) {
        wchar_t* end = nullptr;
        const long index = std::wcstol(m_mediumId.c_str() + dash + 1, &end, 10);
        // The number after the first dash is a zero-based index: an id ending in -2 picks the
        // third entry. A dash without a number would parse as 0 and pick the first, hence the test
        // of end.
        if (end != m_mediumId.c_str() + dash + 1 && index >= 0 && static_cast<std::size_t>(index) < entries.size())
            chosen = &entries[static_cast<std::size_t>(index)];
    } else {
        for (const StreamEntry& entry : entries)
            if (entry.mediumId == m_mediumId) {
                chosen = &entry;
                break;
            }
    }
    bool audio = false;
    if (chosen)
        audio = chosen->audio;
    else if (!m_mediumId.empty() && m_mediumId[0] == L'Z')
        audio = CKivStreamerInterface::getInstance().IsAudio(user(), m_mediumId);
    else
        audio = CKivMediaInterface::IsAudio(user(), m_mediumId);
    // The interface calls above run without the lock, so a slow answer holds up no reader.
    PScopedLock lock(m_lock);
    m_params.isAudio = audio;
    m_params.isAudioKnown = true;
}

// Stops every listed guest stream when the owner's stream lacks cpu or bandwidth. Returns 0 when
// there is nothing to do, otherwise the result of StopStreams.
int StreamConnection::PreemptSharedStreams()
{
    if (!ownersClient() || m_manager.directStreams() + m_manager.serverStreams() < 1)
        return 0;
    const int32_t available = m_manager.GetAvailableSpeed(std::wstring());
    const int idle = 100 - m_manager.cpuLoad();
    const bool lan = isLanStream();
    // Idle cpu is required in each case. Bandwidth suffices if any one of three holds: the stream
    // is local, enough is free, or its own rate fits.
    bool enough = false;
    if (params().isAudio)
        enough = idle >= 5 && (available >= 80 || lan || StreamBitrate() <= available);
    else
        enough = (lan || available >= 40 || StreamBitrate() <= available) && idle >= 50;
    if (enough)
        return 0;
    std::vector<int32_t> stopped;
    {
        PScopedLock lock(m_manager.connectionsLock());
        for (const std::shared_ptr<StreamConnection>& other : m_manager.connectionsLocked())
            if (other.get() != this && !other->ownersClient()) {
                // Both marks are set under the list lock and before the stop itself, so a request
                // that searches in between does not join a stream about to end.
                other->ended = true;
                other->m_preempted = true;
                stopped.push_back(other->params().streamId);
            }
    }
    if (stopped.empty())
        return 0;
    logInfo(L"Stopping %d shared streams for the main user", static_cast<int>(stopped.size()));
    // The list lock is released by now, so other requests can search while the service stops the
    // streams.
    const int result = CKivStreamerInterface::getInstance().StopStreams({}, stopped);
    if (result != 0)
        logError(L"StopStreams returned an error!");
    return result;
}

// shared_from_this needs a connection already owned by a shared pointer, so this cannot run in the
// constructor or for an object on the stack.
void StreamConnection::RegisterConnection() { m_manager.RegisterConnection(shared_from_this()); }

void StreamConnection::UnregisterConnection() { m_manager.UnregisterConnection(*this); }

bool StreamConnection::FindIdenticalConnection(int windowSeconds, int mode)
{
    std::shared_ptr<StreamConnection> found;
    {
        PScopedLock lock(m_manager.connectionsLock());
        for (const std::shared_ptr<StreamConnection>& q : m_manager.connectionsLocked())
            if (q.get() != this && q->m_sessionKey == m_sessionKey && q->m_mediumId == m_mediumId && q->m_profile &&
                m_profile && m_profile->isSameProfile(*q->m_profile, false) &&
                q->startTime + windowSeconds >= startTime) {
                found = q;
                break;
            }
    }
    if (!found)
        return false;
    // Mode 1 waits for the other's start and copies its parameters, which may still be empty if
    // that start failed. Other modes take only the profile id.
    if (mode == 1) {
        WaitWhileStarting(*found);
        CopyStreamParams(*found);
    } else {
        m_profileId = found->m_profileId.load();
    }
    return true;
}

// Writes the medium, session key and profile without a lock, so it has to run before the
// connection is listed: from then on other threads read them.
bool StreamConnection::PreStartStream(const std::wstring& mediumId, std::shared_ptr<ProfileInfo> profile,
                                      bool lanStream, bool isAudio, int mode, bool wait)
{
    closed = true;
    m_mediumId = mediumId;
    if (profile) {
        // Read before the profile is moved below. A null profile leaves the earlier key and id in
        // place.
        m_sessionKey = profile->sessionKey();
        m_profileId = profile->profileId();
    }
    m_profile = std::move(profile);
    setLanStream(lanStream);
    {
        PScopedLock lock(m_lock);
        m_params.isAudio = isAudio;
        m_params.isAudioKnown = true;
    }
    starting = true;
    startTime = now();
    if (!FindIdenticalConnection(kPreStartSeconds, mode)) {
        startTime = now();
        logDebug(L"Register Connection");
        RegisterConnection();
        logDebug(L"launch start stream");
        try {
            // The thread gets a shared pointer of its own, so a detached launch keeps the
            // connection alive when its other holders let go.
            std::thread launcher(&StreamConnection::launchThread, shared_from_this());
            // Joining means that the launch has finished on return. True says only that it was
            // carried out; whether it succeeded shows in the parameters.
            if (wait || mode > 0)
                launcher.join();
            else
                launcher.detach();
        } catch (const std::system_error& e) {
            logError(L"The stream launch thread could not be made: %s", e.what());
            // Without this, a request that had found the connection would wait out the whole
            // kStartWaitMs.
            starting = false;
            UnregisterConnection();
            return false;
        }
        return true;
    }
    logDebug(L"Connection found");
    if (!params().encoderHost.empty()) {
        startTime = now();
        RegisterConnection();
        starting = false;
    } else {
        logError(L"Don't do StartStream, another identical one is starting");
        PScopedLock lock(m_lock);
        m_params.encoderHost = L"localhost";
    }
    return true;
}

void StreamConnection::launchThread()
{
    LaunchStream(request().forceTranscoding);
    startTime = now();
    // Lowered last, once the parameters are stored, since waiting connections read them next. It
    // drops after a failed launch too, and the missing host then marks the connection as unusable.
    starting = false;
}

} // namespace kiv::streamerproxy
