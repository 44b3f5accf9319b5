// The manager's admission of new streams, the bit rate they may have, the
// session table and the list of connections that start or relay a stream.
#include "kiv/streamerproxy/StreamProxyManager.h"

#include "kiv/streamerproxy/StreamConnection.h"
#include "kiv/streamerproxy/StreamServerLink.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"

#include <algorithm>
#include <cwchar>

namespace kiv::streamerproxy {

// Returns in kbps what is left of m_uploadSpeed after the listed streams that leave the local
// network. Their rates are in bps, so each is divided by 1000 first: 2000 with streams of 500000
// and 300000 bps gives 1200.
int32_t StreamProxyManager::GetAvailableSpeed(const std::wstring& user)
{
    int64_t speed = m_uploadSpeed;
    {
        PScopedLock lock(m_connectionsLock);
        for (const std::shared_ptr<StreamConnection>& connection : m_connections) {
            // A stream on the local network takes nothing of the upload.
            if (connection->isLanStream())
                continue;
            // A named user's own streams are not deducted, so the result includes what that user
            // already takes. With an empty name every remote stream counts.
            if (!user.empty() && connection->user() == user)
                continue;
            const uint32_t bps = connection->speedBps;
            // Subtracting 0 would change nothing; the skip keeps such streams out of the log.
            if (bps == 0)
                continue;
            logDebug(L"Remove speed from another user (%.256ls) (%dbps)", connection->user().c_str(),
                     static_cast<int>(bps));
            speed -= bps / 1000;
        }
    }
    // The sum may go negative when the streams take more than the upload has, which is why it is
    // signed and 64 bits wide. The floor of 10 hides that from callers: 500 less 900 returns 10.
    return speed < 10 ? 10 : static_cast<int32_t>(std::min<int64_t>(speed, INT32_MAX));
}

// Lowers the requested rate step by step, each limit applying to what the one before left. A
// request of 3000 with 2000 available and 500 used becomes 1500; a stream that is not direct,
// under a maxServerSpeed of 800, drops to 800; a registry value of 600 then makes it 600.
int32_t StreamProxyManager::GetAllowedBitrate(int32_t requestedKbps, bool lan, bool direct, const std::wstring& user,
                                              int32_t usedKbps)
{
    int64_t rate = requestedKbps;
    if (!(lan && direct)) {
        rate = std::min<int64_t>(rate, static_cast<int64_t>(GetAvailableSpeed(user)) - usedKbps);
        if (!direct && static_cast<uint32_t>(rate) > maxServerSpeed.load())
            rate = maxServerSpeed.load(); // compared unsigned: a maximum of 0 gives 0
    }
    std::wstring cap;
    // This limit stands outside the test above, so it also binds a stream that is both local and
    // direct.
    if (registryGetString(L"SOFTWARE\\Dorvane\\Kiv\\Config", L"kiv.streaming.localnetworkspeed", cap) && !cap.empty()) {
        wchar_t* end = nullptr;
        const long long value = std::wcstoll(cap.c_str(), &end, 10);
        // Text without a leading number parses as 0 and leaves end at the start; without that test
        // it would cut the rate to 0.
        if (end != cap.c_str() && value < rate)
            rate = value;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(rate, INT32_MIN, INT32_MAX));
}

// Returns 0 to admit the stream, 504 for too little idle cpu and 503 for too little bandwidth. The
// cheap reasons to admit come first, so the cpu is sampled only for a guest whose session has no
// other running stream while streams are running.
int StreamProxyManager::CheckStreaming(const std::wstring& sessionKey, const std::wstring& sharingUser, bool audio,
                                       int32_t bitrateKbps, const StreamConnection* asking)
{
    if (sharingUser.empty())
        return 0;
    {
        PScopedLock lock(m_connectionsLock);
        // The asking connection is passed over because ReuseOrStartStream may have listed it
        // before start() asks here; it would otherwise count as its own running stream and be
        // admitted unchecked.
        for (const std::shared_ptr<StreamConnection>& connection : m_connections)
            if (connection.get() != asking && connection->sessionKey() == sessionKey && !connection->ended) {
                logDebug(L"Guest streaming authorized, he was already streaming");
                return 0;
            }
    }
    const int running = directStreams() + serverStreams();
    if (running == 0) {
        logDebug(L"Guest streaming authorized, no stream is running");
        return 0;
    }
    logInfo(L"before cpu and speed check");
    // The load is read outside every lock: sampling may take a while.
    const int idle = 100 - cpuLoad();
    // At a cpu load of 60 the idle share is 40: audio passes, video is refused.
    const int minimumIdle = audio ? 5 : 50;
    const int32_t minimumKbps = audio ? 40 : 80;
    if (idle < minimumIdle) {
        logWarn(audio ? L"Stream refused, not enough idle cpu (<5), %d streams running"
                      : L"Stream refused, not enough idle cpu (<50), %d streams running",
                running);
        return 504;
    }
    const int32_t available = GetAvailableSpeed(std::wstring());
    // Both comparisons must hold to refuse. With 60 kbps available, a video of 100 kbps is
    // refused, but one of 50 kbps is admitted because it fits.
    if (available < minimumKbps && available < bitrateKbps) {
        logWarn(audio ? L"Stream refused, not enough bandwidth (< 40kbps), %d streams running"
                      : L"Stream refused, not enough bandwidth (< 80kbps), %d streams running",
                running);
        return 503;
    }
    logDebug(audio ? L"Audio Shared Stream authorized, speed available: %dkbps, idle CPU %d%%"
                   : L"Video Shared Stream authorized, speed available: %dkbps, idle CPU %d%%",
             static_cast<int>(available), idle);
    return 0;
}

bool StreamProxyManager::RegisterSessionUser(const std::wstring& user, const std::wstring& sessionId,
                                             const std::wstring& label, bool keep)
{
    return m_link->registerSessionUser(user, sessionId, label, keep);
}

bool StreamProxyManager::IsValidSession(const std::wstring& sessionId) { return m_link->isValidSession(sessionId); }

// The caller holds m_connectionsLock. The new entry goes to the end, and the searches that walk
// the list backwards rely on that to meet the newest connection first.
void StreamProxyManager::registerConnectionLocked(const std::shared_ptr<StreamConnection>& connection)
{
    // Profiles are compared only under this lock, so two comparisons never
    // take the same two profile locks in opposite orders.
    const std::shared_ptr<ProfileInfo>& profile = connection->profile();
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [&](const std::shared_ptr<StreamConnection>& listed) {
                                           // Registering a listed connection again moves it to the
                                           // end instead of listing it twice. Without a profile,
                                           // that is the only entry removed.
                                           return listed == connection ||
                                                  (listed->sessionKey() == connection->sessionKey() &&
                                                   listed->samePlayer(*connection) &&
                                                   listed->mediumId() == connection->mediumId() && profile &&
                                                   listed->profile() &&
                                                   profile->isSameProfile(*listed->profile(), false));
                                       }),
                        m_connections.end());
    m_connections.push_back(connection);
}

void StreamProxyManager::RegisterConnection(const std::shared_ptr<StreamConnection>& connection)
{
    PScopedLock lock(m_connectionsLock);
    registerConnectionLocked(connection);
}

void StreamProxyManager::UnregisterConnection(const StreamConnection& connection)
{
    PScopedLock lock(m_connectionsLock);
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [&](const std::shared_ptr<StreamConnection>& listed) {
                                           // Matching by address means that a connection already
                                           // replaced by a newer equal one removes nothing, and
                                           // leaves the newer one listed.
                                           return listed.get() == &connection;
                                       }),
                        m_connections.end());
}

bool StreamProxyManager::isConnectionListed(const StreamConnection& connection)
{
    PScopedLock lock(m_connectionsLock);
    for (const std::shared_ptr<StreamConnection>& listed : m_connections)
        if (listed.get() == &connection)
            return true;
    return false;
}

std::vector<std::shared_ptr<StreamConnection>> StreamProxyManager::connections()
{
    PScopedLock lock(m_connectionsLock);
    // The caller gets a copy whose shared pointers keep the connections alive, so it can walk them
    // without the lock while the list changes.
    return m_connections;
}

} // namespace kiv::streamerproxy
