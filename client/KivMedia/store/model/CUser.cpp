#include "kiv/store/CUser.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CRootPath.h"
#include "kiv/store/LoginQuery.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PasswordStorage.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/vek/VUtil.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

namespace {

bool isDirectory(const std::wstring& folder)
{
    struct stat info {};
    return !folder.empty() && ::stat(kiv::platform::wideToFileName(folder).c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode);
}

/// The folder with every symlink resolved; empty when it cannot be resolved.
std::string resolved(const std::wstring& folder)
{
    char buffer[PATH_MAX];
    if (!::realpath(kiv::platform::wideToFileName(folder).c_str(), buffer)) return std::string();
    return buffer;
}

/// True when inner is outer or lies below it (a whole-segment prefix).
bool isInside(const std::string& inner, const std::string& outer)
{
    if (outer.empty() || inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
    return inner.size() == outer.size() || outer == "/" || inner[outer.size()] == '/';
}

std::wstring lower(const std::wstring& text)
{
    CStdStr<wchar_t> copy(text);
    copy.MakeLower();
    return copy;
}

/// The system user name of the running process; empty when unknown.
std::wstring processUserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return std::wstring();
    return kiv::platform::fileNameToWide(found->pw_name);
}

/// A VARIANT array of two texts.
VARIANT textPair(const std::wstring& first, const std::wstring& second)
{
    VARIANT pair;
    VariantInit(&pair);
    VUtil::CreateVariantArray(pair, 2);
    VUtil::PutElement_wstring(pair, 0, first);
    VUtil::PutElement_wstring(pair, 1, second);
    return pair;
}

bool tableExists(DBConnection& connection, const wchar_t* table)
{
    DBStatement statement = connection.GetStatement(L"SELECT name FROM sqlite_master WHERE type='table' AND name=?");
    statement.BindText(1, table);
    const bool found = statement.Step();
    statement.Reset();
    return found;
}

/// Links a root folder row to a media type (the row is added when missing).
int64_t linkRootPath(MediaAutoReleaseConnection& holder, const std::wstring& folder, const std::wstring& mediaType)
{
    CRootPath rootPath(&holder, folder);
    if (rootPath.getID() == -1 && rootPath.addToDB() < 0) return -1;
    const int64_t id = rootPath.getID();
    if (id <= 0) return -1;
    DBStatement statement =
        holder.connection->GetStatement(L"INSERT OR REPLACE INTO `RootPathTypes`(`RootPathID`,`MediaType`) VALUES (?,?)");
    statement.BindInt64(1, id);
    statement.BindText(2, mediaType);
    statement.Step();
    statement.Reset();
    return id;
}

const wchar_t* const kAllRootFolders =
    L"SELECT rp.RootPathID, rp.Text, urp.MediaType FROM `RootPath` AS rp, `RootPathTypes` AS urp WHERE "
    L"rp.RootPathID=urp.RootPathID ORDER BY rp.RootPathID";
const wchar_t* const kAllExtensions =
    L"SELECT ext.Extension, uext.MediaType FROM `ExtensionTypes` AS uext, `Extensions` AS ext WHERE "
    L"uext.ExtensionID=ext.ExtensionID";

} // namespace

CUser::CUser(const std::wstring& login, const std::wstring& password, const std::wstring& winLogin,
             const std::wstring& name, const std::wstring& email)
    : login(login), password(password), winLogin(winLogin), name(name), email(email)
{
}

CUser::~CUser() = default;

std::wstring CUser::normalizeMediaType(const std::wstring& mediaType)
{
    for (const wchar_t* word : {L"audio", L"video", L"photo", L"document"})
        if (mediaType.find(word) != std::wstring::npos) return word;
    return mediaType;
}

std::wstring CUser::mediaTypeOfMime(const std::wstring& mimeType)
{
    const std::size_t slash = mimeType.find(L'/');
    const std::wstring kind = lower(slash != std::wstring::npos && slash >= 1 ? mimeType.substr(0, slash) : mimeType);
    if (kind == L"image") return L"photo";
    if (kind == L"application") {
        if (mimeType.find(L"audio") != std::wstring::npos) return L"audio";
        if (mimeType.find(L"video") != std::wstring::npos) return L"video";
        if (mimeType.find(L"image") != std::wstring::npos) return L"photo";
        if (mimeType.find(L"ms-wpl") != std::wstring::npos) return L"playlist";
        return L"document";
    }
    return slash != std::wstring::npos && slash >= 1 ? mimeType.substr(0, slash) : mimeType;
}

std::wstring CUser::normalizeFolder(const std::wstring& folder)
{
    if (folder.empty()) return folder;
    std::wstring text = std::filesystem::path(folder).lexically_normal().wstring();
    while (text.size() > 1 && text.back() == L'/') text.pop_back();
    return text;
}

// --- account and password ---

int32_t CUser::create(MediaAutoReleaseConnection& holder, int mode, bool defaultFolders)
{
    int32_t code = addToDB(holder, mode);
    if (code < 0) {
        logError(L"******** CUser::create : failed to add user to DB");
        holder.connection->RollbackTransaction();
        return code;
    }
    if (defaultFolders) {
        code = addDefaultPaths(holder);
        if (code < 0) {
            logError(L"******** CUser::create : failed to add user default paths");
            holder.connection->RollbackTransaction();
            return code;
        }
    }
    code = addDefaultExtensions(holder);
    if (code < 0) {
        logError(L"******** CUser::create : failed to add user default extensions");
        holder.connection->RollbackTransaction();
    }
    return code;
}

int32_t CUser::addToDB(MediaAutoReleaseConnection& holder, int mode)
{
    logInfo(L"--- CUser::addToDB : %ls", login.c_str());
    if (password.empty()) {
        logError(L"CUser::addToDB : password is empty !!!");
        return E_FAIL;
    }
    if (!holder.connection) return E_FAIL;
    try {
        // The schema is built by the callers before their transaction: building
        // it here would begin a second transaction on the same gate.
        if (!tableExists(*holder.connection, L"Mediums")) {
            logError(L"CUser::addToDB : the user database has no schema");
            return E_FAIL;
        }
        password = mode == PASSWORD_PLAIN ? hashAndScramblePassword(password) : scramblePassword(password);
        winLogin = processUserName();
        logInfo(L"Adding user : %ls %ls", login.c_str(), winLogin.c_str());
        DBStatement statement = holder.connection->GetStatement(
            L"INSERT OR REPLACE INTO `Users`(`Login`,`WinLogin`,`Password`,`Name`,`Email`) VALUES (?,?,?,?,?)");
        statement.BindText(1, login);
        statement.BindText(2, winLogin);
        statement.BindText(3, password);
        statement.BindText(4, name);
        statement.BindText(5, email);
        statement.Step();
        statement.Reset();
        logInfo(L"User addition done");
        return 0;
    } catch (const SQLException& e) {
        logError(L"CUser::addToDB : statement threw exception : %ls", e.getMessage().c_str());
        logError(L"CUser::addToDB : error adding user to DB");
        return E_FAIL;
    }
}

int32_t CUser::changePassword(MediaAutoReleaseConnection& holder, const std::wstring& newPassword, int mode)
{
    password = mode == PASSWORD_PLAIN ? hashAndScramblePassword(newPassword) : scramblePassword(newPassword);
    try {
        DBStatement statement = holder.connection->GetStatement(L"UPDATE `Users` SET Password=? ");
        statement.BindText(1, password);
        statement.Step();
        statement.Reset();
        return 0;
    } catch (const SQLException& e) {
        logError(L"CUser::changePassword : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

std::wstring CUser::getDecryptPassword()
{
    if (password.empty()) {
        try {
            if (auto stored = LoginQuery::readOne<std::wstring>(login, L"SELECT Password FROM Users "))
                password = *stored;
        } catch (const SQLException& e) {
            logError(L"CUser::getDecryptPassword : statement threw exception %ls", e.getMessage().c_str());
        }
    }
    return unscramblePassword(password);
}

std::wstring CUser::getWinLogin(bool readDB)
{
    if (winLogin.empty() && readDB) {
        try {
            if (auto stored = LoginQuery::readOne<std::wstring>(login, L"SELECT WinLogin FROM Users "))
                winLogin = *stored;
        } catch (const SQLException& e) {
            logError(L"CUser::getWinLogin : statement threw exception %ls", e.getMessage().c_str());
        }
    }
    return winLogin;
}

int32_t CUser::deleteDB(const std::wstring& login)
{
    if (const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager()) manager->deleteDB(login);
    return 0;
}

// --- settings ---

int32_t CUser::setSetting(MediaAutoReleaseConnection& holder, const std::wstring& settingName,
                          const std::wstring& value)
{
    try {
        DBStatement statement = holder.connection->GetStatement(
            L"INSERT OR REPLACE INTO `ConfigurationRecords`(`Name`,`Value`) VALUES (?,?)");
        statement.BindText(1, settingName);
        statement.BindText(2, value);
        statement.Step();
        statement.Reset();
        return 0;
    } catch (const SQLException&) {
        logError(L"CUser::setSetting : statement threw exception !!!");
        return E_FAIL;
    }
}

int32_t CUser::deleteSetting(MediaAutoReleaseConnection& holder, const std::wstring& pattern)
{
    std::wstring like(pattern);
    for (wchar_t& c : like)
        if (c == L'*') c = L'%';
    try {
        DBStatement statement =
            holder.connection->GetStatement(L"DELETE FROM `ConfigurationRecords` WHERE Name LIKE ?");
        statement.BindText(1, like);
        statement.Step();
        statement.Reset();
        return 0;
    } catch (const SQLException&) {
        logError(L"CUser::deleteSetting : statement threw exception !!!");
        return E_FAIL;
    }
}

std::wstring CUser::getSettingValue(const std::wstring& settingName)
{
    const uint32_t started = kiv::platform::GetTickCount();
    std::wstring value;
    try {
        if (auto stored = LoginQuery::readOne<std::wstring>(
                login, L"SELECT Value FROM `ConfigurationRecords` WHERE Name=? ", settingName))
            value = *stored;
    } catch (const SQLException&) {
        logError(L"[CUser::getSettingValue] : statement threw exception !!!");
        value.clear();
    }
    const uint32_t took = kiv::platform::GetTickCount() - started;
    if (took > 500)
        logError(L"[CUser::getSettingValue] get setting '%ls', took %d ms", settingName.c_str(), static_cast<int>(took));
    return value;
}

VARIANT CUser::getWildcardedSetting(const std::wstring& pattern)
{
    std::wstring prefix;
    for (wchar_t c : pattern)
        if (c != L'*') prefix += c;
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    try {
        const auto row = [&rows](const DBStatement& statement) {
            rows.emplace_back(statement.ColumnText(0), statement.ColumnText(1));
        };
        if (prefix.empty())
            LoginQuery::readRows(login, L"SELECT Name, Value FROM `ConfigurationRecords`", row);
        else
            LoginQuery::readRows(login, L"SELECT Name, Value FROM `ConfigurationRecords` WHERE Name>=? AND Name<? ",
                                 row, prefix, std::wstring(nextPrefixBound(CStdStr<wchar_t>(prefix))));
    } catch (const SQLException&) {
        logError(L"CUser::getWildcardedSetting : statement threw exception !!!");
    }
    VARIANT result;
    VariantInit(&result);
    if (rows.empty()) return result;
    VUtil::CreateVariantArray(result, static_cast<LONG>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        VARIANT pair = textPair(rows[i].first, rows[i].second);
        VUtil::PutElement_VARIANT(result, static_cast<LONG>(i), pair);
        VariantClear(&pair);
    }
    return result;
}

VARIANT CUser::getSettingsArray(const std::wstring& settingName)
{
    if (settingName.find(L'*') != std::wstring::npos) return getWildcardedSetting(settingName);
    return textPair(getSettingValue(settingName), settingName);
}

std::wstring CUser::getUploadSettingName(const std::wstring& fileName)
{
    // Only the final extension counts: "x.mp3.html" is no audio file.
    const std::size_t dot = fileName.rfind(L'.');
    const std::size_t slash = fileName.rfind(L'/');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return std::wstring();
    const std::wstring extension = lower(fileName.substr(dot));
    std::wstring result;
    for (const auto& entry : getAllExtensions())
        if (lower(entry.first) == extension) result = entry.second + L".file.uploaded";
    return result;
}

// --- root folders ---

CUser::RootFolders CUser::readRootFolders(MediaAutoReleaseConnection& holder)
{
    RootFolders folders;
    DBStatement statement = holder.connection->GetStatement(kAllRootFolders);
    while (statement.Step()) folders[statement.ColumnText(1)][statement.ColumnText(2)] = statement.ColumnInt64(0);
    statement.Reset();
    return folders;
}

bool CUser::hasRootPath(MediaAutoReleaseConnection& holder, const std::wstring& folder, const std::wstring& mediaType)
{
    const std::wstring type = normalizeMediaType(mediaType);
    if (!isDirectory(folder)) return false;
    // Compared as the file system resolves them, so that a symlink out of a
    // root is not inside it, and on whole path segments, so that a sibling
    // sharing a root's text (Music2 beside Music) is not inside it either.
    const std::string real = resolved(normalizeFolder(folder));
    if (real.empty()) return false;
    try {
        bool inside = false;
        for (const auto& [text, types] : readRootFolders(holder)) {
            if (types.find(type) == types.end()) continue;
            const std::string root = resolved(text);
            if (!root.empty() && isInside(real, root)) inside = true;
        }
        return inside;
    } catch (const SQLException& e) {
        logError(L"CUser::hasRootPath : statement threw exception : %ls", e.getMessage().c_str());
        return false;
    }
}

int32_t CUser::addRootPath(MediaAutoReleaseConnection& holder, const std::wstring& folder,
                           const std::wstring& mediaType, std::vector<int64_t>& removedIds)
{
    const std::wstring type = normalizeMediaType(mediaType);
    logDebug(L"CUser::addRootPath : adding %ls %ls", folder.c_str(), type.c_str());
    if (!isDirectory(folder)) return 404;
    const std::wstring normal = normalizeFolder(folder);
    const std::wstring lowered = lower(normal);
    logDebug(L"CUser::addRootPath : checking path");
    if (normal == L"/") return 404;
    try {
        const RootFolders stored = readRootFolders(holder);
        const std::wstring probe = normal + L"/";
        for (const auto& [text, types] : stored) {
            if (types.find(type) == types.end()) continue;
            // Stored texts compare without case, so one that differs only in
            // case is this folder's own row.
            if (lower(text) == lowered) {
                logError(L"CUser::addRootPath : folder already exists !");
                return 7;
            }
            if (text == L"/" || (normal.compare(0, text.size(), text) == 0 && normal.size() > text.size() &&
                                 normal[text.size()] == L'/')) {
                logError(L"CUser::addRootPath : parent folder already exists !");
                return 12;
            }
            if (text.compare(0, probe.size(), probe) == 0) {
                logInfo(L"CUser::addRootPath : adding parent folder");
                removeRootPath(holder, text, type);
                removedIds.push_back(types.at(type));
            }
        }
        CRootPath rootPath(&holder, normal);
        if (rootPath.getID() == -1 && rootPath.addToDB() < 0) {
            logError(L"CUser::addRootPath : add to DB failed !!!");
            return E_FAIL;
        }
        const int64_t id = rootPath.getID();
        if (id <= 0) {
            logError(L"CUser::addRootPath : add to DB failed !!!");
            return E_FAIL;
        }
        logInfo(L"CUser::addRootPath : %ls", normal.c_str());
        DBStatement statement =
            holder.connection->GetStatement(L"INSERT OR REPLACE INTO `RootPathTypes`(`RootPathID`,`MediaType`) VALUES (?,?)");
        statement.BindInt64(1, id);
        statement.BindText(2, type);
        statement.Step();
        statement.Reset();
        logDebug(L"CUser::addRootPath : done");
        return 0;
    } catch (const SQLException& e) {
        logError(L"CUser::addRootPath : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

int32_t CUser::removeRootPath(MediaAutoReleaseConnection& holder, const std::wstring& folder,
                              const std::wstring& mediaType)
{
    const std::wstring normal = normalizeFolder(folder);
    try {
        CRootPath rootPath(&holder, normal);
        const int64_t id = rootPath.getID();
        if (id == -1) return 0;
        logInfo(L"CUser::removeRootPath : %ls", normal.c_str());
        DBStatement statement =
            holder.connection->GetStatement(L"DELETE FROM `RootPathTypes` WHERE `RootPathID`=? AND `MediaType`=? ");
        statement.BindInt64(1, id);
        statement.BindText(2, mediaType);
        statement.Step();
        statement.Reset();
        if (rootPath.removeFromDB() < 0) return E_FAIL;
        return 0;
    } catch (const SQLException& e) {
        logError(L"CUser::removeRootPath : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

CUser::RootFolders CUser::getRootFolders(const std::wstring& mediaType)
{
    // The cache always holds every type, so a read for one type does not
    // hide the others from a later read.
    if (!rootFolderCacheFilled) {
        try {
            auto holder = MediaAutoReleaseConnection::forLogin(login);
            if (holder) {
                rootFolderCache = readRootFolders(*holder);
                rootFolderCacheFilled = true;
            }
        } catch (const SQLException& e) {
            logError(L"CUser::getRootFolders : statement threw exception %ls", e.getMessage().c_str());
        }
    }
    if (mediaType.empty()) return rootFolderCache;
    RootFolders result;
    for (const auto& [text, types] : rootFolderCache) {
        const auto found = types.find(mediaType);
        if (found != types.end()) result[text][mediaType] = found->second;
    }
    return result;
}

int32_t CUser::addDefaultPaths(MediaAutoReleaseConnection& holder)
{
    struct Kind {
        bool enabled;
        std::vector<std::wstring>& folders;
        const wchar_t* type;
    };
    Kind kinds[] = {{audioEnabled, audioFolders, L"audio"},
                    {videoEnabled, videoFolders, L"video"},
                    {photoEnabled, photoFolders, L"photo"},
                    {documentEnabled, documentFolders, L"document"}};
    try {
        for (Kind& kind : kinds) {
            while (kind.enabled && !kind.folders.empty()) {
                CStdStr<wchar_t> folder(kind.folders.back());
                kind.folders.pop_back();
                if (!folder.empty() && folder[0] == L'~') expandTildePath(folder);
                if (!folder.empty() && folder[0] == L'%') folder = CFileTools::expandSpecialFolder(folder);
                if (folder.empty() || folder[0] == L'%') continue;
                const std::wstring normal = normalizeFolder(folder);
                if (linkRootPath(holder, normal, kind.type) < 0) return E_FAIL;
                logInfo(L"Added rootPath %ls", normal.c_str());
            }
        }
    } catch (const SQLException& e) {
        logError(L"CUser::addDefaultPaths : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    // Read through the holder: the caller's transaction is not committed yet.
    try {
        rootFolderCache = readRootFolders(holder);
        rootFolderCacheFilled = true;
    } catch (const SQLException& e) {
        logError(L"CUser::getRootFolders : statement threw exception %ls", e.getMessage().c_str());
    }
    return 0;
}

// --- extensions ---

int32_t CUser::addExtension(MediaAutoReleaseConnection& holder, const std::wstring& extension,
                            const std::wstring& mimeType)
{
    const std::wstring dotted = !extension.empty() && extension[0] == L'.' ? extension : L"." + extension;
    int64_t id = 0;
    int step = 1;
    try {
        DBStatement select = holder.connection->GetStatement(L"SELECT `ExtensionID` FROM `Extensions` WHERE Extension=?");
        select.BindText(1, dotted);
        if (select.Step()) id = select.ColumnInt64(0);
        select.Reset();
        if (id <= 0) {
            step = 2;
            DBStatement insert = holder.connection->GetStatement(
                L"INSERT OR REPLACE INTO `Extensions`(`Extension`,`MimeType`) VALUES (?,?)");
            insert.BindText(1, dotted);
            insert.BindText(2, mimeType);
            insert.Step();
            insert.Reset();
            id = holder.connection->LastInsertRowId();
        }
        if (id > 0) {
            step = 3;
            DBStatement type = holder.connection->GetStatement(
                L"INSERT OR REPLACE INTO `ExtensionTypes`(`ExtensionID`,`MediaType`) VALUES(?,?)");
            type.BindInt64(1, id);
            type.BindText(2, mediaTypeOfMime(mimeType));
            type.Step();
            type.Reset();
        }
        return 0;
    } catch (const SQLException& e) {
        logError(L"CUser::addExtension : statement %d threw exception %ls", step, e.getMessage().c_str());
        return E_FAIL;
    }
}

int32_t CUser::removeExtension(MediaAutoReleaseConnection& holder, const std::wstring& extension,
                               const std::wstring& mimeType)
{
    const std::wstring dotted = !extension.empty() && extension[0] == L'.' ? extension : L"." + extension;
    std::vector<int64_t> ids;
    try {
        DBStatement select = holder.connection->GetStatement(L"SELECT `ExtensionID` FROM `Extensions` WHERE Extension=?");
        select.BindText(1, dotted);
        while (select.Step()) ids.push_back(select.ColumnInt64(0));
        select.Reset();
    } catch (const SQLException& e) {
        logError(L"CUser::removeExtension : statement 1 threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    const std::wstring type = mediaTypeOfMime(mimeType);
    try {
        for (int64_t id : ids) {
            DBStatement remove =
                holder.connection->GetStatement(L"DELETE FROM `ExtensionTypes` WHERE ExtensionID=? AND MediaType=? ");
            remove.BindInt64(1, id);
            remove.BindText(2, type);
            remove.Step();
            remove.Reset();
        }
    } catch (const SQLException& e) {
        logError(L"CUser::removeExtension : statement 3 threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return 0;
}

std::map<std::wstring, std::wstring> CUser::getExtensions(const std::wstring& mediaType)
{
    std::map<std::wstring, std::wstring> result;
    try {
        const auto row = [&result](const DBStatement& statement) {
            result[statement.ColumnText(0)] = statement.ColumnText(1);
        };
        if (mediaType.empty())
            LoginQuery::readRows(login, kAllExtensions, row);
        else
            LoginQuery::readRows(login, std::wstring(kAllExtensions) + L" AND uext.MediaType=? ", row, mediaType);
    } catch (const SQLException&) {
        logError(L"************* CUser::getExtensions : statement threw exception !!!");
    }
    return result;
}

std::multimap<std::wstring, std::wstring> CUser::getAllExtensions()
{
    if (extensionCache.empty()) {
        try {
            LoginQuery::readRows(login, kAllExtensions, [this](const DBStatement& statement) {
                extensionCache.emplace(statement.ColumnText(0), statement.ColumnText(1));
            });
        } catch (const SQLException&) {
            logError(L"************* CUser::getExtensions : statement threw exception !!!");
        }
    }
    return extensionCache;
}

int32_t CUser::addDefaultExtensions(MediaAutoReleaseConnection& holder)
{
    int32_t code = 0;
    // Ordered by the id's text, as the types are written.
    std::map<std::wstring, std::pair<int64_t, std::wstring>> types;
    try {
        DBStatement select = holder.connection->GetStatement(L"SELECT `ExtensionID`,`Mimetype` FROM `Extensions`");
        while (select.Step()) {
            const int64_t id = select.ColumnInt64(0);
            const std::wstring mime = select.ColumnText(1);
            const wchar_t* type = L"document";
            if (mime.find(L"audio") != std::wstring::npos) type = L"audio";
            else if (mime.find(L"image") != std::wstring::npos || mime.find(L"photo") != std::wstring::npos)
                type = L"photo";
            else if (mime.find(L"video") != std::wstring::npos) type = L"video";
            types[std::to_wstring(id)] = {id, type};
        }
        select.Reset();
    } catch (const SQLException& e) {
        logError(L"CUser::addDefaultExtensions : statement threw exception : %ls", e.getMessage().c_str());
        code = E_FAIL;
    }
    try {
        for (const auto& entry : types) {
            DBStatement insert = holder.connection->GetStatement(
                L"INSERT OR REPLACE INTO `ExtensionTypes`(`ExtensionID`,`MediaType`) VALUES(?,?)");
            insert.BindInt64(1, entry.second.first);
            insert.BindText(2, entry.second.second);
            insert.Step();
            insert.Reset();
        }
        logInfo(L"Added %d default extensions", static_cast<int>(types.size()));
    } catch (const SQLException& e) {
        logError(L"CUser::addDefaultExtensions : statement threw exception : %ls", e.getMessage().c_str());
        code = E_FAIL;
    }
    // Read through the holder: the caller's transaction is not committed yet.
    extensionCache.clear();
    try {
        DBStatement statement = holder.connection->GetStatement(kAllExtensions);
        while (statement.Step()) extensionCache.emplace(statement.ColumnText(0), statement.ColumnText(1));
        statement.Reset();
    } catch (const SQLException&) {
        logError(L"************* CUser::getExtensions : statement threw exception !!!");
    }
    return code;
}

// --- share users ---

int32_t CUser::listShareUsers(VARIANT& result)
{
    VariantClear(&result);
    std::map<std::wstring, std::vector<std::wstring>> users;
    try {
        LoginQuery::readRows(login,
                             L"SELECT DISTINCT PersonPublicKey, ContactEmail FROM `ShareUsers`, `ShareMap` WHERE "
                             L"ShareUsers.ShareUserID=ShareMap.ShareUserID",
                             [&users](const DBStatement& statement) {
                                 users[statement.ColumnText(0)].push_back(statement.ColumnText(1));
                             });
    } catch (const SQLException& e) {
        logError(L"CUser::listShareUsers : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    VUtil::CreateVariantArray(result, static_cast<LONG>(users.size()));
    LONG index = 0;
    for (const auto& [key, emails] : users) {
        VARIANT addresses;
        VariantInit(&addresses);
        VUtil::CreateVariantArray(addresses, static_cast<LONG>(emails.size()));
        for (std::size_t i = 0; i < emails.size(); ++i)
            VUtil::PutElement_wstring(addresses, static_cast<LONG>(i), emails[i]);
        VARIANT pair;
        VariantInit(&pair);
        VUtil::CreateVariantArray(pair, 2);
        VUtil::PutElement_wstring(pair, 0, key);
        VUtil::PutElement_VARIANT(pair, 1, addresses);
        VUtil::PutElement_VARIANT(result, index++, pair);
        VariantClear(&addresses);
        VariantClear(&pair);
    }
    return 0;
}
