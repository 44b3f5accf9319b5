#pragma once
// The per-login library files. A login maps to "KivMedia<N>.db" in the data
// folder through the text file "userMapping" there (one "N login" line per
// login, UTF-8, LF line ends written, LF or CRLF read, none after the last
// line; reading stops at the first empty line, and a line longer than 511
// bytes is cut there and ends the reading). A new login's file is copied
// from the template "KivMedia.db" of the folder when there is one.
//
// These files hold each account's password digest, so the folder is made
// owner-only (0700) and every file written here is 0600.
//
// One pool (DBManager) per login, kept until closeAll. Lock order: this
// manager's recursive lock, then a pool's locks. getUsers and getUser read
// the mapping without the lock; the mapping is replaced by rename only, so
// they see either the old or the new file.

#include "kiv/sqlite/DBManager.h"

#include "kiv/foundation/PMutex.h"
#include "kiv/platform/OleAuto.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class AutoReleaseConnection;
class CKivMediaApp;
class DBConnection;

class CKivMediaDBManager {
public:
    /// A manager for app (not owned; may be null) on dataFolder; no pool yet.
    CKivMediaDBManager(CKivMediaApp* app, const std::wstring& dataFolder);
    /// The same with other waits than the pools' own for every pool (a test
    /// of a locked library file then does not wait 25 s).
    CKivMediaDBManager(CKivMediaApp* app, const std::wstring& dataFolder, DBManager::Waits poolWaits);
    /// closeAll.
    virtual ~CKivMediaDBManager();
    CKivMediaDBManager(const CKivMediaDBManager&) = delete;
    CKivMediaDBManager& operator=(const CKivMediaDBManager&) = delete;

    /// Pages one connection keeps, in KiB. A library file asks for 70000
    /// pages (about 280 MB) for each connection, so every connection of a
    /// pool would come to hold a large library whole: a few MB keep what an
    /// indexing run touches again (the upper levels of the indexes), and the
    /// file system's cache holds the rest as it does for any reader.
    static constexpr int kConnectionCacheKiB = 8192;
    /// Bounds the cache of connection (null: nothing) to kConnectionCacheKiB;
    /// the file's own setting stays as it is.
    static void boundCache(DBConnection* connection);

    /// Deletes every pool (each waits for its held connections) and empties the map.
    void closeAll();
    /// Deletes the login's pool only, when it has one.
    void closeDB(const std::wstring& login);

    /// A connection on the login's file (null while its pool shuts down).
    /// Throws VekNotFoundException (404) for an empty login, a login that is
    /// not in the mapping and a login that the mapping cannot hold.
    DBConnection* getConnection(const std::wstring& login);
    /// As getConnection, adding the login to the mapping first (with its file,
    /// copied from the template or empty) when it is not there. Throws
    /// VekInvalidParameterException, before writing anything, for a login
    /// that isValidLogin refuses.
    DBConnection* getNewDBConnection(const std::wstring& login);
    /// The logins of the mapping in file order; empty when there is no
    /// account yet, and when the folder is missing or the mapping cannot be
    /// read (those two are logged, and set *failed when it is given).
    std::vector<std::wstring> getUsers(bool* failed = nullptr);
    /// The login whose file the holder's connection is open on; empty when none.
    std::wstring getUser(AutoReleaseConnection& holder);
    /// Removes the login from the mapping (rewritten whole and renamed over
    /// the old one), closes every pool and deletes the login's file. S_OK, or
    /// E_FAIL when the login or its file is not there.
    HRESULT deleteDB(const std::wstring& login);

    /// The application (null: none).
    CKivMediaApp* getApp() const { return m_app; }
    /// The data folder.
    std::wstring getDataFolder() const { return m_dataFolder; }
    /// The file of database number number ("KivMedia<number>.db" in the folder).
    std::wstring getDBPath(const std::wstring& number) const;

    /// False for a login that a mapping line cannot hold: empty, a control
    /// character (U+0000-U+001F, U+007F), a lone surrogate, or more than 255
    /// bytes in UTF-8.
    static bool isValidLogin(const std::wstring& login);
    /// Creates folder (and its parents) when missing and makes it owner-only
    /// (0700); false when it cannot.
    static bool prepareDataFolder(const std::wstring& folder);

private:
    /// The pool of a login, created on its mapped file; throws 404 as getConnection.
    DBManager* findOrCreatePool(const std::wstring& login);

    CKivMediaApp* m_app{nullptr};
    std::wstring m_dataFolder;
    DBManager::Waits m_poolWaits;
    std::map<std::wstring, std::unique_ptr<DBManager>> m_managers;
    PMutex m_lock{true};
};

/// Makes manager the module's current database manager (null: none). The
/// module keeps no share of it: its owner (the application) does, and may
/// replace it (the vacuum does) at any time.
void setKivMediaDBManager(const std::shared_ptr<CKivMediaDBManager>& manager);
/// The module's current database manager, or null. A caller keeps the answer
/// for one operation, and takes it anew for the next: a replaced manager then
/// lives on only until the operations that began on it are done.
std::shared_ptr<CKivMediaDBManager> getKivMediaDBManager();
