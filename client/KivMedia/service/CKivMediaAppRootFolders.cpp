// The root folders and extensions of the logins, the folder monitors that
// follow them, and the scan control around each change: the indexing side
// stops, the rows change, and the indexing side starts again on every exit.
// Every change holds the application lock from the stop to the restart.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/indexing/CFolderMonitor.h"
#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/DatabaseUpdatePending.h"
#include "kiv/indexing/ScanListener.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CUser.h"
#include "kiv/store/LoginQuery.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/PathFunctions.h"
#include "kiv/foundation/SystemFolders.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/ResultCodes.h"

#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

namespace {

// Without a database manager the list is empty, so the loops of getRootFolders and getExtensions
// run zero times and hand back empty tables instead of failing.
std::vector<std::wstring> libraryLogins()
{
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    return manager ? manager->getUsers() : std::vector<std::wstring>();
}

/// The resolved form of an existing path, or empty.
std::string realPathOf(const std::wstring& path)
{
    // realpath needs PATH_MAX bytes when it writes into a caller's buffer. It resolves symbolic
    // links and "..", so the folder checks below compare where a folder really lies and not how
    // its path was spelled.
    char buffer[PATH_MAX];
    if (!::realpath(kiv::platform::wideToFileName(path).c_str(), buffer)) return std::string();
    return buffer;
}

/// True when folder is the data root's private state, lies in it or holds
/// it: the state keeps every login's file and password digest, which must
/// never become streamable media.
bool touchesDataFolder(const std::wstring& folder)
{
    // A link that points into the data root resolves to its target here and is caught too. Both
    // directions count: a folder inside the private data would expose it directly, and a parent
    // folder would expose it through its subfolders.
    const std::string real = realPathOf(folder);
    if (real.empty()) return false;
    return SystemFolders::isPrivateData(real) || SystemFolders::holdsPrivateData(real);
}

/// True for the system's own folders (or one inside them), and for a folder
/// this user cannot list, wherever it lies.
bool isSystemFolder(const std::wstring& folder)
{
    const std::string real = realPathOf(folder);
    if (real.empty()) return false; // missing: refused later as not found
    // A folder that cannot be listed is refused wherever it lies, the home too.
    DIR* listing = ::opendir(real.c_str());
    // errno holds the reason only straight after the failed opendir, so it is read before another
    // call can overwrite it.
    if (!listing) return errno == EACCES || errno == EPERM;
    ::closedir(listing);
    return SystemFolders::holds(real);
}

/// "%", "_" and "\" escaped for a LIKE with ESCAPE '\'.
std::wstring likeEscaped(const std::wstring& text)
{
    // The backslash is escaped as well, or one in the text would take away the meaning of the
    // character after it. "50%_a" becomes "50\%\_a" and then matches just those five characters. A
    // caller that wants a prefix match appends its own "%" after the escaping, as
    // getPathAndMediaTypes does.
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'%' || c == L'_' || c == L'\\') out += L'\\';
        out += c;
    }
    return out;
}

} // namespace

/// Restarts the indexing side when the scope ends, however it ends.
class ScanRestart {
public:
    /// armed: the indexing side ran before the change (an application whose
    /// indexing never started is left as it was).
    ScanRestart(CKivMediaApp& app, bool monitors, bool armed) : m_app(app), m_monitors(monitors), m_armed(armed) {}
    // Locals are destroyed in reverse order of declaration. The callers declare the application
    // lock before this guard, so the restart still runs under the lock and no second change can
    // slip in between.
    ~ScanRestart()
    {
        if (!m_armed) return;
        // Runs while an exception may be on its way: nothing may escape.
        try {
            m_app.restartAfterChange(m_monitors);
        } catch (const std::exception& e) {
            logError(L"CKivMediaApp : the indexing could not be restarted : %s", e.what());
        } catch (...) {
            logError(L"CKivMediaApp : the indexing could not be restarted");
        }
    }
    // For a caller that learns after the stop that nothing may be started again, such as
    // AddRootFolder during an upgrade.
    void disarm() { m_armed = false; }

private:
    CKivMediaApp& m_app;
    // Has to be the same value that was given to stopScan. With false here after stopScan(true)
    // the folder monitors would stay stopped after the change.
    bool m_monitors;
    bool m_armed;
};

// --- the tables ---

CKivMediaApp::RootFolderTable CKivMediaApp::getRootFolders()
{
    // Maps path, then media type, to a login. Logins are read one after the other, so when two of
    // them have the same path under the same type, the later one in the list wins. A root without
    // a type gets no entry, because the path is inserted inside the type loop. A login that cannot
    // be opened or read is passed over, and the others still count.
    RootFolderTable table;
    for (const std::wstring& login : libraryLogins()) {
        try {
            auto holder = MediaAutoReleaseConnection::forLogin(login);
            if (!holder || !holder->connection) continue;
            for (const auto& [path, types] : CUser::readRootFolders(*holder))
                for (const auto& type : types) table[path][type.first] = login;
        } catch (const SQLException& e) {
            logError(L"CKivMediaApp::getRootFolders() : statement threw exception : %ls", e.getMessage().c_str());
        }
    }
    return table;
}

CKivMediaApp::ExtensionTable CKivMediaApp::getExtensions()
{
    // Maps extension, then media type, to the extension's ID. The join gives one row per extension
    // and type, so an extension that stands for two types gets two inner entries. The databases
    // are read in turn, and for a pair known to several logins the ID from the last one read
    // remains.
    ExtensionTable table;
    for (const std::wstring& login : libraryLogins()) {
        try {
            LoginQuery::readRows(login,
                                 L"SELECT DISTINCT ext.Extension, uext.MediaType, ext.ExtensionID FROM Extensions AS ext, "
                                 L"ExtensionTypes AS uext WHERE ext.ExtensionID=uext.ExtensionID",
                                 [&table](const DBStatement& statement) {
                                     table[statement.ColumnText(0)][statement.ColumnText(1)] = statement.ColumnInt64(2);
                                 });
        } catch (const SQLException&) {
            logError(L"************* CKivMediaApp::getExtensions : statement threw exception !!!");
        }
    }
    return table;
}

// --- folder monitors ---

int32_t CKivMediaApp::startMonitors(bool catchUp)
{
    // Both cases return 0 like a normal start, so the result does not tell whether a monitor is
    // running. Ask getMonitoredFolders for that.
    if (!m_monitoringEnabled.load() || m_upgrading.load()) return 0;
    CFolderMonitor::clearFileNotificationLocks();
    // Both tables are read before the monitors' lock is taken, so the database work of all logins
    // does not block getMonitoredFolders or stopMonitors.
    const RootFolderTable roots = getRootFolders();
    const ExtensionTable extensions = getExtensions();
    std::lock_guard<std::mutex> lock(m_monitorsLock);
    for (const auto& [path, types] : roots) {
        // A path that already has a monitor keeps it, along with the types and extensions it was
        // built with. A changed table therefore reaches the monitors only after stopMonitors has
        // emptied the map, which is why the changes to roots and extensions call stopScan(true)
        // first.
        if (m_folderMonitors.count(path)) continue;
        auto monitor = std::make_shared<CFolderMonitor>(this, extensions, types, path);
        monitor->startMonitor(catchUp);
        // Stored only after startMonitor has returned, so an exception from it leaves no entry and
        // a later call tries this path again.
        m_folderMonitors[path] = monitor;
    }
    return 0;
}

void CKivMediaApp::stopMonitors()
{
    // The map is swapped out under the lock and the monitors are stopped after it is released.
    // Callers of getMonitoredFolders see an empty list at once and do not wait for each monitor to
    // end. A second call finds nothing to stop.
    std::map<std::wstring, std::shared_ptr<CFolderMonitor>> monitors;
    {
        std::lock_guard<std::mutex> lock(m_monitorsLock);
        monitors.swap(m_folderMonitors);
    }
    for (auto& entry : monitors) entry.second->stopMonitor();
    monitors.clear();
    // Cleared after the last monitor has stopped, since a running one could still depend on the
    // locks. startMonitors clears them again before new monitors begin.
    CFolderMonitor::clearFileNotificationLocks();
}

std::vector<std::wstring> CKivMediaApp::getMonitoredFolders()
{
    std::lock_guard<std::mutex> lock(m_monitorsLock);
    std::vector<std::wstring> folders;
    for (const auto& entry : m_folderMonitors) folders.push_back(entry.first);
    return folders;
}

// --- stopping and restarting the indexing side ---

bool CKivMediaApp::stopScan(bool monitors)
{
    // Both pointers are taken out under the lifecycle lock and shut down after it is released, so
    // other users of that lock do not wait for a whole shutdown. A repeated call finds them empty
    // and skips both steps.
    std::shared_ptr<ScanListener> listener;
    std::shared_ptr<CMediumManager> manager;
    {
        std::lock_guard<std::mutex> lock(m_lifecycleLock);
        listener.swap(m_scanListener);
        manager.swap(m_mediumManager);
    }
    // Decided before anything is stopped, because stopMonitors empties the map that is asked here.
    // The callers use the answer as the armed flag of ScanRestart or as the condition for
    // startUpdate. Monitors count only when this call is going to stop them.
    bool running = listener || manager;
    if (monitors) {
        std::lock_guard<std::mutex> lock(m_monitorsLock);
        running = running || !m_folderMonitors.empty();
    }
    if (listener) listener->StopIndexing();
    // The controller points at the medium manager: it goes first.
    listener.reset();
    // The running sink's shutdown raises the process-wide stop flag; the
    // process goes on, so the flag is given back as it was.
    const bool stopping = g_Shutdown.load();
    if (manager) manager->shutdown();
    manager.reset();
    g_Shutdown = stopping;
    if (monitors) {
        logDebug(L"CKivMediaApp::stopScan() : stopMonitors(); !!!");
        stopMonitors();
    }
    return running;
}

void CKivMediaApp::restartAfterChange(bool monitors)
{
    // Once the application is stopping, a change that is just ending must not start monitors and
    // scans again. The rows it wrote stay as they are.
    if (m_stopping.load()) return;
    if (monitors) startMonitors();
    startUpdate(false);
}

// --- root folders ---

int32_t CKivMediaApp::AddRootFolder(const std::vector<std::wstring>& paths, const std::vector<std::wstring>& logins,
                                    const std::vector<std::wstring>& types)
{
    // Taken before the checks and held to the end, so two changes to roots, extensions or a
    // rebuild cannot interleave their stops and restarts.
    std::lock_guard<std::mutex> application(m_accountLock);
    int32_t code = 0;
    for (const std::wstring& path : paths)
        if (touchesDataFolder(path)) {
            // Each path is checked before the scan is stopped and before a row is written. One
            // refused path among several therefore refuses the whole call and leaves the indexing
            // running.
            logError(L"CKivMediaApp::AddRootFolder : %ls holds the library's data, refused", path.c_str());
            throw VekAccessDeniedException(L"CKivMediaApp::AddRootFolder : folder refused");
        } else if (isSystemFolder(path)) {
            logWarn(L"CKivMediaApp::AddRootFolder : %ls is a system folder or cannot be listed, refused", path.c_str());
            throw VekAccessDeniedException(L"CKivMediaApp::AddRootFolder : folder refused");
        }
    // stopScan runs first, as an argument, and its answer arms the guard. From here on each return
    // or exception restarts what was running.
    ScanRestart restart(*this, true, stopScan(true));
    if (m_upgrading.load()) restart.disarm();
    for (const std::wstring& login : logins) {
        // Only the login is given; the other fields stay empty because the object serves here just
        // to reach the root folder rows.
        CUser user(login, L"", L"", L"", L"");
        auto holder = MediaAutoReleaseConnection::forLogin(login);
        if (!holder || !holder->connection || !holder->connection->BeginTransaction()) {
            logError(L"CKivMediaApp::AddRootFolder : can't get access to database !!!!");
            // Logins earlier in the list may already have committed their rows, so the table is
            // cleared on this way out too and not only at the end.
            clearRootFolderTable();
            throw VekAccessDeniedException();
        }
        for (const std::wstring& path : paths) {
            for (const std::wstring& type : types) {
                std::vector<int64_t> replaced;
                code = user.addRootPath(*holder, path, type, replaced);
                if (code < 0) continue;
                try {
                    // The media of a replaced root get their virtual paths anew.
                    for (auto id = replaced.rbegin(); id != replaced.rend(); ++id) {
                        // Finds the media whose stored virtual path begins with the number of a
                        // replaced root. LIKE matches from the start of the text, so the pattern
                        // "12/%" finds "12/Rock/a.mp3" but not "112/Rock/a.mp3". The number
                        // consists of digits and needs no escaping.
                        DBStatement statement = holder->connection->GetStatement(
                            L"SELECT m.MediumIDStr\n\t\t\t"
                            L"FROM Mediums AS m, MediumPropMap AS mpm, Property AS p, PropValue AS pv, PropName AS pn\n\t\t\t"
                            L"WHERE m.MediumID=mpm.MediumID AND mpm.PropID=p.PropID AND p.PropNameID=pn.PropNameID\n\t\t\t"
                            L"AND pn.Text='virtualPath' AND p.PropValueID=pv.PropValueID AND pv.Text LIKE ?");
                        statement.BindText(1, std::to_wstring(*id) + L"/%");
                        while (statement.Step()) pushPropertyQueue({{L"UPDATE_VIRTUALPATH", statement.ColumnText(0)}});
                        statement.Reset();
                    }
                } catch (const SQLException& e) {
                    logError(L"CUser::addRootPath : statement threw exception : %ls", e.getMessage().c_str());
                    code = E_FAIL;
                }
            }
        }
        if (code >= 0)
            holder->connection->CommitTransaction();
        else
            holder->connection->RollbackTransaction();
    }
    clearRootFolderTable();
    return code;
}

int32_t CKivMediaApp::RemoveRootFolder(const std::vector<std::wstring>& paths, const std::vector<std::wstring>& logins,
                                       const std::vector<std::wstring>& types)
{
    std::lock_guard<std::mutex> application(m_accountLock);
    for (const std::wstring& login : logins) {
        CUser user(login, L"", L"", L"", L"");
        auto holder = MediaAutoReleaseConnection::forLogin(login);
        if (!holder || !holder->connection || !holder->connection->BeginTransaction()) {
            logError(L"CKivMediaApp::RemoveRootFolder : can't get access to database !!!!");
            // A login whose database cannot be written is skipped and the rest still lose their
            // folders. AddRootFolder throws in the same situation.
            continue;
        }
        for (const std::wstring& path : paths)
            for (const std::wstring& type : types) user.removeRootPath(*holder, path, type);
        holder->connection->CommitTransaction();
    }
    // The rows are already committed at this point. When the guard restarts the monitors,
    // startMonitors reads the folders anew and builds none for a path that no login lists any
    // more.
    ScanRestart restart(*this, true, stopScan(true));
    clearRootFolderTable();
    return 0;
}

// --- extensions ---

int32_t CKivMediaApp::AddExtension(const std::wstring& login, const std::wstring& extension,
                                   const std::wstring& mimeType)
{
    std::lock_guard<std::mutex> application(m_accountLock);
    CUser user(login, L"", L"", L"", L"");
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder || !holder->connection) throw VekNotFoundException();
    // Read once before the stop. During an upgrade the && keeps stopScan from being called at all,
    // and the false it yields leaves the guard unarmed, so the indexing side is neither stopped
    // nor started.
    const bool upgrading = m_upgrading.load();
    ScanRestart restart(*this, true, !upgrading && stopScan(true));
    if (!holder->connection->BeginTransaction()) {
        logError(L"CKivMediaApp::AddExtension : can't get access to database !!!!");
        throw VekAccessDeniedException();
    }
    if (user.addExtension(*holder, extension, mimeType) < 0) {
        // The rollback comes before the return, so the row change is undone by the time the guard
        // restarts the indexing.
        holder->connection->RollbackTransaction();
        return E_FAIL;
    }
    holder->connection->CommitTransaction();
    return 0;
}

int32_t CKivMediaApp::RemoveExtension(const std::wstring& login,
                                      const std::vector<std::pair<std::wstring, std::wstring>>& pairs)
{
    // Nothing to remove means no lock and no stop, so an empty call does not interrupt a running
    // scan.
    if (pairs.empty()) return 0;
    std::lock_guard<std::mutex> application(m_accountLock);
    CUser user(login, L"", L"", L"", L"");
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder || !holder->connection) throw VekNotFoundException();
    ScanRestart restart(*this, true, stopScan(true));
    for (const auto& [extension, mimeType] : pairs) user.removeExtension(*holder, extension, mimeType);
    return 0;
}

// --- rebuilding and scans ---

int32_t CKivMediaApp::RebuildContentDB(const std::wstring& login)
{
    std::lock_guard<std::mutex> application(m_accountLock);
    // The seconds in the closing log line come from an unsigned 32-bit difference, which stays
    // right when the counter wraps. With a start of 4294967000 and an end of 704 the difference is
    // 1000, which is logged as 1 second.
    const uint32_t began = kiv::platform::GetTickCount();
    logInfo(L" -----   REBUILDING DB ----- ");
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder || !holder->connection) throw VekNotFoundException();

    // Per medium and property name, every property after the first is a
    // duplicate: ordered by medium, name and property, the first one stays.
    std::vector<std::pair<int64_t, int64_t>> doomed; // (PropID, MediumID)
    try {
        // The property table is joined with itself to find media that carry two different
        // properties of one name. DISTINCT folds the repeats that arise when there are three or
        // more. "tags" is left out, so a medium keeps all of its tags.
        DBStatement statement = holder->connection->GetStatement(
            L"SELECT DISTINCT P1.PropID, P1.PropNameID, MP1.MediumID\n"
            L"FROM `Property` AS P1, `Property` AS P2, `MediumPropMap` AS MP1, `MediumPropMap` AS MP2, PropName AS PN\n"
            L"WHERE P1.PropNameID=P2.PropNameID AND PN.PropNameID=P1.PropNameID AND PN.Text<>?\n"
            L"AND P1.PropID<>P2.PropID AND MP1.PropID=P1.PropID AND MP2.PropID=P2.PropID\n"
            L"AND MP1.MediumID=MP2.MediumID ORDER BY MP1.MediumID, P1.PropNameID, P1.PropID");
        statement.BindText(1, L"tags");
        int64_t name = -1, medium = -1;
        while (statement.Step()) {
            const int64_t propId = statement.ColumnInt64(0);
            const int64_t nameId = statement.ColumnInt64(1);
            const int64_t mediumId = statement.ColumnInt64(2);
            // Relies on the ORDER BY. If medium 7 has properties 10, 11 and 12 of name 3, the row
            // of 10 sets name and medium, and the rows of 11 and 12 match them and are doomed. The
            // lowest PropID stays.
            if (nameId == name && mediumId == medium) {
                doomed.emplace_back(propId, mediumId);
            } else {
                name = nameId;
                medium = mediumId;
            }
        }
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"*** CMediumManager::RebuildContentDB : statement threw exception : %ls", e.getMessage().c_str());
    }

    // The pairs were collected first and the statement is finished, so the deletions do not change
    // tables that a running query is still reading.
    if (!holder->connection->BeginTransaction()) {
        logError(L"*** CMediumManager::RebuildContentDB : Can't get access to database !!!");
        throw VekAccessDeniedException();
    }
    for (const auto& [propId, mediumId] : doomed) {
        CMedium medium(holder.get(), mediumId);
        medium.deleteProperty(propId, true);
    }
    holder->connection->CommitTransaction();

    if (!holder->connection->BeginTransactionTimed(30000, false)) {
        logError(L"*** CMediumManager::RebuildContentDB : Can't get access to database !!!");
        throw VekAccessDeniedException();
    }
    // Stored in a transaction of its own after the deletions are committed. The setting has to be
    // in the database before startUpdate below, so that the new indexing run can find the request.
    CUser(login, L"", L"", L"", L"").setSetting(*holder, L"FullScan", L"FullScan");
    holder->connection->CommitTransaction();
    logInfo(L" -----   REBUILDING DB DONE in %u seconds : full rescan requested ----- ",
            (kiv::platform::GetTickCount() - began) / 1000u);

    // The monitors keep running; only the indexing side starts anew.
    if (stopScan(false) && !m_stopping.load()) startUpdate(false);
    return 0;
}

bool CKivMediaApp::PauseScan()
{
    if (m_upgrading.load()) {
        logWarn(L"[CKivMediaApp::PauseScan] failed: KivMedia is upgrading");
        return false;
    }
    {
        // Held over both the test and the push, so others that take the scan lock cannot change
        // the scan between the two. The request is queued only for a manager that is running and
        // not yet paused.
        std::lock_guard<std::mutex> lock(m_scanLock);
        const std::shared_ptr<CMediumManager> manager = getMediumManager();
        if (manager && manager->isRunning() && !manager->isPaused())
            pushPropertyQueueIfChanged({{L"PAUSE_REQUEST", L"PAUSE_READING_REQUEST"}}, L"PAUSE_REQUEST",
                                       L"PAUSE_READING_REQUEST");
    }
    if (m_stopping.load()) {
        logWarn(L"[CKivMediaApp::PauseScan] failed, KivMedia is shutting down");
        return false;
    }
    // True means that the request was not refused. It is also returned when no scan was running or
    // the scan was already paused.
    return true;
}

int32_t CKivMediaApp::RefreshFolder(const std::wstring& login, const std::wstring& folder)
{
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    std::wstring path;
    std::map<std::wstring, std::wstring> types;
    if (holder && holder->connection) getPathAndMediaTypes(*holder, folder, path, types);
    // getPathAndMediaTypes reports failure by leaving both outputs untouched, so an unknown
    // folder, a malformed path and a missing connection all arrive here as empty values.
    if (path.empty() || types.empty()) {
        logError(L"CKivMediaApp::RefreshFolder : cannot find path !!!");
        throw VekNotFoundException(L"CKivMediaApp::RefreshFolder : cannot find path");
    }
    // The map is sorted by name, so begin() is the alphabetically first type: for a folder listed
    // under video and audio, the scan is asked for audio.
    return scanFolder(path, {{types.begin()->first, login}}, login);
}

// --- virtual paths of folders ---

void CKivMediaApp::getPathAndMediaTypes(MediaAutoReleaseConnection& holder, const std::wstring& virtualPath,
                                        std::wstring& folder, std::map<std::wstring, std::wstring>& types)
{
    const std::size_t slash = virtualPath.find(L'/');
    // A virtual path needs a first part before a slash. "Rock" and "/Rock" are both left
    // unresolved.
    if (slash == std::wstring::npos || slash == 0) return;
    const std::shared_ptr<CKivMediaDBManager> manager = getDBManager();
    const std::wstring login = manager ? manager->getUser(holder) : std::wstring();
    try {
        const std::wstring idText = virtualPath.substr(0, slash);
        // The tests run from left to right, so stoll sees digits only, and at most 18 of them,
        // which fit into 64 bits and cannot throw out_of_range. "12/Rock" is numbered; "0/Rock"
        // and "Music/Rock" go on to the fallback form.
        const bool numbered = idText.find_first_not_of(L"0123456789") == std::wstring::npos && idText.size() <= 18 &&
                              std::stoll(idText) > 0;
        if (numbered) {
            const std::wstring path = getPathFromVirtualPath(login, holder, virtualPath);
            if (path.empty()) return;
            folder = path;
            // Collects the types of each root that is the folder or lies above it. The slash is
            // part of the comparison, so the root "/m" covers "/m/a" but not "/music". "/" is
            // tested on its own, because adding a slash to it would give "//".
            for (const auto& [root, rootTypes] : CUser::readRootFolders(holder))
                if (root == L"/" || folder == root || folder.compare(0, root.size() + 1, root + L"/") == 0)
                    for (const auto& type : rootTypes) types[type.first] = login;
            return;
        }
        // The fallback form names a folder by its last component: a medium
        // stored under that virtual path tells where it lies.
        DBStatement statement = holder.connection->GetStatement(
            L"SELECT mpath.Text FROM Mediums AS m, MediumPropMap AS mpm, Property AS p, PropValue AS pv, PropName AS pn, "
            L"MediumPropMap AS mpm2, Property AS p2, PropValue AS mpath, PropName AS pn2 "
            L"WHERE m.MediumID=mpm.MediumID AND mpm.PropID=p.PropID AND p.PropValueID=pv.PropValueID "
            L"AND pv.Text LIKE ? ESCAPE '\\' AND pn.Text=? AND pn.PropNameID=p.PropNameID "
            L"AND mpm2.MediumID=m.MediumID AND mpm2.PropID=p2.PropID AND p2.PropNameID=pn2.PropNameID "
            L"AND pn2.Text='path' AND p2.PropValueID=mpath.PropValueID LIMIT 1");
        statement.BindText(1, likeEscaped(virtualPath) + L"%");
        statement.BindText(2, L"virtualPath");
        std::wstring mediumPath;
        if (statement.Step()) mediumPath = statement.ColumnText(0);
        statement.Reset();
        if (mediumPath.empty()) return;
        const std::wstring name = virtualPath.substr(slash + 1);
        const std::size_t at = mediumPath.find(name);
        if (name.empty() || at == std::wstring::npos || at == 0) return;
        // For "Rock/Album" and a medium at "/m/Rock/Album/x.mp3", name is "Album", found at 8, and
        // the first 8 + 5 = 13 characters give "/m/Rock/Album".
        folder = mediumPath.substr(0, at + name.size());
        // No root is looked up in this form, so all four kinds are reported.
        for (const wchar_t* kind : {L"audio", L"video", L"photo", L"document"}) types[kind] = login;
    } catch (const SQLException& e) {
        logError(L"CKivMediaApp::getPathAndMediaTypes : statement threw exception %ls", e.getMessage().c_str());
    }
}

std::vector<int64_t> CKivMediaApp::getFilesFromVirtualPath(const std::wstring& virtualPath,
                                                           MediaAutoReleaseConnection& holder)
{
    std::vector<int64_t> ids;
    try {
        // The folder itself and everything below it: stored virtual paths
        // separate their levels with "/".
        DBStatement statement = holder.connection->GetStatement(
            L"SELECT DISTINCT mp.MediumID\n"
            L"FROM MediumPropMap as mp, Property as p, PropValue as pv, PropName as pn\n"
            L"WHERE mp.PropID = p.PropID\n"
            L"AND p.PropValueID = pv.PropValueID\n"
            L"AND p.PropNameID = pn.PropNameID\n"
            L"AND pn.Text = ?\n"
            L"AND (CAST(pv.Text AS BLOB) = CAST(? AS BLOB) OR CAST(substr(pv.Text, 1, ?) AS BLOB) = CAST(? AS BLOB))\n");
        // substr compares case-sensitively, as the file names are.
        statement.BindText(1, L"virtualPath");
        statement.BindText(2, virtualPath);
        // The length counts the slash that is bound next. For "12/Rock" it is 8, and the first 8
        // characters of a stored path must equal "12/Rock/". "12/Rock/a.mp3" matches,
        // "12/Rocky/a.mp3" does not. No wildcard is involved, so "%" and "_" in a folder name need
        // no escaping.
        statement.BindInt(3, static_cast<int32_t>(virtualPath.size() + 1));
        statement.BindText(4, virtualPath + L"/");
        while (statement.Step()) ids.push_back(statement.ColumnInt64(0));
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CKivMediaApp::getFilesFromVirtualPath : statement threw exception : %ls", e.getMessage().c_str());
    }
    // After a database error this holds the ids read up to then, possibly none. The error itself
    // shows only in the log.
    return ids;
}
