// The application's accounts: creating, listing and removing them, their
// passwords and their settings, and the notices that tell the bus and the
// service link about account changes. Passwords never reach a log line.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUser.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PasswordStorage.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/foundation/ResultCodes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cwctype>
#include <memory>

namespace {

const wchar_t* const kMediaKey = L"Software\\Dorvane\\Kiv\\KivMedia";
/// The service link's satellite, which keeps its own table of accounts.
const wchar_t* const kServiceLink = L"myKIVClient";

/// The module's current database manager, held by the caller for one operation; 403 without one.
std::shared_ptr<CKivMediaDBManager> databases()
{
    std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    if (!manager) throw VekAccessDeniedException();
    return manager;
}

bool isAccount(const std::wstring& login)
{
    const std::vector<std::wstring> logins = databases()->getUsers();
    return std::find(logins.begin(), logins.end(), login) != logins.end();
}

/// A connection on the login's database; 404 for an unknown login, 403 while its pool shuts down.
std::unique_ptr<MediaAutoReleaseConnection> connectionOf(const std::wstring& login)
{
    const std::shared_ptr<CKivMediaDBManager> manager = databases();
    auto holder = std::make_unique<MediaAutoReleaseConnection>(manager, manager->getConnection(login));
    if (!holder->connection) throw VekAccessDeniedException();
    return holder;
}

VARIANT textArray(std::initializer_list<std::wstring> values)
{
    VARIANT array;
    VariantInit(&array);
    VUtil::CreateVariantArray(array, static_cast<LONG>(values.size()));
    LONG i = 0;
    for (const std::wstring& value : values) VUtil::PutElement_wstring(array, i++, value);
    return array;
}

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

/// The SQL condition of one media type of the node index: the value starts
/// with the type at a node deeper than depth, or equals it at that depth.
const wchar_t* const kTypeCondition = L"((pv.Text LIKE ? || '%' AND n0.Position>?) OR (pv.Text = ? AND n0.Position=?))";

} // namespace

// --- the seams of the update's lifecycle ---

void CKivMediaApp::stopUpdateForAccount()
{
    // The users, the medium manager and the controller are replaced by the
    // restart: nothing of the indexing side may run meanwhile.
    m_accountScanWasRunning = stopScan(true);
}

void CKivMediaApp::restartUpdateForAccount()
{
    for (const std::wstring& login : databases()->getUsers()) loadShareUsers(login);
    if (m_accountScanWasRunning) restartAfterChange(true);
    m_accountScanWasRunning = false;
}

void CKivMediaApp::giveAccountDefaults(CUser& user)
{
    user.audioEnabled = m_audioEnabled;
    user.videoEnabled = m_videoEnabled;
    user.photoEnabled = m_photoEnabled;
    user.documentEnabled = m_documentEnabled;
    user.audioFolders = m_defaultAudioFolders;
    user.videoFolders = m_defaultVideoFolders;
    user.photoFolders = m_defaultPictureFolders;
    user.documentFolders = m_defaultDocumentFolders;
}

// --- accounts ---

void CKivMediaApp::getUsers(std::vector<CUser*>& users)
{
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    if (!manager) return;
    for (const std::wstring& login : manager->getUsers()) users.push_back(new CUser(login, L"", L"", L"", L""));
}

uint32_t CKivMediaApp::readMaxUsers()
{
    DWORD value = 3;
    if (!readRegistryDWORD(kMediaKey, L"maxUsers", value)) value = 3;
    return value;
}

void CKivMediaApp::notify(const wchar_t* destination, const wchar_t* service, const VARIANT& parameter)
{
    HeldVariant out, codes;
    vekRequest(destination, service, parameter, &out.v, VEK_ASYNCHRONOUS, &codes.v);
}

HRESULT CKivMediaApp::AddUserAccount(const std::wstring& login, const std::wstring& password)
{
    if (login.empty() || password.empty()) throw VekInvalidParameterException(L"login and password required");
    std::lock_guard<std::mutex> accounts(m_accountLock);
    // An existing login is refused: overwriting its row would let any bus
    // client reset the account's password.
    if (isAccount(login)) {
        logError(L"CKivMediaApp::AddUserAccount : %ls already exists", login.c_str());
        throw KivAlreadyExistingException();
    }
    if (databases()->getUsers().size() >= readMaxUsers()) {
        logError(L"CKivMediaApp::AddUser : too many users !!!");
        throw KivTooManyUsersException();
    }
    // The indexing side stops before the new database is built: its sink
    // may take the new file as soon as the login is mapped, and the read
    // lock of its open transaction would hold the schema's writes off for
    // as long as it waits for work.
    stopUpdateForAccount();
    HRESULT result = E_FAIL;
    try {
        result = buildDBScheme(login);
    } catch (...) {
        restartUpdateForAccount();
        throw;
    }
    if (result < 0) logError(L"[CKivMediaApp::AddUserAccount] failed to build DB scheme");

    // A database that holds no account counts against the limit: it goes
    // again on every path that does not end with the account written.
    auto dropNewDatabase = [&]() {
        databases()->deleteDB(login);
        restartUpdateForAccount();
    };
    std::unique_ptr<MediaAutoReleaseConnection> holder;
    try {
        holder = connectionOf(login);
    } catch (const VekException&) {
        dropNewDatabase();
        throw;
    }
    CUser user(login, password, L"", L"", L"");
    if (!holder->connection->BeginTransaction()) {
        logError(L"CKivMediaApp::AddUserAccount : can't get access to database !!!!");
        holder.reset();
        dropNewDatabase();
        throw VekAccessDeniedException();
    }
    giveAccountDefaults(user);
    if (user.create(*holder, CUser::PASSWORD_PLAIN, true) < 0) {
        holder->connection->RollbackTransaction();
        holder.reset();
        dropNewDatabase();
        throw VekException();
    }
    holder->connection->CommitTransaction();

    HeldVariant added, account;
    added.v = textArray({login});
    notify(L"any", L"AddVekUsers", added.v);
    account.v = textArray({login, user.getDecryptPassword(), user.getWinLogin(true)});
    notify(kServiceLink, L"AddUserAccount", account.v);
    restartUpdateForAccount();
    logDebug(L"CKivMediaApp::AddUserAccount : %ls added, now adding common media", login.c_str());

    const std::vector<std::wstring> logins = databases()->getUsers();
    if (logins.size() >= 2 && logins.front() != login && holder->connection->BeginTransaction()) {
        try {
            auto source = connectionOf(logins.front());
            if (addUserCommonMedia(*holder, *source) == 0) {
                holder->connection->CommitTransaction();
            } else {
                holder->connection->RollbackTransaction();
                logWarn(L"CKivMediaApp::AddUserAccount : common media addition failed");
            }
        } catch (const VekException& e) {
            holder->connection->RollbackTransaction();
            logWarn(L"CKivMediaApp::AddUserAccount : common media addition failed: %s", e.what());
        }
    }
    logInfo(L"CKivMediaApp::AddUserAccount : %ls added", login.c_str());
    return result;
}

HRESULT CKivMediaApp::addUserCommonMedia(MediaAutoReleaseConnection& target, MediaAutoReleaseConnection& source)
{
    const std::wstring query =
        L"SELECT m.MediumID AS DBMediumID, m.MediumIDStr, pn.Text AS name, pv.Text AS value FROM Mediums AS m "
        L"JOIN MediumPropMap AS mpm ON mpm.MediumID=m.MediumID JOIN Property AS p ON p.PropID=mpm.PropID "
        L"JOIN PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID "
        L"WHERE m.Available<>0 AND m.MediumID IN (SELECT tm.MediumID FROM MediumPropMap AS tm "
        L"JOIN Property AS p ON p.PropID=tm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID "
        L"JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID JOIN PropNodeMap AS pnm ON "
        L"pnm.PropValueID=pv.PropValueID JOIN Node AS n0 ON n0.NodeID=pnm.NodeID WHERE pn.Text='mediaType' AND (" +
        std::wstring(kTypeCondition) + L" OR " + kTypeCondition + L")) ORDER BY m.MediumID";
    const std::shared_ptr<CKivMediaDBManager> manager = getDBManager();
    const std::wstring targetLogin = manager ? manager->getUser(target) : std::wstring();
    // The running medium manager stores the copies; without one a private
    // writer does, which points the process-wide application at this one
    // for its life only.
    std::shared_ptr<CMediumManager> running = getMediumManager();
    CKivMediaApp* const previousApp = g_mediaApp.load();
    struct Restore {
        bool active;
        CKivMediaApp* app;
        ~Restore()
        {
            if (active) g_mediaApp = app;
        }
    } restore{!running, previousApp};
    std::unique_ptr<CMediumManager> privateWriter;
    if (!running) privateWriter = std::make_unique<CMediumManager>(this);
    CMediumManager& media = running ? *running : *privateWriter;
    try {
        struct Row {
            int64_t id;
            std::wstring idText, name, value;
        };
        std::vector<Row> rows;
        DBStatement statement = source.connection->GetStatement(query);
        int index = 1;
        for (const wchar_t* type : {L"device.tv", L"tv.channel"}) {
            statement.BindText(index++, type);
            statement.BindInt(index++, 2);
            statement.BindText(index++, type);
            statement.BindInt(index++, 2);
        }
        while (statement.Step())
            rows.push_back({statement.ColumnInt64(0), statement.ColumnText(1), statement.ColumnText(2),
                            statement.ColumnText(3)});
        statement.Reset();

        VectorInfo_s properties;
        auto flush = [&](const std::wstring& idText) {
            if (properties.empty()) return;
            properties[L"kivMediumId"] = idText;
            properties[L"kivLogin"] = targetLogin;
            const std::wstring path = properties[L"path"];
            std::wstring id;
            const int32_t code = media.addMedium(properties, id, false, &target);
            if (code != 0)
                logWarn(L"CKivMediaApp::addUserCommonMedia : couldn't add medium %ls %d", path.c_str(),
                        static_cast<int>(code));
            properties.clear();
        };
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0 && rows[i].id != rows[i - 1].id) flush(rows[i - 1].idText);
            if (lower(rows[i].name) != L"rating") properties[rows[i].name] = rows[i].value;
        }
        if (!rows.empty()) flush(rows.back().idText);
    } catch (const SQLException& e) {
        logError(L"CKivMediaApp::addUserCommonMedia : sql exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return 0;
}

HRESULT CKivMediaApp::RemoveUserAccount(const std::wstring& login)
{
    std::lock_guard<std::mutex> accounts(m_accountLock);
    if (!isAccount(login)) {
        logError(L"CKivMediaApp::RemoveUserAccount : login %ls not found", login.c_str());
        throw VekNotFoundException(L"Login not found");
    }
    stopUpdateForAccount();
    if (databases()->deleteDB(login) < 0) {
        restartUpdateForAccount();
        throw VekException();
    }
    {
        std::lock_guard<std::mutex> lock(m_shareUsersLock);
        m_shareUsers.erase(login);
    }
    HeldVariant single, removed;
    single.v.vt = VT_BSTR;
    single.v.bstrVal = SysAllocString(login.c_str());
    notify(L"any", L"RemoveVekUser", single.v);
    removed.v = textArray({login});
    notify(kServiceLink, L"RemoveUser", removed.v);
    restartUpdateForAccount();
    return 0;
}

HRESULT CKivMediaApp::storePassword(const wchar_t* operation, const std::wstring& login, const std::wstring& password,
                                    int mode, const std::wstring& oldPassword)
{
    if (password.empty()) throw VekInvalidParameterException(L"password required");
    std::lock_guard<std::mutex> accounts(m_accountLock);
    auto holder = connectionOf(login);
    CUser user(login, L"", L"", L"", L"");
    if (!oldPassword.empty()) {
        // The old password proves the caller knows the account; the stored
        // form is the digest, which a client may also send as it stands.
        const std::wstring stored = user.getDecryptPassword();
        const std::wstring given = unscramblePassword(hashAndScramblePassword(oldPassword));
        if (stored.empty() || (stored != given && stored != oldPassword)) {
            logWarn(L"CKivMediaApp::%ls : old password does not match for %ls", operation, login.c_str());
            throw VekAccessDeniedException();
        }
    }
    if (!holder->connection->BeginTransaction()) {
        logError(L"CKivMediaApp::%ls : can't get access to database !!!!", operation);
        throw VekAccessDeniedException();
    }
    const int32_t result = user.changePassword(*holder, password, mode);
    if (result >= 0) {
        HeldVariant changed;
        changed.v = textArray({login, L"", user.getDecryptPassword()});
        notify(kServiceLink, L"ChangePassword", changed.v);
    }
    holder->connection->CommitTransaction();
    return result;
}

HRESULT CKivMediaApp::ChangePassword(const std::wstring& login, const std::wstring& password,
                                     const std::wstring& oldPassword)
{
    return storePassword(L"ChangePassword", login, password, CUser::PASSWORD_PLAIN, oldPassword);
}

HRESULT CKivMediaApp::ChangeSHA1Password(const std::wstring& login, const std::wstring& digest)
{
    return storePassword(L"ChangeSHA1Password", login, digest, CUser::PASSWORD_SHA1, std::wstring());
}

// --- settings ---

HRESULT CKivMediaApp::SetUserSettings(const std::wstring& login, const std::vector<std::wstring>& names,
                                      const std::vector<std::wstring>& values)
{
    if (names.size() != values.size()) {
        logError(L"SetUserSettings : param error !!!");
        throw VekInvalidParameterException(L"");
    }
    auto holder = connectionOf(login);
    CUser user(login, L"", L"", L"", L"");
    if (!holder->connection->BeginTransaction()) {
        logError(L"CKivMediaApp::SetUserSettings : can't get access database !!!");
        throw VekAccessDeniedException();
    }
    bool failed = false;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (user.setSetting(*holder, names[i], values[i]) < 0) failed = true;
    if (failed) {
        holder->connection->RollbackTransaction();
        return -1;
    }
    holder->connection->CommitTransaction();
    return 0;
}

HRESULT CKivMediaApp::DeleteUserSettings(const std::wstring& login, const std::vector<std::wstring>& names)
{
    auto holder = connectionOf(login);
    CUser user(login, L"", L"", L"", L"");
    if (!holder->connection->BeginTransaction()) {
        logError(L"CKivMediaApp::DeleteUserSettings : can't get access database !!!");
        throw VekAccessDeniedException();
    }
    bool failed = false;
    for (const std::wstring& name : names)
        if (user.deleteSetting(*holder, name) < 0) failed = true;
    if (failed) {
        holder->connection->RollbackTransaction();
        return -1;
    }
    holder->connection->CommitTransaction();
    return 0;
}

HRESULT CKivMediaApp::GetUserSettings(const std::wstring& login, const std::vector<std::wstring>& names, VARIANT* out)
{
    connectionOf(login); // an unknown login is 404 before anything is answered
    CUser user(login, L"", L"", L"", L"");
    HeldVariant answer;
    VUtil::CreateVariantArray(answer.v, static_cast<LONG>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        HeldVariant values;
        values.v = user.getSettingsArray(names[i]);
        VUtil::PutElement_VARIANT(answer.v, static_cast<LONG>(i), values.v);
    }
    VariantClear(out);
    *out = answer.v;
    VariantInit(&answer.v);
    return 0;
}

bool CKivMediaApp::checkAccount(const std::wstring& login, const std::wstring& password)
{
    if (login.empty() || password.empty()) return false;
    std::wstring dataFolder;
    try {
        dataFolder = CFileTools::getDataFolder();
    } catch (const std::exception&) {
        logError(L"[CKivMediaApp::checkAccount] Cannot access data folder");
        return false;
    }
    CStdStr<wchar_t> libraryFolder(dataFolder);
    libraryFolder.CombinePath(L"KivMediaV2");
    if (!libraryFolder.IsDirectory()) return false;
    if (!getDBManager()) setDBManager(std::make_shared<CKivMediaDBManager>(this, libraryFolder));
    if (!isAccount(login)) return false;
    CUser user(login, L"", L"", L"", L"");
    std::wstring stored = user.getDecryptPassword();
    std::wstring given = unscramblePassword(hashAndScramblePassword(password));
    const bool same = !stored.empty() && stored.size() == given.size() &&
                      CRYPTO_memcmp(stored.data(), given.data(), stored.size() * sizeof(wchar_t)) == 0;
    stored.assign(stored.size(), L'\0');
    given.assign(given.size(), L'\0');
    return same;
}
