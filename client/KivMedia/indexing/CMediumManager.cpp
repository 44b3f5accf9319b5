#include "kiv/indexing/CMediumManager.h"

#include "kiv/indexing/DatabaseUpdatePending.h"
#include "kiv/indexing/IndexingProgress.h"

#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/foundation/RandomText.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/vek/VekException.h"
#include "kiv/platform/Tick.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <exception>

std::atomic<bool> g_Shutdown{false};
std::atomic<CKivMediaApp*> g_mediaApp{nullptr};
std::atomic<uint32_t> g_filesAdded{0};
std::atomic<uint32_t> g_filesLinked{0};
std::atomic<uint32_t> g_filesUnlinked{0};
std::atomic<uint32_t> g_filesUpdated{0};
std::atomic<uint32_t> g_filesDeleted{0};
std::atomic<uint32_t> g_commitThreshold{2000};
std::atomic<uint32_t> g_totalCommitTime{0};
std::atomic<uint32_t> g_lastCommitTick{0};
std::atomic<uint64_t> g_filesCommitted{0};

namespace {

using Handler = int32_t (CMediumManager::*)(VectorInfo_s&);

struct Command {
    /// The key leaves the map before the handler sees it.
    bool removed;
    Handler handler;
};

/// The dispatch, in the order of kPropertyCommandKeys.
struct Dispatch {
    Command commands[kPropertyCommandCount];
};

/// The index in kPropertyCommandKeys of the map's command (the first key of
/// the table that it holds); kPropertyCommandCount when it holds none.
size_t commandOf(const VectorInfo_s& map)
{
    size_t i = 0;
    while (i < kPropertyCommandCount && map.find(kPropertyCommandKeys[i]) == map.end()) ++i;
    return i;
}

bool isAddedFile(const VectorInfo_s& map)
{
    const size_t command = commandOf(map);
    return command < kPropertyCommandCount && std::wcscmp(kPropertyCommandKeys[command], L"ADD_FILE") == 0;
}

/// Every command has its handler: a key added without one fails the build.
constexpr bool everyCommandHandled(const Dispatch& dispatch)
{
    for (const Command& command : dispatch.commands)
        if (command.handler == nullptr) return false;
    return true;
}

/// The sink thread one step below the process's normal priority.
void lowerThisThread()
{
    const pid_t thread = gettid();
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno == 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice + 1) != 0)
        logDebug(L"[CMediumManager::PropertySinkThread] priority not lowered (errno %d)", errno);
}

} // namespace

std::wstring generateRandomString(int length, int kind)
{
    return std::wstring(randomString(length, kind).c_str());
}

CMediumManager::CMediumManager(CKivMediaApp* app)
{
    g_mediaApp = app;
    m_resume.signal();
}

CMediumManager::~CMediumManager()
{
    logDebug(L"[CMediumManager::~CMediumManager]");
    shutdown();
    logDebug(L"[CMediumManager::~CMediumManager] deleted");
}

void CMediumManager::start()
{
    shutdown();
    g_Shutdown = false;
    try {
        m_sinkThread = std::make_unique<PThread>(this, &CMediumManager::PropertySinkThread);
    } catch (const std::exception& e) {
        logError(L"********* CMediumManager::start : sink thread not started : %s !!!", e.what());
        m_sinkThread.reset();
    }
}

int CMediumManager::shutdown()
{
    // Only a manager whose sink runs speaks for the process: a private
    // writer that never started leaves the running indexing alone.
    if (m_sinkThread) g_Shutdown = true;
    // Ends a pause.
    m_resume.signal();
    // Joined whether or not the loop has set "running" yet: a sink that has
    // only just started still holds the connections.
    if (m_sinkThread) {
        m_running = false;
        logInfo(L"MediumManager shutting down ");
        logDebug(L" -- CMediumManager:: Waiting for Sink thread to finish...");
        stopPropertyQueue();
        m_sinkThread->join();
        m_sinkThread.reset();
        logDebug(L" -- CMediumManager:: Sink thread shut down...");
        logInfo(L" ** MediumManager shut down ");
    }
    m_running = false;
    releaseConnections();
    return 0;
}

void CMediumManager::resume() { m_resume.signal(); }

int CMediumManager::getPendingSources()
{
    std::lock_guard<std::mutex> lock(m_pendingLock);
    return m_pendingSources;
}

int CMediumManager::PropertySinkThread(PThreadArg)
{
    lowerThisThread();
    resetPropertyQueueAbort();
    m_processing = false;
    logDebug(L"[CMediumManager::PropertySinkThread] reseting connections");
    resetConnections();
    logDebug(L"[CMediumManager::PropertySinkThread] begin");
    begin();
    VectorInfo_s map;
    while (!g_Shutdown) {
        m_running = true;
        if (isInterrupted()) {
            logDebug(L" - PropertySinkThread : medium manager interrupted");
            commit();
            begin();
        }
        map.clear();
        m_processing = false;
        // Sleeps until a map, the stop, or a user who needs the open
        // transaction (the connections' contention wake) comes.
        if (!takePropertyQueue(map, 0, &m_processing)) {
            if (g_Shutdown) break;
            continue;
        }
        if (g_Shutdown) {
            // Taken but not applied: back to the head for the next sink.
            pushPropertyQueueIfChanged(std::move(map), nullptr, nullptr);
            break;
        }
        // Handlers take keys out of the map: a copy goes back to the queue
        // when the shutdown stopped one before it wrote a database. An added
        // file's handler puts back what it took when it stops, so the maps
        // that make up a run are not copied.
        const bool putsBack = isAddedFile(map);
        VectorInfo_s taken;
        if (!putsBack) taken = map;
        m_stoppedByShutdown = false;
        const uint64_t faults = storeFaultCount();
        if (processProperties(map) < 0 && !m_stoppedByShutdown)
            logWarn(L"* * * * * PropertySinkThread : Failed to add data !!!");
        if (storeFaultCount() != faults) {
            // The storage refused a write (a full disk): the batch holds
            // media written in part, which a commit would keep half-made.
            // It goes whole; the indexing run that sent it is failed by the
            // same fault and done again.
            logWarn(L"* * * * * PropertySinkThread : the storage refused a write, the batch is rolled back");
            rollback();
            begin();
        }
        if (m_stoppedByShutdown) {
            pushPropertyQueueIfChanged(std::move(putsBack ? map : taken), nullptr, nullptr);
            break;
        }
        if (g_Shutdown) break;
        const uint32_t threshold = g_commitThreshold;
        if (g_filesAdded + g_filesUpdated + g_filesDeleted > threshold || g_filesLinked > 4 * threshold ||
            g_filesUnlinked > 4 * threshold) {
            commit();
            begin();
        }
    }
    m_processing = false;
    // Also on shutdown: the maps applied so far are taken from the queue and
    // would be lost with a rollback.
    commit();
    releaseConnections();
    logInfo(L"CMediumManager::PropertySinkThread done");
    return 0;
}

int32_t CMediumManager::processProperties(VectorInfo_s& map)
{
    static constexpr Dispatch kDispatch = {{
        {false, &CMediumManager::onPause},          // PAUSE_REQUEST
        {false, &CMediumManager::onCommit},         // COMMIT;
        {false, &CMediumManager::onAnalyze},        // ANALYZE;
        {true, &CMediumManager::deleteWebChannel},  // DELETE_WEBCHANNEL
        {true, &CMediumManager::onDeleteFile},      // DELETE_FILE
        {true, &CMediumManager::onUpdateFile},      // UPDATE_FILE
        {false, &CMediumManager::onSetThumbnail},   // SET_THUMBNAIL
        {false, &CMediumManager::onSetThumbnailGenerated},  // SET_THUMBNAIL_GENERATED
        {false, &CMediumManager::onSetThumbnailData},  // SET_THUMBNAIL_DATA
        {true, &CMediumManager::onLinkUserMedium},  // LINK_USER_MEDIUM
        {false, &CMediumManager::onAddWebChannel},  // ADD_WEBCHANNEL (reads its value, then removes it)
        {false, &CMediumManager::onAddFile},        // ADD_FILE (reads its value, then removes it)
        {true, &CMediumManager::addPlayListTrack},  // ADD_PLAYLIST_TRACK
        {true, &CMediumManager::addPlayList},       // ADD_PLAYLIST
        {true, &CMediumManager::changeFilePath},    // CHANGE_MEDIUMPATH
        {false, &CMediumManager::onUpdateVirtualPath}, // UPDATE_VIRTUALPATH
        {false, &CMediumManager::setUserSetting},   // SET_USER_SETTING
        {false, &CMediumManager::deleteUserSetting}, // DELETE_USER_SETTING
        {false, &CMediumManager::onResetThumbnail}, // RESET_THUMBNAIL
        {false, &CMediumManager::onUpdateCounts},   // UPDATE_COUNTS
        {false, &CMediumManager::onUpdateNode},     // UPDATE_NODE
        {false, &CMediumManager::onUpdateShareCounts}, // UPDATE_SHARE_COUNTS
        {false, &CMediumManager::sourceUpdated},    // DB_UPDATED
        {false, &CMediumManager::sourcesOutdated},  // DB_OUTDATED
    }};
    static_assert(everyCommandHandled(kDispatch), "a property command without its handler");
    if (map.empty()) return 1;
    const size_t i = commandOf(map);
    if (i == kPropertyCommandCount) return E_NOTIMPL;
    const Command& command = kDispatch.commands[i];
    if (command.removed) map.erase(kPropertyCommandKeys[i]);
    try {
        return (this->*command.handler)(map);
    } catch (const SQLException& e) {
        logError(L"CMediumManager::processProperties : %ls statement threw exception %ls", kPropertyCommandKeys[i],
                 e.getMessage().c_str());
    } catch (const std::exception& e) {
        logError(L"CMediumManager::processProperties : %ls threw %s", kPropertyCommandKeys[i], e.what());
    }
    return E_FAIL;
}

int32_t CMediumManager::onPause(VectorInfo_s&)
{
    pause();
    return 1;
}

int32_t CMediumManager::onCommit(VectorInfo_s&)
{
    commit();
    begin();
    return 1;
}

int32_t CMediumManager::onAnalyze(VectorInfo_s&)
{
    analyse();
    releaseRunMemory();
    return 1;
}

int32_t CMediumManager::onUpdateFile(VectorInfo_s& map) { return updateMedium(map, nullptr); }

int32_t CMediumManager::onLinkUserMedium(VectorInfo_s& map) { return linkUserMedium(map); }

int32_t CMediumManager::onAddFile(VectorInfo_s& map)
{
    // The sink queues the map again when the shutdown stops it: the key goes
    // back then, as addMedium puts back what it takes.
    VectorInfo_s::node_type key = map.extract(L"ADD_FILE");
    const bool onlyIfNewer = key.mapped() == L"ADD_ONLY";
    std::wstring id;
    const int32_t result = addMedium(map, id, onlyIfNewer, nullptr);
    if (m_stoppedByShutdown) map.insert(std::move(key));
    return result;
}

int32_t CMediumManager::sourcesOutdated(VectorInfo_s& map)
{
    const auto total = map.find(L"TOTAL_INDEXING_SOURCES");
    const int sources = total == map.end() ? 0 : static_cast<int>(std::wcstol(total->second.c_str(), nullptr, 10));
    std::lock_guard<std::mutex> lock(m_pendingLock);
    m_pendingSources = sources;
    return 0;
}

int32_t CMediumManager::sourceUpdated(VectorInfo_s&)
{
    std::lock_guard<std::mutex> lock(m_pendingLock);
    if (--m_pendingSources < 1) {
        logDebug(L" **** TOTAL COMMIT TIME : %u ms", g_totalCommitTime.load());
        setDatabaseUpdatePending(0);
    }
    return 0;
}

void CMediumManager::begin()
{
    g_filesAdded = 0;
    g_filesLinked = 0;
    g_filesUnlinked = 0;
    g_filesUpdated = 0;
    g_filesDeleted = 0;
    m_beginTick = kiv::platform::GetTickCount();
    for (MediaAutoReleaseConnection* holder : getConnections()) {
        try {
            if (!holder->connection || !holder->connection->BeginTransaction(true))
                logDebug(L" CMediumManager::begin failed");
        } catch (const SQLException& e) {
            logWarn(L" CMediumManager::begin failed: %ls", e.getMessage().c_str());
            break;
        }
    }
}

bool CMediumManager::commit()
{
    IndexingProgress::setCommitState(true);
    const uint32_t t0 = kiv::platform::GetTickCount();
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(m_connectionLock);
        // Each file on its own: one that cannot commit (locked, disk full) is
        // rolled back by its connection, and the others still commit.
        for (const auto& [login, holder] : m_connections) {
            DBConnection* connection = holder->connection;
            if (!connection || !connection->isInTransaction()) continue;
            if (!connection->CommitTransaction()) {
                ok = false;
                logError(L"********* CMediumManager::commit : commit failed for %ls, its changes are rolled back !!!",
                         login.c_str());
            }
        }
    }
    const uint32_t t1 = kiv::platform::GetTickCount();
    IndexingProgress::setCommitState(false);
    if (ok) {
        const uint32_t added = g_filesAdded, updated = g_filesUpdated, deleted = g_filesDeleted;
        const uint32_t linked = g_filesLinked, unlinked = g_filesUnlinked;
        g_filesCommitted += added + updated;
        logDebug(L"CMediumManager::commit executed in %u ms, %lld", t1 - t0,
                 static_cast<long long>(g_filesCommitted.load()));
        m_commitTick = kiv::platform::GetTickCount();
        const uint32_t spent = m_commitTick - m_beginTick;
        logInfo(L"---------------------------------------------------------------------");
        if (added) logInfo(L"CMediumManager : %u files added in %u ms", added, spent);
        if (updated) logInfo(L"CMediumManager : %u files updated in %u ms", updated, spent);
        if (deleted) logInfo(L"CMediumManager : %u files deleted in %u ms", deleted, spent);
        if (linked) logInfo(L"CMediumManager : %u files linked in %u ms", linked, spent);
        if (unlinked) logInfo(L"CMediumManager : %u files unlinked in %u ms", unlinked, spent);
        g_totalCommitTime += t1 - t0;
        g_lastCommitTick = t1;
    }
    return ok;
}

void CMediumManager::rollback()
{
    for (MediaAutoReleaseConnection* holder : getConnections())
        if (holder->connection) holder->connection->RollbackTransaction();
}

bool CMediumManager::isInterrupted()
{
    for (MediaAutoReleaseConnection* holder : getConnections())
        if (holder->connection && holder->connection->isTransactionContended()) return true;
    return false;
}

void CMediumManager::analyse()
{
    commit();
    for (MediaAutoReleaseConnection* holder : getConnections()) {
        DBConnection* connection = holder->connection;
        if (!connection) continue;
        connection->AcquireTransactionLock();
        const uint32_t t0 = kiv::platform::GetTickCount();
        if (!connection->Analyze()) logWarn(L" *** CMediumManager::analyse failed");
        const uint32_t t1 = kiv::platform::GetTickCount();
        connection->ReleaseTransactionLock();
        logWarn(L" *** CMediumManager::analyse processed in %ums", t1 - t0);
    }
    begin();
}

void CMediumManager::releaseRunMemory()
{
    for (MediaAutoReleaseConnection* holder : getConnections())
        if (holder->connection) holder->connection->releasePoolMemory();
#if defined(__GLIBC__)
    // A run frees far more than it keeps (page caches, queued maps, handler
    // buffers) in the arenas of several threads; glibc keeps such pages
    // unless asked, so the process would stay at the run's peak.
    malloc_trim(0);
#endif
}

void CMediumManager::pause()
{
    logInfo(L" --- Request access to DB, medium manager paused");
    m_resume.reset();
    bool committed = false;
    while (!g_Shutdown && !m_resume.isSet()) {
        if (!committed) {
            m_resume.waitFor(50);
            if (isInterrupted()) {
                logDebug(L"[CMediumManager::pause] medium manager interrupted");
                commit();
                committed = true;
            }
        } else {
            m_resume.wait();
        }
    }
    if (g_Shutdown) {
        logInfo(L" --- medium manager shutting down");
        return;
    }
    if (committed) begin();
    logInfo(L" --- medium manager now restarted");
}

void CMediumManager::resetConnections()
{
    releaseConnections();
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    if (!manager) return;
    std::map<std::wstring, std::unique_ptr<MediaAutoReleaseConnection>> connections;
    for (const std::wstring& login : manager->getUsers()) {
        try {
            DBConnection* connection = manager->getConnection(login);
            if (!connection) continue;
            // The sink's batch gives way as soon as another user waits for it.
            connection->setContentionWake(&wakePropertyQueue);
            connections[login] = std::make_unique<MediaAutoReleaseConnection>(manager, connection);
        } catch (const VekException& e) {
            logError(L"********* CMediumManager::resetConnections : no database for %ls: %s", login.c_str(), e.what());
        }
    }
    std::lock_guard<std::mutex> lock(m_connectionLock);
    m_connections = std::move(connections);
}

void CMediumManager::releaseConnections()
{
    std::map<std::wstring, std::unique_ptr<MediaAutoReleaseConnection>> gone;
    {
        std::lock_guard<std::mutex> lock(m_connectionLock);
        gone.swap(m_connections);
    }
    // The holders go back to their pools outside the lock.
}

std::vector<MediaAutoReleaseConnection*> CMediumManager::getConnections()
{
    std::lock_guard<std::mutex> lock(m_connectionLock);
    std::vector<MediaAutoReleaseConnection*> holders;
    holders.reserve(m_connections.size());
    for (const auto& entry : m_connections) holders.push_back(entry.second.get());
    return holders;
}

MediaAutoReleaseConnection* CMediumManager::getConnection(const std::wstring& login)
{
    std::lock_guard<std::mutex> lock(m_connectionLock);
    const auto found = m_connections.find(login);
    return found == m_connections.end() ? nullptr : found->second.get();
}

std::vector<MediaAutoReleaseConnection*> CMediumManager::targets(MediaAutoReleaseConnection* connection,
                                                                 const std::wstring& login)
{
    if (connection) return {connection};
    if (!login.empty()) {
        MediaAutoReleaseConnection* holder = getConnection(login);
        if (!holder) return {};
        return {holder};
    }
    return getConnections();
}
