/*
 * Owns the long-lived parts of the media application and hands them out as shared pointers, copied
 * under a lock, so that a part being replaced lives until its last user lets go. The constructor
 * reads the settings from the registry once; managers, satellite and search cache are attached
 * later through the setters. Replaced parts are released outside the lock, because their
 * destruction can take long. The destructor takes the parts down in a fixed order, from those that
 * call in to the database they depend on.
 */
#include "kiv/store/CKivMediaApp.h"

#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUpgrade.h"
#include "kiv/store/CUser.h"
#include "kiv/store/ISearchResultCache.h"
#include "kiv/store/MediaPaths.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/RequestTimes.h"

#include "kiv/store/KivMediaAppLink.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Tick.h"

namespace {

const wchar_t* const kProductKey = L"Software\\Dorvane\\Kiv";
const wchar_t* const kConfigKey = L"Software\\Dorvane\\Kiv\\Config";
const wchar_t* const kMediaKey = L"Software\\Dorvane\\Kiv\\KivMedia";

/// "true" in the Config text switches a kind on; otherwise its DWORD decides.
bool readKindSetting(const wchar_t* text, const wchar_t* dword)
{
    // A text other than "true", "false" included, does not switch the kind off: the DWORD is still
    // asked.
    std::wstring value;
    if (readRegistryString(kConfigKey, text, value) && value == L"true") return true;
    DWORD on = 0;
    return readRegistryDWORD(kProductKey, dword, on) && on != 0;
}

// A missing value counts as off.
bool readDWordFlag(const wchar_t* key, const wchar_t* name)
{
    DWORD value = 0;
    return readRegistryDWORD(key, name, value) && value != 0;
}

} // namespace

CKivMediaApp::CKivMediaApp()
{
    m_audioEnabled = readKindSetting(L"app.audio.enabled", L"useMusic");
    m_videoEnabled = readKindSetting(L"app.video.enabled", L"useVideo");
    m_photoEnabled = readKindSetting(L"app.photo.enabled", L"usePhoto");
    m_documentEnabled = readKindSetting(L"app.document.enabled", L"useDocs");
    m_tagWriting = readDWordFlag(kProductKey, L"writeTags");
    m_autoTags = readDWordFlag(kMediaKey, L"autoTags");
    std::wstring text;
    // Only the exact text "false" turns the startup scan off; with no value the member keeps its
    // default.
    if (readRegistryString(kConfigKey, L"kivMedia.startupScan.enabled", text)) m_startupScanEnabled = text != L"false";
    DWORD maxUsers = 0;
    if (readRegistryDWORD(kMediaKey, L"maxUsers", maxUsers)) m_maxUsers = maxUsers;
    readFolderListSetting(L"defaultAudioFolder", m_defaultAudioFolders);
    readFolderListSetting(L"defaultVideoFolder", m_defaultVideoFolders);
    readFolderListSetting(L"defaultPictureFolder", m_defaultPictureFolders);
    readFolderListSetting(L"defaultDocumentFolder", m_defaultDocumentFolders);

    if (m_audioEnabled) logInfo(L" --- Audio on");
    if (m_videoEnabled) logInfo(L" --- Video on");
    if (m_photoEnabled) logInfo(L" --- Photo on");
    if (m_documentEnabled) logInfo(L" --- Doc on");
    if (m_tagWriting) logInfo(L" --- Writing tags in files");
    if (m_autoTags) logInfo(L" --- Auto tagging on");
    resetRequestTimes(kiv::platform::GetTickCount());
}

// Appends the folders stored as name, name1, name2 and so on until the first number that neither
// key holds. With defaultVideoFolder, defaultVideoFolder1 and defaultVideoFolder3 present, the
// third is not reached.
void CKivMediaApp::readFolderListSetting(const std::wstring& name, std::vector<std::wstring>& list)
{
    for (int i = 0;; ++i) {
        const std::wstring valueName = i == 0 ? name : name + std::to_wstring(i);
        std::wstring value;
        // The KivMedia key is asked first for each number, so one list can mix folders from both
        // keys. An empty text counts as missing.
        if (readRegistryString(kMediaKey, valueName, value) && !value.empty()) {
            list.push_back(value);
            continue;
        }
        value.clear();
        if (readRegistryString(kProductKey, valueName, value) && !value.empty()) {
            list.push_back(value);
            continue;
        }
        return;
    }
}

// The order matters: callers from outside stop first, then the workers, then the managers and
// users, and the database manager last. Each join blocks until its thread has ended.
CKivMediaApp::~CKivMediaApp()
{
    // Bus threads call into this object: the satellite leaves the bus before
    // anything else goes.
    m_stopping.store(true);
    // Only an instance that attachSatellite registered clears the global pointer.
    if (m_registered) setKivMediaApp(nullptr);
    m_satellite.reset();
    if (m_maintenanceThread) {
        // The maintenance thread ends at its next wake-up, which this is.
        m_maintenanceWake->signal();
        m_maintenanceThread->join();
    }
    {
        // Workers of the application end before what they use.
        std::lock_guard<std::mutex> lock(m_channelLock);
        m_channelImport.reset();
    }
    {
        // The stream-information worker drops what waits and is joined.
        std::lock_guard<std::mutex> lock(m_renameLock);
        m_webStreams.reset();
    }
    {
        // Each monitor stops and joins its thread as it goes.
        std::map<std::wstring, std::shared_ptr<CFolderMonitor>> monitors;
        {
            std::lock_guard<std::mutex> lock(m_monitorsLock);
            // The monitors are swapped out and destroyed at the end of the outer block, after
            // m_monitorsLock is released, so a monitor thread that wants this lock cannot block
            // its own join.
            monitors.swap(m_folderMonitors);
        }
    }
    std::shared_ptr<ScanListener> listener;
    std::shared_ptr<CMediumManager> manager;
    std::vector<std::shared_ptr<CUser>> users;
    std::shared_ptr<CKivMediaDBManager> databases;
    {
        // After the swap the getters return null, and the parts are destroyed below without the
        // lock held.
        std::lock_guard<std::mutex> lock(m_lifecycleLock);
        listener.swap(m_scanListener);
        manager.swap(m_mediumManager);
        users.swap(m_users);
        databases.swap(m_dbManager);
    }
    // The controller waits on the medium manager: it goes first.
    listener.reset();
    logDebug(L"[CKivMediaApp::~CKivMediaApp] ScanListener deleted");
    manager.reset();
    logDebug(L"[CKivMediaApp::~CKivMediaApp] MediumManager deleted");
    stopCommitThread();
    logDebug(L"[CKivMediaApp::~CKivMediaApp] Commit thread deleted");
    {
        std::lock_guard<std::mutex> lock(m_tagThreadLock);
        // The tag walk checks m_stopping at each medium, so this wait ends after the medium in
        // hand.
        if (m_tagThread) m_tagThread->join();
    }
    logDebug(L"[CKivMediaApp::~CKivMediaApp] Tag Generation thread deleted");
    while (!users.empty()) users.pop_back();
    logDebug(L"[CKivMediaApp::~CKivMediaApp] users deleted");
    if (databases) {
        // The global pointer is cleared only while it still names this manager; one set by
        // somebody else stays.
        if (getKivMediaDBManager() == databases) setKivMediaDBManager(nullptr);
        databases.reset();
        logDebug(L"[CKivMediaApp::~CKivMediaApp] database connection deleted");
    }
}

std::shared_ptr<CKivMediaDBManager> CKivMediaApp::getDBManager()
{
    std::lock_guard<std::mutex> lock(m_lifecycleLock);
    return m_dbManager;
}

// Replaces the manager for this object and for the global access together, under one lock. Null is
// accepted and leaves both empty.
void CKivMediaApp::setDBManager(std::shared_ptr<CKivMediaDBManager> manager)
{
    std::shared_ptr<CKivMediaDBManager> replaced;
    {
        std::lock_guard<std::mutex> lock(m_lifecycleLock);
        replaced = std::move(m_dbManager);
        // Copied and not moved, since the next line needs the pointer again.
        m_dbManager = manager;
        setKivMediaDBManager(manager);
    }
    // The replaced manager closes its pools here, outside the lock, unless
    // an operation still holds it; the last holder closes them then.
    replaced.reset();
}

std::shared_ptr<CMediumManager> CKivMediaApp::getMediumManager()
{
    std::lock_guard<std::mutex> lock(m_lifecycleLock);
    return m_mediumManager;
}

std::shared_ptr<ScanListener> CKivMediaApp::getScanListener()
{
    std::lock_guard<std::mutex> lock(m_lifecycleLock);
    return m_scanListener;
}

std::shared_ptr<CUpgrade> CKivMediaApp::getUpgrade() const
{
    std::lock_guard<std::mutex> lock(m_upgradeLock);
    return m_upgrade;
}

// Makes a new upgrade and publishes it for getUpgrade. The object is built before the lock is
// taken, so the lock covers only the assignment.
std::shared_ptr<CUpgrade> CKivMediaApp::newUpgrade()
{
    // The caller keeps its own reference: a later build may replace the
    // member while this upgrade still runs.
    auto upgrade = std::make_shared<CUpgrade>(this);
    std::lock_guard<std::mutex> lock(m_upgradeLock);
    m_upgrade = upgrade;
    return upgrade;
}

// The satellite is in place before the application becomes globally reachable, so a caller
// arriving through the global pointer finds it.
void CKivMediaApp::attachSatellite(std::unique_ptr<ILibrarySatellite> satellite)
{
    m_satellite = std::move(satellite);
    setKivMediaApp(this);
    m_registered = true;
}

HRESULT CKivMediaApp::vekRequest(std::wstring destination, std::wstring service, const VARIANT& in, VARIANT* out,
                                 VEKFLAGS flags, VARIANT* returnCode)
{
    // Without a satellite there is no way to the bus, and the request is refused with out and
    // returnCode untouched.
    if (!m_satellite) return E_ACCESSDENIED;
    return m_satellite->request(destination, service, &in, out, flags, returnCode);
}

void CKivMediaApp::invalidateSearchCache(uint32_t mask)
{
    // Works on its own reference, so m_searchCacheLock is not held while the cache invalidates,
    // and a replacement in the meantime cannot destroy it.
    if (const std::shared_ptr<ISearchResultCache> cache = getSearchCache()) cache->invalidate(mask, true);
}

std::shared_ptr<ISearchResultCache> CKivMediaApp::getSearchCache()
{
    std::lock_guard<std::mutex> lock(m_searchCacheLock);
    return m_searchCache;
}

void CKivMediaApp::setSearchCache(std::shared_ptr<ISearchResultCache> cache)
{
    std::shared_ptr<ISearchResultCache> old;
    {
        std::lock_guard<std::mutex> lock(m_searchCacheLock);
        old.swap(m_searchCache);
        m_searchCache = std::move(cache);
    }
    // The old cache (its save thread joined, its file written) goes outside the lock.
    old.reset();
}

// Reads the login's share users again and replaces the stored list as a whole. Without a
// connection the list becomes empty; when a statement fails, it holds the rows read so far.
void CKivMediaApp::loadShareUsers(const std::wstring& login)
{
    std::list<std::pair<std::wstring, int64_t>> users;
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (holder) {
        try {
            // The pairs are stored the other way round from the columns: public key first, then
            // ShareUserID.
            DBStatement statement = holder->connection->GetStatement(L"SELECT ShareUserID, PersonPublicKey FROM ShareUsers");
            while (statement.Step()) users.emplace_back(statement.ColumnText(1), statement.ColumnInt64(0));
            statement.Reset();
        } catch (const SQLException& e) {
            logError(L"CKivMediaApp::loadShareUsers : statement threw exception : %ls", e.getMessage().c_str());
        }
    }
    // Taken only after the query, so findShareUsers does not wait for the database.
    std::lock_guard<std::mutex> lock(m_shareUsersLock);
    m_shareUsers[login] = std::move(users);
}

// Returns the matches in the order of keys. Unknown keys are left out, so the result can be
// shorter and must be matched by key, not by position: keys A, B, C with B unknown give A and C.
std::vector<std::pair<std::wstring, int64_t>> CKivMediaApp::findShareUsers(const std::wstring& login,
                                                                           const std::vector<std::wstring>& keys)
{
    std::vector<std::pair<std::wstring, int64_t>> found;
    std::lock_guard<std::mutex> lock(m_shareUsersLock);
    auto it = m_shareUsers.find(login);
    if (it == m_shareUsers.end()) return found;
    for (const std::wstring& key : keys)
        for (const auto& user : it->second)
            if (user.first == key) {
                found.push_back(user);
                // The first entry for a key wins, and a further one with the same key is not
                // reported.
                break;
            }
    return found;
}
