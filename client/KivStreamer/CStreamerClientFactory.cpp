/*
 * Keeps the table of running streams and takes them from start through player connections to their
 * stop. StartNewStream reserves a port, reuses or creates a client and enters it in the table;
 * stop timers and player counts then govern its life, and StopStream hands the stopping to a
 * detached thread. Clients are reference counted: the table owns one reference, and
 * findAndReference and listClients take another for code that works on a client after the table
 * lock is gone. Ports, references and stop threads have locks of their own, and the port and
 * reference locks are taken inside the table lock where they nest.
 */
#include "kiv/kivstreamer/CStreamerClientFactory.h"

#include "kiv/kivstreamer/CPlaylist.h"
#include "kiv/kivstreamer/CStreamerClientInterface.h"
#include "kiv/kivstreamer/CVekAtl.h"
#include "kiv/kivstreamer/StreamerState.h"
#include "kiv/kivstreamer/VekHelper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/PThread.h"
#include "kiv/foundation/ProcessTable.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/StreamStartFailure.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/vek/VUtil.h"
#include "kiv/foundation/ResultCodes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kIdleTimeoutMs = 30000;
constexpr int kDisconnectionTimeoutMs = 20000;
const wchar_t kSettingsKey[] = L"Software\\Dorvane\\Kiv\\KivStreamer";

/// Guards every client's reference count; held while a last reference destroys it.
PMutex& referenceMutex()
{
    static PMutex mutex(true);
    return mutex;
}

/// Held by a stop thread while it takes its stream out of the table.
PMutex& takeOutMutex()
{
    static PMutex mutex(true);
    return mutex;
}

/// seconds × 1000 in 64 bits, kept within what a timer takes.
int timerMs(int64_t seconds)
{
    // 45 seconds give 45000; -5 gives 0; 3000000 seconds would be 3000000000 ms and are cut to
    // INT_MAX, 2147483647.
    const int64_t ms = seconds * 1000;
    return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX));
}

/// A reference taken on a client, dropped on every way out.
class ClientRef {
public:
    ClientRef(CStreamerClientFactory& factory, CStreamerClientInterface* client) : m_factory(factory), m_client(client) {}
    ~ClientRef()
    {
        if (m_client) m_factory.ReleaseClient(m_client);
    }
    ClientRef(const ClientRef&) = delete;
    ClientRef& operator=(const ClientRef&) = delete;
    CStreamerClientInterface* get() const { return m_client; }
    // Hands the reference to the caller; the destructor then finds null and releases nothing.
    CStreamerClientInterface* release()
    {
        CStreamerClientInterface* c = m_client;
        m_client = nullptr;
        return c;
    }

private:
    CStreamerClientFactory& m_factory;
    CStreamerClientInterface* m_client;
};

} // namespace

// Carries the arguments of StopStream to its thread. It lives on the heap because StopStream
// returns before the thread is done.
struct CStreamerClientFactory::StopThreadOrder {
    CStreamerClientFactory* factory;
    int id;
    std::wstring reason;
    int delayBefore;
    int delayAfter;
};

CStreamerClientFactory::CStreamerClientFactory(CVekAtl* satellite) : m_satellite(satellite)
{
    // Engines and cache files left over from an earlier run go before this factory starts any
    // stream.
    KillClients();
    PScopedLock lock(m_portLock);
    // False means not reserved. Ports missing from the map are added as free by isPending.
    for (uint32_t port = 30001; port <= 30006; ++port) m_ports[port] = false;
}

CStreamerClientFactory::~CStreamerClientFactory()
{
    {
        PScopedLock lock(m_tableLock);
        for (auto& entry : m_streams) {
            // The timer is cancelled before the table's reference is dropped, while the client is
            // still certain to exist.
            entry.second->CancelStopTimer();
            ReleaseClient(entry.second);
        }
        m_streams.clear();
    }
    // Stop threads still waiting their delay end at once; running ones are awaited.
    m_closeSignal.signal();
    m_closeSignal.broadcast();
    // Detached threads cannot be joined, and they hold a plain pointer to this factory, so this
    // count is what keeps the members alive until the last thread has finished with them.
    std::unique_lock<std::mutex> stopThreads(m_stopThreadsLock);
    m_stopThreadsDone.wait(stopThreads, [this] { return m_stopThreads == 0; });
}

void CStreamerClientFactory::setLastReceiverPort(uint16_t port)
{
    m_lastReceiverPort = port;
    PScopedLock lock(m_portLock);
    // Clears the reservations in the range too, so call it before streams start. The counter is
    // wider than a port: a 16-bit one would wrap after 65535 and the loop would not end if that
    // were the last port.
    for (uint32_t p = m_firstReceiverPort; p <= m_lastReceiverPort; ++p) m_ports[p] = false;
}

// The caller must hold the table lock or a reference of its own; otherwise the client could be
// destroyed before the count goes up.
void CStreamerClientFactory::AddClientRef(CStreamerClientInterface* client)
{
    if (!client) return;
    PScopedLock lock(referenceMutex());
    ++client->references();
}

// The caller must not use the pointer afterwards, since this may have been the last reference.
void CStreamerClientFactory::ReleaseClient(CStreamerClientInterface* client)
{
    if (!client) return;
    PScopedLock lock(referenceMutex());
    if (--client->references() > 0) return;
    // Read now because the second log line is written after the client is gone.
    const int id = client->getStreamId();
    logDebug(L"Delete StreamerClientInterface %d", id);
    delete client;
    logDebug(L"StreamerClientInterface %d deleted", id);
}

// The reference is taken while the table lock is held, so a stop thread cannot take out and
// destroy the client between lookup and count. The caller has to release it; null means the id is
// not in the table.
CStreamerClientInterface* CStreamerClientFactory::findAndReference(int id)
{
    PScopedLock lock(m_tableLock);
    const auto it = m_streams.find(id);
    if (it == m_streams.end()) return nullptr;
    AddClientRef(it->second);
    return it->second;
}

bool CStreamerClientFactory::isPending(uint16_t port)
{
    PScopedLock lock(m_portLock);
    // emplace leaves an existing mark alone and otherwise inserts false, so an unknown port counts
    // as free.
    return m_ports.emplace(port, false).first->second;
}

void CStreamerClientFactory::SetPortPending(uint16_t port, bool pending)
{
    PScopedLock lock(m_portLock);
    m_ports[port] = pending;
}

// A port is free when no client in the table uses it and it is not marked pending. With 30002,
// 30003 and 30005 free the result is 30003; 0 means none is left. Choosing and marking are
// separate steps, so two callers must not run at once: StartNewStream calls this under
// m_startLock. The caller clears the mark later.
uint16_t CStreamerClientFactory::GetEncoderPort()
{
    std::vector<uint16_t> candidates;
    {
        PScopedLock lock(m_tableLock);
        for (uint32_t p = m_firstReceiverPort; p <= m_lastReceiverPort && p <= 0xFFFF; ++p) {
            const bool used = std::any_of(m_streams.begin(), m_streams.end(),
                                          [p](const auto& entry) { return entry.second->getPort() == p; });
            if (used || isPending(static_cast<uint16_t>(p))) continue;
            candidates.push_back(static_cast<uint16_t>(p));
        }
    }
    // The second free port, the first only when it is the last one left.
    const uint16_t port = candidates.size() >= 2 ? candidates[1] : candidates.empty() ? 0 : candidates[0];
    if (port == 0) {
        logError(L"CStreamerClientFactory::GetEncoderPort : no port available !!!");
        return 0;
    }
    logDebug(L"CStreamerClientFactory::GetEncoderPort %u", static_cast<unsigned>(port));
    SetPortPending(port, true);
    return port;
}

// Returns the id of a stream that can take the new playlist, or 0 for none. Without a playlist on
// either side the media types are not compared.
int CStreamerClientFactory::FindReusableStream(const std::wstring& login, const std::wstring& sharer,
                                               const std::wstring& thirdKey, const CPlaylist* playlist)
{
    PScopedLock lock(m_tableLock);
    for (const auto& entry : m_streams) {
        CStreamerClientInterface* c = entry.second;
        if (!c->isReusableFor(login, sharer, thirdKey)) continue;
        // An engine that died cannot take the new medium: a new one starts.
        if (c->engineExited()) {
            logWarn(L"CStreamerClientFactory::FindReusableStream : the engine of stream %d has ended, not reused",
                    entry.first);
            continue;
        }
        const CPlaylist* own = c->getPlaylist();
        if (playlist && own) {
            // Every pair of media must share one media type, or nothing is reused.
            for (int i = 0; i < playlist->count(); ++i)
                for (int j = 0; j < own->count(); ++j) {
                    const CMedium* a = playlist->getItem(i + 1);
                    const CMedium* b = own->getItem(j + 1);
                    // A missing item counts as a mismatch. This ends the whole search and does not
                    // move on to the next stream.
                    if (!a || !b || a->getMediaType() != b->getMediaType()) return 0;
                }
        }
        return entry.first;
    }
    return 0;
}

bool CStreamerClientFactory::HasStreamFor(const std::wstring& login, const std::wstring& sharer,
                                          const std::wstring& thirdKey)
{
    PScopedLock lock(m_tableLock);
    return std::any_of(m_streams.begin(), m_streams.end(), [&](const auto& entry) {
        const CStreamerClientInterface* c = entry.second;
        return c->getLogin() == login && c->getSharer() == sharer && c->getThirdKey() == thirdKey;
    });
}

// The table's reference passes to the caller without a change of the count, so the caller must
// release the client or put it back into the table.
CStreamerClientInterface* CStreamerClientFactory::TakeStream(int id)
{
    PScopedLock lock(m_tableLock);
    const auto it = m_streams.find(id);
    if (it == m_streams.end()) return nullptr;
    CStreamerClientInterface* c = it->second;
    m_streams.erase(it);
    return c;
}

uint16_t CStreamerClientFactory::GetStreamPort(int id)
{
    PScopedLock lock(m_tableLock);
    const auto it = m_streams.find(id);
    return it == m_streams.end() ? 0 : it->second->getPort();
}

std::size_t CStreamerClientFactory::streamCount()
{
    PScopedLock lock(m_tableLock);
    return m_streams.size();
}

// A null login lists all streams. The references keep the clients valid after the table lock is
// released, and the caller must drop them, as ClientList in the resource manager does.
std::vector<CStreamerClientInterface*> CStreamerClientFactory::listClients(const std::wstring* login)
{
    std::vector<CStreamerClientInterface*> clients;
    PScopedLock lock(m_tableLock);
    for (const auto& entry : m_streams) {
        if (login && entry.second->getLogin() != *login) continue;
        AddClientRef(entry.second);
        clients.push_back(entry.second);
    }
    return clients;
}

void CStreamerClientFactory::SetStopTimer(int id, int ms)
{
    PScopedLock lock(m_tableLock);
    const auto it = m_streams.find(id);
    if (it != m_streams.end()) it->second->SetStopTimer(ms);
}

// Runs one start at a time. The client enters the table even when its start failed, because the
// ordinary StopStream path, which looks streams up by id, then cleans it up. The port stays marked
// pending until the client is in the table.
int CStreamerClientFactory::StartNewStream(const StreamRequest& request, const CPlaylist* playlist)
{
    const int id = request.streamId;
    VARIANT* const out = request.out;
    HeldVariant noDevice;
    const VARIANT& deviceInfo = request.deviceInfo ? *request.deviceInfo : noDevice.v;
    PScopedLock start(m_startLock);
    // Tested under the start lock, which Shutdown also takes to set the flag: a start either
    // finishes before Shutdown empties the table or is refused here.
    if (m_shuttingDown) return -1;
    // Device information that is not a list of pairs is refused before
    // anything is reserved, so that no port or client is left behind.
    std::wstring idleText;
    bool hasIdle = false;
    try {
        hasIdle = VUtil::FindPair_stringNoCase(deviceInfo, L"idleTimeout", idleText);
    } catch (const VekException& e) {
        logError(L"CStreamerClientFactory::StartNewStream : %d device information refused: %ls", id, e.getMessage());
        return E_INVALIDARG;
    }
    const uint16_t port = GetEncoderPort();
    if (port == 0) {
        logError(L"CStreamerClientFactory::StartNewStream : no more streaming ports available !");
        return E_OUTOFMEMORY;
    }
    logInfo(L"CStreamerClientFactory::StartNewStream : %d", id);

    // A reused client leaves the table under its old id and comes back below under the requested
    // one. When nothing is reusable, the 0 from the search goes to TakeStream, which relies on no
    // stream having the id 0.
    CStreamerClientInterface* taken = TakeStream(FindReusableStream(request.login, request.sharer, request.thirdKey, playlist));
    const bool update = taken != nullptr;
    if (update) logInfo(L"CStreamerClientFactory::StartNewStream : %d - using previous instance", id);
    ClientRef client(*this, taken ? taken : new CStreamerClientInterface(this, m_satellite));

    int result = 0;
    try {
        client.get()->Setup(request, port, playlist);
        result = client.get()->StartStream(request, update);
    } catch (const std::exception& e) {
        logError(L"CStreamerClientFactory::StartNewStream : %d threw %ls", id, kiv::platform::utf8ToWide(e.what()).c_str());
        result = E_FAIL;
    } catch (...) {
        logError(L"CStreamerClientFactory::StartNewStream : %d threw unknown exception", id);
        result = E_FAIL;
    }
    if (kiv::kivstreamer::isStopping()) {
        // The port stays reserved: the module is going away.
        return E_FAIL;
    }
    {
        PScopedLock lock(m_tableLock);
        // The reference moves from the guard to the table. A different client already stored under
        // this id loses the table's reference before it is overwritten.
        CStreamerClientInterface* c = client.release();
        const auto it = m_streams.find(id);
        if (it != m_streams.end() && it->second != c) ReleaseClient(it->second);
        m_streams[id] = c;
    }
    // Cleared after the client is in the table: from here on GetEncoderPort judges the port by
    // that entry.
    SetPortPending(port, false);
    if (result != 0) {
        if (result == kiv::foundation::kMediumUnreadable)
            logWarn(L"CStreamerClientFactory::StartNewStream : %d cannot open its medium", id);
        else
            logError(L"CStreamerClientFactory::StartNewStream : %d failed to start 0x%x", id,
                     static_cast<unsigned>(result));
        StopStream(id, L"", 0, 0);
        return result;
    }

    // A stream without a destination ends if no player comes; OnClientConnected cancels this
    // timer. An idleTimeout of "45" gives 45000 ms, and text that does not begin with a number
    // gives 0. Without the pair the wait is 30000 ms.
    if (request.destination.empty())
        SetStopTimer(id, hasIdle ? timerMs(std::wcstoll(idleText.c_str(), nullptr, 10)) : kIdleTimeoutMs);
    if (request.recordingSeconds != 0) SetStopTimer(id, timerMs(request.recordingSeconds));

    uint16_t streamPort = port;
    {
        PScopedLock lock(m_tableLock);
        // Looked up again by id because the lock was released in between and the stream may have
        // been stopped since.
        const auto it = m_streams.find(id);
        if (it != m_streams.end()) {
            CStreamerClientInterface* c = it->second;
            if (c->getEnginePort() != 0) {
                c->setPort(c->getEnginePort());
            } else {
                // No engine port is known, so the RTSP listening port is recorded and reported to
                // the requester in element 1 of the output. If that output cannot be written, this
                // is logged and the running stream is kept.
                c->setEnginePort(m_rtspListenPort);
                try {
                    if (out) VUtil::PutElement_long(*out, 1, m_rtspListenPort);
                } catch (const VekException& e) {
                    logError(L"CStreamerClientFactory::StartNewStream outparams mal formatted %ls", e.getMessage());
                }
            }
            streamPort = c->getPort();
        }
    }
    logDebug(L" - CStreamerClientFactory::StartNewStream : stream started on port %u", static_cast<unsigned>(streamPort));
    return 0;
}

int CStreamerClientFactory::OnClientConnected(int id)
{
    PScopedLock lock(m_tableLock);
    const auto it = m_streams.find(id);
    // The player is told: a proxy that meant to reuse the stream starts a new one.
    if (it == m_streams.end()) return VEK_R_NOTFOUND;
    CStreamerClientInterface* c = it->second;
    // Player count and stop timer change under one table lock, so a stop thread cannot take the
    // stream out between the two.
    if (!c->addPlayer()) {
        logInfo(L" + Stream %d + a player came as it stops: told it is gone", id);
        return VEK_R_NOTFOUND;
    }
    c->setHadPlayer();
    logInfo(L" + Stream %d + client connected + %d", id, c->getConnectedPlayers());
    c->CancelStopTimer();
    return 0;
}

// Marks streams to be stopped as soon as their last player leaves, which OnClientDisconnected
// checks. Ids no longer in the table are skipped.
void CStreamerClientFactory::setSuperseded(const std::vector<int>& ids)
{
    PScopedLock lock(m_tableLock);
    for (int id : ids) {
        const auto it = m_streams.find(id);
        if (it != m_streams.end()) it->second->setSuperseded();
    }
}

// When the last player leaves, a normal stream gets a stop timer, which gives a player time to
// come back, and a superseded one is stopped at once. The play position is saved in both cases.
int CStreamerClientFactory::OnClientDisconnected(int id)
{
    int timeout = kDisconnectionTimeoutMs;
    bool stopNow = false;
    {
        PScopedLock lock(m_tableLock);
        const auto it = m_streams.find(id);
        if (it != m_streams.end()) {
            CStreamerClientInterface* c = it->second;
            const int left = c->removePlayer();
            timeout = c->getDisconnectionTimeout();
            logInfo(L" + Stream %d + client disconnected + %d", id, left);
            if (left > 0) return 0;
            // Its requester has moved on to a newer stream: nobody comes back
            // for this one, and its engine (and tuner) are wanted now.
            stopNow = c->isSuperseded();
        }
    }
    if (!stopNow) SetStopTimer(id, timeout);
    {
        // Saving works on a reference and not under the table lock, so other streams are not held
        // up while the engine and the satellite are asked.
        ClientRef client(*this, findAndReference(id));
        if (client.get()) savePlayPosition(id, *client.get());
    }
    // Only once the position is saved, since the engine that knows it goes
    // with the stop; and not when a player came back meanwhile.
    if (stopNow) {
        PScopedLock lock(m_tableLock);
        const auto it = m_streams.find(id);
        // The lock was free during the save, so the stream may be gone or have a player again;
        // both are checked anew.
        if (it != m_streams.end() && it->second->getConnectedPlayers() <= 0) {
            logInfo(L" + Stream %d + superseded and left, stopping now", id);
            it->second->SetStopTimer(0);
        }
    }
    return 0;
}

void CStreamerClientFactory::savePlayPosition(int id, CStreamerClientInterface& stream)
{
    const CPlaylist* list = stream.getPlaylist();
    const CMedium* first = list && list->count() > 0 ? list->getItem(0) : nullptr;
    // Unsigned subtraction stays right when the tick counter wraps: a start at 0xFFFFFF00 and a
    // present tick of 0x100 give 0x200, which is 512 ms.
    const uint32_t sinceStart = kiv::platform::GetTickCount() - stream.getStartTick();
    // A position is kept for a user's own, unshared medium that is neither live TV nor web,
    // encodes at a rate of at most 1.1 and started more than m_positionAfterMs ago.
    if (!stream.getSharer().empty() || stream.getLogin().empty() || !first || first->isLiveTV() || first->isWeb() ||
        stream.GetEncodingRate() > 1.1 || sinceStart <= m_positionAfterMs)
        return;
    int index = 0, position = 0;
    std::wstring requestedId;
    try {
        // A failed query counts as position 0.
        if (stream.GetCurrentPosition(index, position) != 0) position = 0;
        requestedId = first->getRequestedId();
    } catch (const VekException& e) {
        logError(L"CStreamerClientFactory::doStopStream threw Vek Exception 0x%x: %ls", static_cast<unsigned>(e.getCode()),
                 e.getMessage());
        position = 0;
    } catch (...) {
        logError(L"CStreamerClientFactory::doStopStream threw unknown exception");
        position = 0;
    }
    // Positions in the first seconds are not worth keeping; 0 resets the medium.
    if ((position == 0 || position > 5000) && m_satellite &&
        m_satellite->SetPlayPosition(stream.getLogin(), requestedId, position) != 0)
        logWarn(L"CStreamerClientFactory::OnClientDisconnected couldn't save position %d", id);
}

int CStreamerClientFactory::SetSeekPosition(int id, int ms)
{
    ClientRef client(*this, findAndReference(id));
    return client.get() ? client.get()->SetSeekPosition(ms) : VEK_R_NOTFOUND;
}

// The table lock stays held during the call, so a stop thread cannot take the stream out
// meanwhile. findAndReference locks it again on the same thread, so that mutex has to be
// recursive; Run, GetStreamSpecs and GetStreamInfo depend on this too.
int CStreamerClientFactory::Pause(int id)
{
    PScopedLock lock(m_tableLock);
    ClientRef client(*this, findAndReference(id));
    return client.get() ? client.get()->Pause() : VEK_R_NOTFOUND;
}

int CStreamerClientFactory::Run(int id, float rate)
{
    PScopedLock lock(m_tableLock);
    ClientRef client(*this, findAndReference(id));
    return client.get() ? client.get()->Run(rate) : VEK_R_NOTFOUND;
}

int CStreamerClientFactory::GetStreamSpecs(int id, VARIANT* out)
{
    PScopedLock lock(m_tableLock);
    ClientRef client(*this, findAndReference(id));
    return client.get() ? client.get()->GetStreamSpecs(out) : VEK_R_NOTFOUND;
}

// If the engine gives no position, its error is returned and both outputs stay untouched.
// Otherwise the position is set, and the text is the medium's id or empty when the index matches
// none.
int CStreamerClientFactory::GetStreamInfo(int id, int& positionMs, std::wstring& text)
{
    PScopedLock lock(m_tableLock);
    ClientRef client(*this, findAndReference(id));
    if (!client.get()) return VEK_R_NOTFOUND;
    int index = 0, position = 0;
    const int result = client.get()->GetCurrentPosition(index, position);
    if (result != 0) return result;
    positionMs = position;
    const CPlaylist* list = client.get()->getPlaylist();
    // An index the playlist does not have names no medium.
    const CMedium* item = list && index >= 0 && index <= list->count() ? list->getItem(index) : nullptr;
    text = item ? item->getId() : std::wstring();
    return 0;
}

// Returns before the stream has stopped: 0 means that a stop thread was started. The outcome of
// the stop itself is not reported to the caller.
int CStreamerClientFactory::StopStream(int id, const std::wstring& reason, int delayBefore, int delayAfter)
{
    ++m_stopRequests;
    if (kiv::kivstreamer::isStopping()) return E_FAIL;
    // Owned by the thread once that exists; if it cannot be created, the handler below deletes the
    // order and takes the count back.
    auto* order = new StopThreadOrder{this, id, reason, delayBefore, delayAfter};
    {
        std::lock_guard<std::mutex> count(m_stopThreadsLock);
        // Counted before the thread exists, so the destructor cannot see zero while a thread is
        // just starting up.
        ++m_stopThreads;
    }
    try {
        PThread thread(&CStreamerClientFactory::stopThreadEntry, nullptr, reinterpret_cast<PThreadArg>(order));
        thread.detach();
    } catch (const std::exception&) {
        delete order;
        stopThreadEnded();
        logError(L"CStreamerClientFactory::StopStream %d : no stop thread", id);
        return E_FAIL;
    }
    return 0;
}

int CStreamerClientFactory::stopThreadEntry(PThreadArg arg)
{
    // The order is freed here however the stop ends. It must last until doStopStream returns,
    // since the reason is passed by reference.
    std::unique_ptr<StopThreadOrder> order(reinterpret_cast<StopThreadOrder*>(arg));
    return order->factory->doStopStream(order->id, order->reason, order->delayBefore, order->delayAfter);
}

void CStreamerClientFactory::stopThreadEnded()
{
    // The last touch of the factory by a stop thread: once the count is
    // down the destructor may go on.
    std::lock_guard<std::mutex> count(m_stopThreadsLock);
    // Notifying under the lock matters: the destructor cannot wake and destroy the condition
    // variable before notify_all has returned.
    if (--m_stopThreads == 0) m_stopThreadsDone.notify_all();
}

int CStreamerClientFactory::doStopStream(int id, const std::wstring& reason, int delayBefore, int delayAfter)
{
    const int result = stopAfterDelay(id, reason, delayBefore, delayAfter);
    stopThreadEnded();
    return result;
}

int CStreamerClientFactory::stopAfterDelay(int id, const std::wstring& reason, int delayBefore, int delayAfter)
{
    // A true result means the factory is closing. The stop is then abandoned, because the
    // destructor has already emptied the table.
    if (m_closeSignal.waitFor(std::max(0, delayBefore))) return -1;
    if (kiv::kivstreamer::isStopping()) return E_FAIL;
    const uint16_t port = GetStreamPort(id);
    logDebug(L"CStreamerClientFactory::doStopStream(): Setting StreamId %d StreamPort %d to pending!!!", id, port);
    // The port is reserved before the client leaves the table and until its engine has been
    // stopped. Without the mark GetEncoderPort would see the port as free in between and could
    // give it to a new stream.
    if (port > 0) SetPortPending(port, true);
    try {
        CStreamerClientInterface* c = nullptr;
        {
            PScopedLock takeOut(takeOutMutex());
            c = TakeStream(id);
        }
        // A stream already taken out by another stop is not released twice.
        if (c) {
            // Takes over the table's reference and drops it after the stop, also when StopStream
            // throws.
            ClientRef client(*this, c);
            c->StopStream(reason, delayAfter);
            logInfo(L"CStreamerClientFactory::StopStream %d succeeded", id);
        }
    } catch (...) {
        logError(L"CStreamerClientFactory::doStopStream threw unknown exception");
    }
    if (port > 0) SetPortPending(port, false);
    return 0;
}

// Stops run side by side, one thread per order. An order with a reason passes 5000 as the delay
// after the stop, one without passes 0. The result is that of the last order, and 0 for an empty
// map.
int CStreamerClientFactory::StopStreams(std::map<int, StopOrder> orders, bool)
{
    int result = 0;
    for (const auto& entry : orders)
        result = StopStream(entry.first, entry.second.reason, entry.second.delayBeforeMs,
                            entry.second.reason.empty() ? 0 : 5000);
    return result;
}

int CStreamerClientFactory::JpegFromVideo(const std::wstring& url, bool flag, int size, VARIANT* out)
{
    // This client lives on the stack for one request and never enters the table. It must not reach
    // ReleaseClient, which would delete it; the next two methods work the same way.
    CStreamerClientInterface job(this, m_satellite);
    return job.JpegFromVideo(url, flag, size, out);
}

int CStreamerClientFactory::GetUrlStreamInfo(const std::wstring& url, VARIANT* out)
{
    CStreamerClientInterface job(this, m_satellite);
    return job.GetUrlStreamInfo(url, out);
}

int CStreamerClientFactory::TriggerDeviceDetection(const std::wstring& service, const std::wstring& argument)
{
    CStreamerClientInterface job(this, m_satellite);
    return job.TriggerDeviceDetection(service, argument);
}

// An empty result means the engine program is not configured, and KillClients then ends no
// process.
std::string CStreamerClientFactory::enginePath()
{
    std::wstring path;
    if (!registryGetString(kSettingsKey, L"KivStreamerClientPath", path) || path.empty()) return std::string();
    return ProcessTable::resolved(kiv::platform::wideToFileName(path));
}

// Asks the leftover engines to end with SIGTERM, waits, and kills those that remain. The stream
// cache is cleared afterwards, even if no engine was found.
int CStreamerClientFactory::KillClients()
{
    // Only processes of our own user that run our engine program: nothing by
    // name. One user may run systems on several data roots side by side, from
    // one installation: only the engines left over on this one are ours; a
    // running system's streams are not.
    const std::string engine = enginePath();
    const std::string root = kiv::platform::kivRoot();
    std::vector<int64_t> pids;
    if (!engine.empty() && ProcessTable::ownProcesses(pids)) {
        std::vector<int64_t> killed;
        for (int64_t pid : pids) {
            if (pid == static_cast<int64_t>(::getpid()) || ProcessTable::programOf(pid) != engine) continue;
            if (ProcessTable::dataRootOf(pid) != root) continue;
            logInfo(L" - Killing zombie %ls - ", kiv::platform::utf8ToWide(engine).c_str());
            if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
                logWarn(L"Can't Kill %ls : %d", kiv::platform::utf8ToWide(engine).c_str(), errno);
            else
                killed.push_back(pid);
        }
        // One deadline for all processes together: ten slow engines still cost about 2 seconds,
        // not 20. The steady clock is unaffected by changes of the system time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
        for (int64_t pid : killed) {
            while (ProcessTable::isAlive(pid) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The program is compared again because the process may have ended and its id may have
            // gone to another program during the wait.
            if (ProcessTable::isAlive(pid) && ProcessTable::programOf(pid) == engine)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    deleteStreamCache();
    return 0;
}

std::wstring CStreamerClientFactory::streamCacheFolder()
{
    return CFileTools::getTempSubFolder(L"KivStreamCache");
}

void CStreamerClientFactory::deleteStreamCache()
{
    const std::wstring folder = streamCacheFolder();
    if (folder.empty()) {
        logError(L"CStreamerClientFactory::deleteStreamCache : the stream cache folder is not a private folder of ours");
        return;
    }
    // Links are neither followed nor removed; sub-folders stay.
    std::error_code error;
    fs::recursive_directory_iterator it(kiv::platform::wideToFileName(folder), error), end;
    // Files are collected first and removed afterwards, so the folder does not change under the
    // iterator. An error ends the listing, and what was found until then is still removed.
    std::vector<fs::path> files;
    for (; !error && it != end; it.increment(error))
        if (it->symlink_status(error).type() == fs::file_type::regular) files.push_back(it->path());
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        logDebug(L"CStreamerClientFactory::deleteStreamCache : %ls", kiv::platform::utf8ToWide(file->string()).c_str());
        // An error here is ignored, so one file that cannot be removed does not keep the others.
        fs::remove(*file, error);
    }
}

// Stops the streams one after another on the calling thread, unlike StopStream, and holds the
// table lock throughout. KillClients then deals with engines that are still running.
int CStreamerClientFactory::Shutdown()
{
    logInfo(L" - CStreamerClientFactory::Shutdown entered -");
    {
        // Waits for a start in progress; later ones are refused.
        PScopedLock start(m_startLock);
        m_shuttingDown = true;
    }
    {
        PScopedLock lock(m_tableLock);
        for (auto& entry : m_streams) {
            logDebug(L"CStreamerClientFactory::Shutdown Stopping Stream ID %d", entry.first);
            // Exceptions are caught per stream, so one that fails to stop does not keep the rest
            // from being stopped and released.
            try {
                entry.second->CancelStopTimer();
                entry.second->StopStream(L"", 0);
            } catch (const VekException& e) {
                logError(L"CStreamerClientFactory::Shutdown threw Vek Exception 0x%x: %ls",
                         static_cast<unsigned>(e.getCode()), e.getMessage());
            } catch (...) {
                logError(L"CStreamerClientFactory::Shutdown threw unknown exception");
            }
            ReleaseClient(entry.second);
            logDebug(L"CStreamerClientFactory::Shutdown Stream ID %d stopped", entry.first);
        }
        m_streams.clear();
    }
    KillClients();
    return 0;
}

// The first stream with this login, sharer and playlist id decides. The result is -1 when there is
// none and also when that stream cannot tell its index; later matches are not tried.
int CStreamerClientFactory::findStreamIndex(const std::wstring& login, const std::wstring& sharer,
                                            const std::wstring& playlistId)
{
    PScopedLock lock(m_tableLock);
    for (const auto& entry : m_streams) {
        CStreamerClientInterface* c = entry.second;
        const CPlaylist* list = c->getPlaylist();
        if (!list || c->getLogin() != login || c->getSharer() != sharer || list->getId() != playlistId) continue;
        int index = -1;
        return c->GetCurrentIndex(index) == 0 ? index : -1;
    }
    return -1;
}
