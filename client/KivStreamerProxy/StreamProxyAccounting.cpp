// The manager's stream accounting, power callbacks and relay registry.
#include "kiv/streamerproxy/StreamProxyManager.h"

#include "kiv/streamerproxy/StreamProxy.h"
#include "kiv/streamerproxy/StreamServerLink.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/power/PowerManagement.h"

#include <chrono>
#include <thread>

namespace kiv::streamerproxy {

// Counts running streams, keeps the machine awake while there are some, and tracks the relays that
// carry them. Starts and stops change two counters under m_countLock; the last server stream to
// end arms a timer that closes the server link. Suspend and resume raise and lower the stop flags.
// Relays are looked up by id in m_proxiesById under m_idLock and listed in m_relays under
// m_relayLock; code here that touches both takes the locks in turn, never nested.
void StreamProxyManager::setPower(std::shared_ptr<kiv::power::PowerManagement> power)
{
    PScopedLock lock(m_countLock);
    // Streams already counted do not block standby on the new object; only the next start does.
    m_power = std::move(power);
}

void StreamProxyManager::streamStarted(bool direct)
{
    PScopedLock lock(m_countLock);
    if (direct) {
        ++m_directStreams;
    } else {
        ++m_serverStreams;
        // A pending idle timeout would otherwise close the link under the new stream.
        m_serverIdleTimer.cancel();
    }
    if (m_power)
        m_power->blockStandby();
}

void StreamProxyManager::streamStopped(bool direct)
{
    PScopedLock lock(m_countLock);
    int& count = direct ? m_directStreams : m_serverStreams;
    // Returning here keeps an unmatched stop from driving a counter below zero.
    if (count <= 0) {
        logWarn(L"A stream stopped that was not counted");
        return;
    }
    // With one server and two direct streams, the server stream's stop arms the timer, but the
    // total of 2 keeps standby blocked.
    if (--count == 0 && !direct)
        m_serverIdleTimer.arm(idleMs.load(), this, &StreamProxyManager::onServerIdle);
    const int total = m_directStreams + m_serverStreams;
    logDebug(L"Number of active streams: %d", total);
    if (total == 0 && m_power)
        m_power->allowStandby();
}

int StreamProxyManager::directStreams()
{
    PScopedLock lock(m_countLock);
    return m_directStreams;
}

int StreamProxyManager::serverStreams()
{
    PScopedLock lock(m_countLock);
    return m_serverStreams;
}

void StreamProxyManager::onServerIdle()
{
    stopLink = true;
    m_link->closeLink();
}

void StreamProxyManager::onSuspend()
{
    // The exchange lets one call through per suspend; repeats return without mapping or sleeping
    // again.
    if (m_suspended.exchange(true))
        return;
    stopAll = stopDirect = stopLink = true;
    stop = true;
    if (mapWakeOnLan)
        mapWakeOnLan();
    std::this_thread::sleep_for(std::chrono::milliseconds(suspendPauseMs.load()));
}

void StreamProxyManager::onResume()
{
    if (!m_suspended.exchange(false))
        return;
    stop = false;
    if (unmapWakeOnLan)
        unmapWakeOnLan();
    stopAll = false;
}

namespace {

/// The registry key: the stream server's ids above the direct relays' own.
uint64_t relayKey(uint32_t connectionId, bool direct)
{
    // Bit 32 separates the two id ranges: id 5 gives key 5 when direct and 0x100000005 otherwise.
    return (direct ? 0u : (uint64_t{1} << 32)) | connectionId;
}

} // namespace

void StreamProxyManager::addProxy(uint32_t connectionId, const std::shared_ptr<StreamProxy>& relay)
{
    {
        PScopedLock lock(m_idLock);
        // A relay already registered under the same id and kind is replaced in the map.
        m_proxiesById[relayKey(connectionId, relay->isDirectStream())] = relay;
    }
    addStreamProxy(relay);
}

std::shared_ptr<StreamProxy> StreamProxyManager::acquireProxy(uint32_t connectionId, bool direct)
{
    PScopedLock lock(m_idLock);
    const auto found = m_proxiesById.find(relayKey(connectionId, direct));
    // The returned pointer shares ownership, so the relay outlives its removal from the map while
    // the caller holds it.
    return found == m_proxiesById.end() ? nullptr : found->second;
}

bool StreamProxyManager::anyRelay(const std::function<bool(StreamProxy&)>& match)
{
    // The lock stays held while match runs, so match must not wait on a thread that needs
    // m_idLock.
    PScopedLock lock(m_idLock);
    for (const auto& listed : m_proxiesById)
        if (match(*listed.second))
            return true;
    return false;
}

bool StreamProxyManager::removeServerProxy(const std::shared_ptr<StreamProxy>& relay)
{
    // Reports presence in m_relays only; the map's result is not returned.
    bool found = false;
    {
        PScopedLock lock(m_relayLock);
        for (auto listed = m_relays.begin(); listed != m_relays.end(); ++listed)
            if (*listed == relay) {
                m_relays.erase(listed);
                found = true;
                break;
            }
    }
    PScopedLock lock(m_idLock);
    // Searched by pointer, not key, so a newer relay under the same id stays.
    for (auto listed = m_proxiesById.begin(); listed != m_proxiesById.end(); ++listed)
        if (listed->second == relay) {
            m_proxiesById.erase(listed);
            break;
        }
    return found;
}

void StreamProxyManager::cleanUpProxies(bool serverProxies, bool directProxies)
{
    // Collected first and let go after the locks: a relay's end may call back here.
    std::vector<std::shared_ptr<StreamProxy>> taken;
    {
        PScopedLock lock(m_relayLock);
        for (auto listed = m_relays.begin(); listed != m_relays.end();) {
            const bool direct = (*listed)->isDirectStream();
            if ((direct && directProxies) || (!direct && serverProxies)) {
                taken.push_back(*listed);
                listed = m_relays.erase(listed);
            } else {
                ++listed;
            }
        }
    }
    {
        PScopedLock lock(m_idLock);
        for (auto listed = m_proxiesById.begin(); listed != m_proxiesById.end();) {
            const bool direct = listed->second->isDirectStream();
            if ((direct && directProxies) || (!direct && serverProxies))
                listed = m_proxiesById.erase(listed);
            else
                ++listed;
        }
    }
    taken.clear();
    if ((stopAll || (stopLink && stopDirect)) && clearStatistics)
        clearStatistics();
}

std::size_t StreamProxyManager::proxyCount()
{
    PScopedLock lock(m_relayLock);
    // Counts m_relays, not the id map.
    return m_relays.size();
}

} // namespace kiv::streamerproxy
