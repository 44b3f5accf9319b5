// The nightly maintenance: the idle-time thread that compacts and analyses
// every login's database once a night, the vacuum itself (also pushed over
// the bus), and the requests that the upgrade sends to other modules.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/ScanListener.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/process/ProcessManager.h"
#include "kiv/store/RequestTimes.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/IdleSource.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"

#include <ctime>

namespace {

/// Quiet time asked of the user, the bus and the commits before a vacuum.
constexpr uint32_t kQuietMs = 900000;
/// The night window: local hours 0 to this one.
constexpr int kLastNightHour = 5;

std::tm localDate(int64_t now)
{
    const std::time_t seconds = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

/// Sends a request whose outcome nobody looks at; failures are logged.
void oneWayRequest(CKivMediaApp& app, const wchar_t* destination, const wchar_t* service, VEKFLAGS flags,
                   void (*logFailure)(const wchar_t*, ...), const wchar_t* failure,
                   void (*logUnexpected)(const wchar_t*, ...), const wchar_t* unexpected)
{
    HeldVariant in, out, code;
    const HRESULT sent = app.vekRequest(destination, service, in.v, &out.v, flags, &code.v);
    if (sent != 0) {
        logFailure(failure, static_cast<int>(sent));
        return;
    }
    try {
        VUtil::CheckSingleRetcode(code.v, service);
    } catch (const VekException& e) {
        logUnexpected(unexpected, e.getMessage());
    }
}

} // namespace

void CKivMediaApp::setMaintenanceClock(MaintenanceClock clock)
{
    std::lock_guard<std::mutex> lock(m_maintenanceLock);
    m_maintenanceClock = std::move(clock);
}

std::array<int, 3> CKivMediaApp::lastMaintenanceDay()
{
    std::lock_guard<std::mutex> lock(m_maintenanceLock);
    return m_lastMaintenanceDay;
}

void CKivMediaApp::startMaintenance()
{
    std::lock_guard<std::mutex> lock(m_maintenanceLock);
    if (m_maintenanceThread) return;
    m_maintenanceWake = std::make_unique<PCondMutex>(false);
    m_maintenanceThread = std::make_unique<PThread>(this, &CKivMediaApp::maintenanceThread, nullptr, 0,
                                                    PThread::kIdlePriority);
}

void CKivMediaApp::stopMaintenance()
{
    std::unique_ptr<PThread> thread;
    {
        std::lock_guard<std::mutex> lock(m_maintenanceLock);
        if (!m_maintenanceThread) return;
        m_maintenanceWake->signal();
        thread = std::move(m_maintenanceThread);
    }
    thread->join();
    logDebug(L"[CKivMediaApp::shutdown] Vacuum Thread deleted");
}

bool CKivMediaApp::maintenanceDue()
{
    MaintenanceClock clock;
    std::array<int, 3> last{};
    {
        std::lock_guard<std::mutex> lock(m_maintenanceLock);
        clock = m_maintenanceClock;
        last = m_lastMaintenanceDay;
    }
    const int64_t now = clock.now ? clock.now() : static_cast<int64_t>(std::time(nullptr));
    const uint32_t tick = clock.tick ? clock.tick() : kiv::platform::GetTickCount();
    std::shared_ptr<kiv::platform::IdleSource> idle = clock.idle;
    if (!idle) idle = kiv::platform::makeSystemIdleSource();
    // Without any source of the user's input the machine counts as idle.
    if (!kiv::platform::isIdleFor(*idle, kQuietMs)) return false;

    // Each time is read under the activity lock.
    const uint32_t lastRequest = getLastRequestTime();
    const uint32_t lastClientRequest = getLastClientRequestTime();
    // Unsigned differences: the wrap of the tick counter is no activity.
    for (const uint32_t activity : {lastRequest, lastClientRequest, g_lastCommitTick.load()})
        if (tick - activity < kQuietMs) return false;

    if (getScanListener() && IndexingProgress::isRunning(IndexingProgress::snapshot().status)) return false;
    const std::tm local = localDate(now);
    if (local.tm_hour > kLastNightHour) return false;
    return !(local.tm_mday == last[0] && local.tm_mon == last[1] && local.tm_year == last[2]);
}

int CKivMediaApp::maintenanceThread(intptr_t)
{
    for (;;) {
        uint32_t interval = 0;
        PCondMutex* wake = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_maintenanceLock);
            interval = m_maintenanceClock.checkIntervalMs;
            wake = m_maintenanceWake.get();
        }
        if (wake->waitFor(static_cast<int>(interval))) return 0;
        if (!maintenanceDue()) continue;
        if (wake->isSet()) return 0;
        int64_t now = 0;
        {
            std::lock_guard<std::mutex> lock(m_maintenanceLock);
            now = m_maintenanceClock.now ? m_maintenanceClock.now() : static_cast<int64_t>(std::time(nullptr));
        }
        vacuum(now);
    }
}

int32_t CKivMediaApp::Vacuum()
{
    vacuum(static_cast<int64_t>(std::time(nullptr)));
    return 0;
}

void CKivMediaApp::vacuum(int64_t now)
{
    // One vacuum at a time: the thread and any number of pushes may ask at once.
    bool idle = false;
    if (!m_vacuuming.compare_exchange_strong(idle, true)) return;
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(false); }
    } done{m_vacuuming};

    // The indexing side writes to the databases: it stops for the whole
    // compaction and starts again afterwards, under the application lock so
    // that no other change restarts it meanwhile.
    std::lock_guard<std::mutex> application(applicationLock());
    logDebug(L"[CKivMediaApp::vacuum] stopping MediumManager");
    const bool wasStarted = m_started.exchange(false);
    // A library whose indexing side never started is left without one.
    const bool indexingRan = stopScan(false);
    logDebug(L"[CKivMediaApp::vacuum] MediumManager stopped");

    const std::shared_ptr<CKivMediaDBManager> manager = getDBManager();
    const std::vector<std::wstring> logins = manager ? manager->getUsers() : std::vector<std::wstring>();
    const std::tm local = localDate(now);
    // Busy from the first gate to the restart, so that no request slips in
    // between two logins.
    for (const std::wstring& login : logins) {
        try {
            MediaAutoReleaseConnection holder(manager, manager->getConnection(login));
            if (!holder.connection) continue;
            // Inside the gate no transaction of another connection runs.
            holder.connection->AcquireTransactionLock();
            m_busy.store(true);
            const uint32_t start = kiv::platform::GetTickCount();
            logInfo(L" --- Vacuum request\t--- ");
            // The analysis first: it rewrites sqlite_stat1, and the pages that
            // frees are then compacted too, so the file ends without free pages.
            if (!holder.connection->Analyze()) logWarn(L" *** CKivMediaApp::analyse failed");
            if (!holder.connection->Vacuum()) logWarn(L" *** CKivMediaApp::vacuum failed");
            logInfo(L" --- Vacuum done in %u ms --- ", kiv::platform::GetTickCount() - start);
            {
                std::lock_guard<std::mutex> lock(m_maintenanceLock);
                m_lastMaintenanceDay = {{local.tm_mday, local.tm_mon, local.tm_year}};
            }
            holder.connection->ReleaseTransactionLock();
        } catch (const SQLException& e) {
            logWarn(L"KivMediaApp::vacuum: begin failed [SQL]: %ls", e.getMessage().c_str());
        } catch (const VekAccessDeniedException& e) {
            logWarn(L"KivMediaApp::vacuum: begin failed [ACCESS]: %ls", e.getMessage());
        } catch (const VekException& e) {
            logWarn(L"KivMediaApp::vacuum: begin failed [ACCESS]: %ls", e.getMessage());
        }
    }
    // The restart refuses to run while busy.
    m_busy.store(false);
    if (manager && !replaceDBManager(*manager)) return;
    logInfo(L"[CKivMediaApp::vacuum] restarting KivMedia");
    try {
        if (indexingRan) restartAfterChange(false);
        else m_started.store(wasStarted);
    } catch (const std::exception& e) {
        logError(L"CKivMediaApp : the indexing could not be restarted : %s", e.what());
    }
    logInfo(L"[CKivMediaApp::vacuum] done");
}

bool CKivMediaApp::replaceDBManager(const CKivMediaDBManager& compacted)
{
    // The compacted files are opened afresh by a new manager on the same
    // folder; the old one closes its pools once the requests that still
    // hold it are done.
    const std::wstring folder = compacted.getDataFolder();
    if (!kiv::platform::isFolderPath(kiv::platform::wideToFileName(folder))) {
        logError(L"[CKivMediaApp::CKivMediaApp] Cannot access data folder");
        // Without its folder the library has no database to serve: the
        // indexing side stays stopped until the module host starts again.
        setDBManager(nullptr);
        return false;
    }
    setDBManager(std::make_shared<CKivMediaDBManager>(this, folder));
    return true;
}

void CKivMediaApp::restartKiv()
{
    oneWayRequest(*this, L"KivLauncher", L"RestartKiv", VEK_NOFLAGS, &logFatal,
                  L"[CKivMediaApp::restartKiv] Vek error trying to execute RestartKiv request: %d", &logFatal,
                  L"[CKivMediaApp::restartKiv] Unexpected error: %ls");
}

void CKivMediaApp::removeOldKivPasses()
{
    oneWayRequest(*this, L"TzPVR", L"RemoveAllKivPasses", VEK_NOFLAGS, &logError,
                  L"[CKivMediaApp::removeOldKivPasses] Vek error trying to execute\t\t\t\t\t\t\t RemoveAllKivPasses request: %d",
                  &logWarn, L"[CKivMediaApp::removeOldKivPasses] Unexpected error: %ls");
}

void CKivMediaApp::launchControlPanelUpgrade()
{
    // Spawned without a shell; a missing program is logged by the manager
    // and the upgrade goes on.
    if (!ProcessManager::getInstance()->startDetachedTask(L"KivControlPanel", L"--upgrade"))
        logWarn(L"[CKivMediaApp::launchControlPanelUpgrade] KivControlPanel could not be started");
}
