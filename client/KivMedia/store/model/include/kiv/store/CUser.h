#pragma once
// One login of the media library: its account row, its stored password,
// the system user name stored with it, its settings, the root folders that
// are indexed for it and the table of extensions to media types. Every
// operation works on the login's own database file. Operations that change
// data run on the caller's holder inside the caller's transaction; reading
// operations take a connection of the login's pool for their own duration.
//
// A record serves one request or task and is never shared between threads,
// so its caches need no guard.

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class MediaAutoReleaseConnection;

class CUser {
public:
    /// The password arrives as its SHA-1 hex digest already.
    static constexpr int PASSWORD_SHA1 = 1;
    /// The password arrives as typed.
    static constexpr int PASSWORD_PLAIN = 2;

    /// Folder text to (media type to RootPathID).
    using RootFolders = std::map<std::wstring, std::map<std::wstring, int64_t>>;

    CUser(const std::wstring& login, const std::wstring& password, const std::wstring& winLogin,
          const std::wstring& name, const std::wstring& email);
    ~CUser();
    CUser(const CUser&) = default;
    CUser& operator=(const CUser&) = default;

    // --- account and password ---
    /// Account row, default folders when defaultFolders, default extension
    /// types; rolls the caller's transaction back at the first failure.
    int32_t create(MediaAutoReleaseConnection& holder, int mode, bool defaultFolders);
    /// Writes the account row with the password in stored form. The schema
    /// must exist already (callers build it before they begin).
    int32_t addToDB(MediaAutoReleaseConnection& holder, int mode);
    /// Stores a new password.
    int32_t changePassword(MediaAutoReleaseConnection& holder, const std::wstring& password, int mode);
    /// The stored password unscrambled: the SHA-1 hex digest.
    std::wstring getDecryptPassword();
    /// The system user name stored with the account (read when allowed and empty).
    std::wstring getWinLogin(bool readDB);
    /// Deletes the database of login. Always 0.
    static int32_t deleteDB(const std::wstring& login);

    // --- settings ---
    /// Stores one setting.
    int32_t setSetting(MediaAutoReleaseConnection& holder, const std::wstring& name, const std::wstring& value);
    /// Deletes the settings whose name is LIKE pattern ("*" stands for "%").
    int32_t deleteSetting(MediaAutoReleaseConnection& holder, const std::wstring& pattern);
    /// The value of a setting, empty when there is none.
    std::wstring getSettingValue(const std::wstring& name);
    /// [name, value] pairs of the names that begin with pattern (its "*" removed); VT_EMPTY without any.
    VARIANT getWildcardedSetting(const std::wstring& pattern);
    /// getWildcardedSetting for a name with "*", else the pair [value, name].
    VARIANT getSettingsArray(const std::wstring& name);
    /// "<media type>.file.uploaded" for the final extension of fileName, or empty.
    std::wstring getUploadSettingName(const std::wstring& fileName);

    // --- root folders ---
    /// True when folder exists and lies inside a root folder of mediaType.
    bool hasRootPath(MediaAutoReleaseConnection& holder, const std::wstring& folder, const std::wstring& mediaType);
    /// 0 added (replaced roots below it in removedIds), 404 no folder or "/",
    /// 7 already a root, 12 inside a root, E_FAIL on a database error.
    int32_t addRootPath(MediaAutoReleaseConnection& holder, const std::wstring& folder, const std::wstring& mediaType,
                        std::vector<int64_t>& removedIds);
    /// Removes folder as a root of mediaType; 0 also when it is none.
    int32_t removeRootPath(MediaAutoReleaseConnection& holder, const std::wstring& folder,
                           const std::wstring& mediaType);
    /// The root folders of mediaType (empty: all types).
    RootFolders getRootFolders(const std::wstring& mediaType);
    /// Adds the default folders of the enabled types; empties the lists.
    int32_t addDefaultPaths(MediaAutoReleaseConnection& holder);

    // --- extensions ---
    /// Types an extension by its MIME type.
    int32_t addExtension(MediaAutoReleaseConnection& holder, const std::wstring& extension,
                         const std::wstring& mimeType);
    /// Removes the type that mimeType gives from every row of the extension.
    int32_t removeExtension(MediaAutoReleaseConnection& holder, const std::wstring& extension,
                            const std::wstring& mimeType);
    /// Extension to media type for mediaType (empty: all).
    std::map<std::wstring, std::wstring> getExtensions(const std::wstring& mediaType);
    /// Every (extension, media type) pair.
    std::multimap<std::wstring, std::wstring> getAllExtensions();
    /// Types every preset extension by its MIME type.
    int32_t addDefaultExtensions(MediaAutoReleaseConnection& holder);

    // --- share users ---
    /// Into result: one [key, [e-mails]] pair per share user with a shared medium. 0 or E_FAIL.
    int32_t listShareUsers(VARIANT& result);

    /// The login.
    const std::wstring& getLogin() const { return login; }
    /// The password as the record holds it (stored form once written).
    const std::wstring& getPassword() const { return password; }

    /// The media type word of a text ("audio", "video", "photo", "document" when contained).
    static std::wstring normalizeMediaType(const std::wstring& mediaType);
    /// The media type of a MIME type as extensions are typed.
    static std::wstring mediaTypeOfMime(const std::wstring& mimeType);
    /// The folder without "." and ".." parts and without a trailing '/'.
    static std::wstring normalizeFolder(const std::wstring& folder);

    std::wstring login;
    std::wstring password;
    std::wstring winLogin;
    std::wstring name;
    std::wstring email;
    bool audioEnabled{true};
    bool videoEnabled{true};
    bool photoEnabled{true};
    bool documentEnabled{true};
    std::vector<std::wstring> audioFolders;
    std::vector<std::wstring> videoFolders;
    std::vector<std::wstring> photoFolders;
    std::vector<std::wstring> documentFolders;

    /// Reads every root folder of every type on the holder's connection;
    /// throws SQLException.
    static RootFolders readRootFolders(MediaAutoReleaseConnection& holder);

private:

    std::multimap<std::wstring, std::wstring> extensionCache;
    /// Filled for all media types; calls filter it by type.
    RootFolders rootFolderCache;
    bool rootFolderCacheFilled{false};
};
