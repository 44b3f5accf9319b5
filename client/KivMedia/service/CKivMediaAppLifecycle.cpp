// The application's start, the (re)start of its indexing side, readiness,
// the indexing state report, the ordered shutdown and the first log-in.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/service/CVekCtl.h"
#include "kiv/store/KivMediaAppLink.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/CVideoThumbnailManager.h"
#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/MediaSource.h"
#include "kiv/indexing/ScanListener.h"
#include "kiv/indexing/UpgradeMediaSource.h"
#include "kiv/search/CSearchCache.h"
#include "kiv/search/CSearchCacheSource.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUpgrade.h"
#include "kiv/store/CUser.h"
#include "kiv/store/MediaPaths.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/ListenAddress.h"
#include "kiv/foundation/ResultCodes.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace {

const wchar_t* const kProductKey = L"Software\\Dorvane\\Kiv";
const wchar_t* const kMediaKey = L"Software\\Dorvane\\Kiv\\KivMedia";
/// The longest wait for the upgrade's indexing run to end.
constexpr uint32_t kUpgradeWaitMs = 10u * 60u * 1000u;

bool fileExists(const std::wstring& path)
{
    std::error_code error;
    return std::filesystem::exists(kiv::platform::wideToFileName(path), error);
}

/// The logins as a one-dimensional array of texts.
void loginArray(const std::vector<std::wstring>& logins, VARIANT& out)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(logins.size()));
    for (LONG i = 0; i < static_cast<LONG>(logins.size()); ++i) {
        VARIANT element;
        VariantInit(&element);
        element.vt = VT_BSTR;
        element.bstrVal = SysAllocString(logins[static_cast<std::size_t>(i)].c_str());
        SafeArrayPutElement(array, &i, &element);
        VariantClear(&element);
    }
    out.vt = VT_ARRAY | VT_VARIANT;
    out.parray = array;
}

} // namespace

HRESULT CKivMediaApp::start(std::wstring login, std::wstring password)
{
    logInfo(L"**************************************************");
    HRESULT result = 0;

    std::wstring dataFolder;
    try {
        dataFolder = CFileTools::getDataFolder();
    } catch (const std::exception&) {
        logError(L"[CKivMediaApp::CKivMediaApp] Cannot access data folder");
        return E_FAIL;
    }
    logDebug(L"KivDataFolder %ls", dataFolder.c_str());
    CStdStr<wchar_t> libraryFolder(dataFolder);
    libraryFolder.CombinePath(L"KivMediaV2");
    logDebug(L"KivMedia Folder %ls", libraryFolder.c_str());
    if (!libraryFolder.IsDirectory()) logDebug(L"Creating KivMedia Folder %ls", libraryFolder.c_str());
    if (!CKivMediaDBManager::prepareDataFolder(libraryFolder)) {
        logError(L"[CKivMediaApp::start] Cannot create %ls", libraryFolder.c_str());
        return E_FAIL;
    }
    std::shared_ptr<CKivMediaDBManager> databases = getDBManager();
    if (!databases) {
        databases = std::make_shared<CKivMediaDBManager>(this, libraryFolder);
        setDBManager(databases);
    }

    const bool oneShot = !login.empty();
    if (!oneShot) {
        // The result cache reads its file now and saves it when idle.
        setSearchCache(std::make_shared<CSearchCache>(this));
        std::wstring host;
        if (!readRegistryString(kMediaKey, L"VekDirectory", host) || host.empty()) host = kiv::foundation::directoryHost();
        attachSatellite(std::make_unique<CVekCtl>(this));
        logDebug(L"Registering to %ls", host.c_str());
        const LONG code = m_satellite->connectToDirectory(host);
        if (code != 0) {
            logFatal(L"Vek regitration to %ls failed 0x%X", host.c_str(), static_cast<unsigned>(code));
            m_satellite->shutdown();
            return E_FAIL;
        }
    }

    const std::vector<std::wstring> users = oneShot ? std::vector<std::wstring>{login} : databases->getUsers();
    m_busy.store(true);
    int importedAccounts = 0;
    // Only a library that the previous version left behind is upgraded: a
    // fresh install has no users either, and starts normally without any.
    if (!oneShot && users.empty() && previousVersionPresent()) {
        logInfo(L"///// Upgrading KivMedia from 2.01 /////");
        m_upgrading.store(true);
        launchControlPanelUpgrade();
        pause(3000);
        importedAccounts = importPreviousVersion();
    }
    for (const std::wstring& each : users) {
        HRESULT built = E_FAIL;
        try {
            built = buildDBScheme(each);
        } catch (const VekException& e) {
            logError(L"[CKivMediaApp::start] %ls", e.getMessage());
        } catch (const SQLException& e) {
            logError(L"[CKivMediaApp::start] %ls", e.getMessage().c_str());
        } catch (const std::exception& e) {
            logError(L"[CKivMediaApp::start] %s", e.what());
        }
        result = built;
        if (built < 0) logError(L"failed to build DB scheme");
    }
    m_busy.store(false);

    if (oneShot) {
        // A one-shot run prepares the login's database and ends: nothing of
        // the running library is started.
        if (!password.empty() && result >= 0) result = createFirstUser(login, password, CUser::PASSWORD_PLAIN);
        password.assign(password.size(), L'\0');
        return m_stopping.load() ? E_FAIL : result;
    }

    logInfo(L"\t\t S T A R T I N G");
    if (m_stopping.load()) return E_FAIL;
    const std::vector<std::wstring> logins = databases->getUsers();
    if (!logins.empty()) {
        HeldVariant in, out, code;
        loginArray(logins, in.v);
        vekRequest(L"any", L"AddVekUsers", in.v, &out.v, VEK_ASYNCHRONOUS, &code.v);
    }
    if (m_stopping.load()) return E_FAIL;
    startUpdate(!m_startupScanEnabled);
    // Every start follows the root folders, not only a change of them: the
    // folders are in the databases now and the sink that applies the
    // monitors' rescans runs. Nothing watched them while the library was
    // stopped, so each monitor first looks for what changed meanwhile,
    // unless the startup scan is off or a run indexes everything anyway: a
    // cut run resumed now, or the first run of a library never indexed
    // whole (which also hands its videos to the thumbnail queue).
    if (m_stopping.load()) return E_FAIL;
    const bool resumesRun = resumesCutRun();
    startMonitors(m_startupScanEnabled && !resumesRun && ScanListener::runCompletedOnce());
    startMaintenance();
    if (m_stopping.load()) return E_FAIL;
    if (!m_upgrading.load()) {
        if (resumesRun) resumeCutRun();
        return result;
    }
    return finishUpgrade(result, importedAccounts);
}

bool CKivMediaApp::resumesCutRun()
{
    // Only the normal sources can finish what a run began; without them a
    // run would stamp the library complete with nothing indexed.
    return m_startupScanEnabled && !m_upgrading.load() && getScanListener() && ScanListener::runWasCut();
}

void CKivMediaApp::resumeCutRun()
{
    const std::shared_ptr<ScanListener> listener = getScanListener();
    if (!listener) return;
    logInfo(L"[CKivMediaApp::start] the last indexing run did not store everything: it starts again");
    ScanListener::setIndexingNeededFlag(true);
    listener->StartIndexing();
}

bool CKivMediaApp::previousVersionPresent()
{
    CStdStr<wchar_t> binary = CFileTools::getInstallBinFolder();
    binary.CombinePath(L"KivMediaV2.01.so");
    if (fileExists(binary)) return true;
    HeldVariant in, out, code;
    if (vekRequest(L"UpgradeMedia", L"ListAccountInfo", in.v, &out.v, VEK_REPLYLIMIT, &code.v) != 0) return false;
    try {
        VUtil::CheckSingleRetcode(code.v, L"ListAccountInfo");
    } catch (const VekException&) {
        return false;
    }
    return true;
}

int CKivMediaApp::importPreviousVersion()
{
    const std::shared_ptr<CKivMediaDBManager> databases = getDBManager();
    const std::size_t before = databases ? databases->getUsers().size() : 0;
    importUsers();
    importRootPaths();
    importExtensions();
    importSharing();
    importUserSettings();
    importRegistrySettings();
    const std::size_t after = databases ? databases->getUsers().size() : 0;
    return after > before ? static_cast<int>(after - before) : 0;
}

HRESULT CKivMediaApp::finishUpgrade(HRESULT result, int importedAccounts)
{
    // Without imported accounts there is nothing of the previous version to
    // index, and an indexing run without sources or users would not end.
    if (importedAccounts > 0) {
        if (auto listener = getScanListener()) listener->StartIndexing();
        detectTuners();
        if (const std::shared_ptr<CKivMediaDBManager> databases = getDBManager())
            for (const std::wstring& login : databases->getUsers()) detectWebcams(login);
        logInfo(L"///// Upgrade from 2.01: remove old Kiv passes");
        removeOldKivPasses();
        logInfo(L"///// Upgrade from 2.01: waiting for the upgrade to be complete");
        const uint32_t began = kiv::platform::GetTickCount();
        for (;;) {
            if (m_stopping.load()) break;
            if (!getScanListener() || !IndexingProgress::isRunning(IndexingProgress::snapshot().status)) break;
            if (kiv::platform::GetTickCount() - began >= kUpgradeWaitMs) {
                logWarn(L"///// Upgrade from 2.01: indexing still runs after %u ms, going on", kUpgradeWaitMs);
                break;
            }
            pause(1000);
        }
    }

    logInfo(L"///// Upgrade from 2.01: renamming dll");
    CStdStr<wchar_t> binary = CFileTools::getInstallBinFolder();
    binary.CombinePath(L"KivMediaV2.01.so");
    if (fileExists(binary)) {
        logInfo(L"///// Upgrade from 2.01 done, renaming old binary '%ls' /////", binary.c_str());
        CFileTools::renamePath(binary, binary + L".old");
    }
    writeRegistryDWORD(kProductKey, L"RequireTVConfig", 1);

    if (importedAccounts > 0) {
        logInfo(L"///// Upgrade from 2.01 done, restarting Kiv /////");
        m_stopping.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        m_started.store(false);
        restartKiv();
    } else {
        logInfo(L"///// Upgrade from 2.01 done, nothing imported: no restart /////");
    }
    m_upgrading.store(false);
    return result;
}

void CKivMediaApp::pause(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_stopLock);
    m_stopSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
}

HRESULT CKivMediaApp::startUpdate(bool withoutSources)
{
    if (m_busy.load()) return 0;
    bool idle = false;
    if (!m_updating.compare_exchange_strong(idle, true)) return 0;
    logInfo(L"- Starting update");
    m_started.store(false);
    clearRootFolderTable();

    const std::shared_ptr<CKivMediaDBManager> databases = getDBManager();
    bool usersFailed = !databases;
    const std::vector<std::wstring> logins = databases ? databases->getUsers(&usersFailed) : std::vector<std::wstring>();
    logInfo(L" -  %u users", static_cast<unsigned>(logins.size()));
    // A library without an account yet (a first start) is no fault.
    if (usersFailed)
        logError(L"CKivMediaApp::startUpdate() : failed to get users !!!");
    else if (logins.empty())
        logInfo(L"CKivMediaApp::startUpdate() : no account yet, nothing to index");

    std::vector<std::shared_ptr<CUser>> users;
    std::set<std::wstring> rootPaths;
    for (const std::wstring& login : logins) {
        auto user = std::make_shared<CUser>(login, L"", L"", L"", L"");
        users.push_back(user);
        loadShareUsers(login);
        try {
            // A channel synchronisation that was cut off gets its last good time back.
            if (user->getSettingValue(L"webChannel.lastSynchronized") == L"IN_PROCESS") {
                auto holder = MediaAutoReleaseConnection::forLogin(login);
                if (holder && holder->connection && holder->connection->BeginTransaction()) {
                    user->setSetting(*holder, L"webChannel.lastSynchronized",
                                     user->getSettingValue(L"webChannel.lastSynchronizedBackup"));
                    holder->connection->CommitTransaction();
                }
            }
            for (const auto& root : user->getRootFolders(L"")) rootPaths.insert(root.first);
        } catch (const SQLException& e) {
            logWarn(L"KivMediaApp::startUpdate: begin failed: %ls", e.getMessage().c_str());
        } catch (const VekException& e) {
            logWarn(L"KivMediaApp::startUpdate: begin failed: %ls", e.getMessage());
        }
    }
    logInfo(L"- get %u root folders", static_cast<unsigned>(rootPaths.size()));

    std::shared_ptr<CMediumManager> manager;
    {
        std::lock_guard<std::mutex> lock(m_lifecycleLock);
        if (!m_mediumManager) m_mediumManager = std::make_shared<CMediumManager>(this);
        manager = m_mediumManager;
        m_users = users;
    }
    if (!manager->isRunning()) manager->start();
    logInfo(L"- Medium manager started");

    // During the upgrade the previous version's media source runs alone.
    std::vector<std::unique_ptr<MediaSource>> sources;
    if (m_upgrading.load())
        sources.push_back(std::make_unique<UpgradeMediaSource>(this, MediaSource::libraryUsers()));
    else if (!withoutSources)
        sources = MediaSource::createMediaSources(this);

    std::shared_ptr<ScanListener> old;
    {
        std::lock_guard<std::mutex> lock(m_lifecycleLock);
        old.swap(m_scanListener);
    }
    old.reset();
    // The precaching replays its searches through the satellite's own handler.
    auto precache = std::make_shared<CSearchCacheSource>(
        [this](const wchar_t* source, const VARIANT& in, VARIANT* out) {
            auto* satellite = dynamic_cast<CVekCtl*>(getSatellite());
            if (!satellite) return 0;
            std::size_t count = 0;
            const CVekCtl::Service* table = CVekCtl::services(count);
            for (std::size_t i = 0; i < count; ++i)
                if (std::wstring(table[i].name) == L"SearchMedia") return (satellite->*table[i].handler)(source, in, out);
            return 0;
        },
        logins);
    m_precacheSource = precache;
    // The run's new videos get their frames from the image processor; the
    // queue answers its callbacks through this application.
    auto videos = std::make_shared<CVideoThumbnailManager>(this);
    m_videoThumbnails = videos;
    auto listener = std::make_shared<ScanListener>(this, std::move(sources), manager.get(), videos.get(), precache.get());
    {
        std::lock_guard<std::mutex> lock(m_lifecycleLock);
        m_scanListener = listener;
    }
    m_started.store(true);
    m_updating.store(false);
    logDebug(L"[KivMediaApp::startUpdate] done");
    return 0;
}

HRESULT CKivMediaApp::IsReady()
{
    if (m_started.load()) {
        // Started by startUpdate, the sink must run too; setStarted alone
        // (the satellite without an indexing side) is enough without one.
        const std::shared_ptr<CMediumManager> manager = getMediumManager();
        if (!manager || manager->isRunning()) return 0;
    }
    if (isDebugLogEnabled()) logDebug(L"[CKivMediaApp::IsReady] not ready");
    return E_PENDING;
}

HRESULT CKivMediaApp::getIndexingState(std::wstring& state, int64_t& done, int64_t& total, std::wstring& currentItem)
{
    if (!getScanListener()) return E_FAIL;
    const IndexingProgress::Record record = IndexingProgress::snapshot();
    int32_t found = 0, processed = 0;
    for (int kind = 0; kind < IndexingProgress::KIND_COUNT; ++kind) {
        found += static_cast<int32_t>(static_cast<uint32_t>(record.found[kind]));
        processed += static_cast<int32_t>(static_cast<uint32_t>(record.processed[kind]));
    }
    const int32_t larger = found > processed ? found : processed;
    const auto videosQueued = static_cast<int32_t>(record.videosQueued);
    const auto videosDone = static_cast<int32_t>(record.videosDone);
    state.clear();
    currentItem.clear();
    done = larger;
    total = larger;
    switch (record.status) {
    case IndexingProgress::NOT_SCANNING:
        state = L"DONE";
        break;
    case IndexingProgress::SCANNING:
        state = L"INDEXING";
        done = processed;
        currentItem = record.currentItem;
        break;
    case IndexingProgress::PRESCANNING:
        state = L"PREINDEXING";
        done = processed;
        currentItem = record.currentFolder;
        break;
    case IndexingProgress::VIDEO_PROCESSING:
        state = L"PROCESSING_VIDEO";
        done = videosDone;
        total = videosQueued > videosDone ? videosQueued : videosDone;
        currentItem = record.currentItem;
        break;
    case IndexingProgress::PRECACHING:
        state = L"PRECACHING";
        done = total = -1;
        break;
    case IndexingProgress::COMMIT:
        state = L"COMMIT";
        done = total = -1;
        currentItem = record.currentItem;
        break;
    case IndexingProgress::FAILED:
        // The clients' error state, so that a poll for "DONE" can tell a
        // run that will not end from one that goes on; the item says why the
        // run did not store everything.
        state = L"INDEXING_ERROR";
        currentItem = record.currentItem;
        break;
    default:
        break;
    }
    return 0;
}

bool CKivMediaApp::resumeScan()
{
    std::lock_guard<std::mutex> lock(m_scanLock);
    if (const std::shared_ptr<CMediumManager> manager = getMediumManager()) manager->resume();
    return true;
}

bool CKivMediaApp::restartScan() { return resumeScan(); }

int32_t CKivMediaApp::shutdown()
{
    m_started.store(false);
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_stopping.store(true);
    }
    m_stopSignal.notify_all();
    if (const std::shared_ptr<ScanListener> listener = getScanListener()) listener->StopIndexing();
    {
        // The channel import is stopped and joined before the rest goes.
        std::lock_guard<std::mutex> lock(m_channelLock);
        m_channelImport.reset();
    }
    stopMonitors();
    if (m_registered) {
        setKivMediaApp(nullptr);
        m_registered = false;
    }
    if (m_satellite) m_satellite->shutdown();
    // No stream-information job outlives the application.
    stopWebStreamJobs();
    // The last burst's commit is queued behind it and reaches the sink
    // before the queue is aborted.
    joinAutoTags();
    stopMaintenance();
    logDebug(L"[CKivMediaApp::shutdown] m_hCommitStop.set()");
    stopCommitThread();
    flushPropertyQueue();
    abortPropertyQueue();

    logDebug(L"[CKivMediaApp::shutdown] Creating shutdown threads");
    std::unique_ptr<ILibrarySatellite> satellite = std::move(m_satellite);
    std::shared_ptr<CMediumManager> manager;
    {
        std::lock_guard<std::mutex> lock(m_lifecycleLock);
        manager.swap(m_mediumManager);
    }
    logInfo(L"Shutting down threads...");
    // The satellite and the medium manager stop side by side.
    std::thread satelliteStop([&satellite] { satellite.reset(); });
    std::thread managerStop([&manager] {
        if (manager) manager->shutdown();
        manager.reset();
    });
    satelliteStop.join();
    managerStop.join();
    logInfo(L"All threads shut down...");
    // No commit can come any more: the cache writes what is unsaved and goes.
    setSearchCache(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_upgradeLock);
        if (m_upgrade) m_upgrade->abort();
        m_upgrade.reset();
    }
    if (m_busy.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    return 0;
}

HRESULT CKivMediaApp::createFirstUser(const std::wstring& login, const std::wstring& password, int mode)
{
    CUser user(login, password, L"", L"", L"");
    user.audioEnabled = m_audioEnabled;
    user.videoEnabled = m_videoEnabled;
    user.photoEnabled = m_photoEnabled;
    user.documentEnabled = m_documentEnabled;
    int32_t result = -1;
    try {
        auto holder = MediaAutoReleaseConnection::forLogin(login);
        if (holder && holder->connection && holder->connection->BeginTransaction()) {
            result = user.create(*holder, mode, false);
            if (result >= 0 && !holder->connection->CommitTransaction()) result = -1;
        } else {
            logError(L"[KivMediaApp::createFirstUser] no transaction could be begun for %ls", login.c_str());
        }
    } catch (const SQLException& e) {
        logWarn(L"[KivMediaApp::createFirstUser] begin failed: %ls", e.getMessage().c_str());
    } catch (const VekException& e) {
        logWarn(L"[KivMediaApp::createFirstUser] begin failed: %ls", e.getMessage());
    }
    user.password.assign(user.password.size(), L'\0');
    if (result < 0) {
        logFatal(L"[KivMediaApp::createFirstUser] failed to create user %ls", login.c_str());
        return E_FAIL;
    }
    logInfo(L"[KivMediaApp::createFirstUser] Created first login %ls", login.c_str());
    return 0;
}
