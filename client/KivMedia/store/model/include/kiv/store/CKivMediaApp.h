#pragma once
// The media library's application object. This header holds its database
// part (the schema of a login's file with its presets, the clean-up of
// unused values, the upgrade object it keeps), its bus satellite with the
// readiness that the satellite's admission asks, and the operations that the
// satellite's media services call; the rest of the application joins it
// here as it is built.

#include "kiv/store/IKivMediaApp.h"
#include "kiv/store/ILibrarySatellite.h"

#include "kiv/platform/OleAuto.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <list>
#include <string>
#include <utility>
#include <vector>

class AutoReleaseConnection;
class PCondMutex;
class PThread;
struct HeldVariant;
using HeldVariantPtr = std::shared_ptr<HeldVariant>;
class CUpgrade;
class MediaAutoReleaseConnection;
class CKivMediaDBManager;
class CMediumManager;
class ScanListener;
class CUser;
class ISearchResultCache;
namespace kiv::platform {
class IdleSource;
}

class CKivMediaApp : public IKivMediaApp {
public:
    /// An application without an upgrade object and without satellite; the
    /// request times start now and the automatic-tags flag is read from the
    /// settings.
    CKivMediaApp();
    /// Destroys the satellite first (it leaves the bus), then the rest.
    ~CKivMediaApp() override;
    CKivMediaApp(const CKivMediaApp&) = delete;
    CKivMediaApp& operator=(const CKivMediaApp&) = delete;

    /// The file settings (cache size, TRUNCATE journal, synchronous OFF), each
    /// its own statement, results not checked. 0.
    static int32_t setDatabasePragmas(AutoReleaseConnection& holder);
    /// The 23 tables with their 25 indexes, then the 19 sort tables. 0.
    static int32_t createTables(AutoReleaseConnection& holder);
    /// The property-name and node-name presets (kept where they exist). S_OK or E_FAIL.
    static int32_t createPropNames(AutoReleaseConnection& holder);
    /// The extension presets, or the records of the setting "defaultExtensions"
    /// instead when it is set; a failing row is logged and skipped. S_OK.
    static int32_t createExtensions(AutoReleaseConnection& holder);
    /// Replaces the rows of sqlite_stat1 by the 94 presets. 0.
    static int32_t setPlannerStatistics(AutoReleaseConnection& holder);
    /// Deletes the values that no property uses; an error is logged. 0.
    static int32_t clearUnlinkedValues(AutoReleaseConnection& holder);

    /// Opens the login's file through the module's database manager (adding
    /// the login when new) and gives a file without schema its tables,
    /// triggers, presets and version; a file with schema gets only the
    /// upgrade. S_OK, or E_FAIL when the file cannot be probed (nothing is
    /// written) or its presets fail (the file is deleted). Throws
    /// VekAccessDeniedException (403) when a transaction cannot be begun,
    /// and what getNewDBConnection throws. It begins transactions of its
    /// own: never call it while holding the transaction gate of that file.
    HRESULT buildDBScheme(const std::wstring& login);

    /// The upgrade object made by the last buildDBScheme (null before).
    std::shared_ptr<CUpgrade> getUpgrade() const;

    /// The virtual path of a file: "<RootPathID>/<root's last component>"
    /// and one "/<name>" per folder level between the root and the file's
    /// folder, for the first root folder (in path order) of the holder's
    /// database that holds the file and is indexed for the media type's kind.
    /// Outside every root: "__kiv__/<folder name>" when fallback is set, else
    /// empty; also empty for a path that does not exist. Reads the root
    /// folders once per database until clearRootFolderTable.
    std::wstring computeVirtualPath(MediaAutoReleaseConnection& holder, const std::wstring& path,
                                    const std::wstring& mediaType, bool fallback);
    /// Forgets the root folders read so far (root folders were changed).
    void clearRootFolderTable();

    /// The tag-writing flag: whether edited properties may be written back
    /// into the media files' own tags (off until a client enables it).
    bool isTagWritingEnabled() const { return m_tagWriting.load(); }
    void setTagWritingEnabled(bool enabled) { m_tagWriting.store(enabled); }

    /// The automatic-tags flag: each medium gets its file extension as a tag
    /// (the DWORD setting "autoTags" present and not 0 when the application
    /// was made).
    bool isAutoTagsEnabled() const { return m_autoTags.load(); }
    void setAutoTagsEnabled(bool enabled) { m_autoTags.store(enabled); }
    /// Folder monitoring: whether the root folders are watched for changes;
    /// off only when the setting "kivMedia.monitoring.enabled" under
    /// Software\Dorvane\Kiv\Config is "false" (read at construction).
    bool isMonitoringEnabled() const { return m_monitoringEnabled.load(); }
    void setMonitoringEnabled(bool enabled) { m_monitoringEnabled.store(enabled); }
    /// A file was moved or renamed: pushes the path change of its medium,
    /// then a commit. 0.
    static int32_t changeMediumPath(const std::wstring& oldPath, const std::wstring& newPath);

    // --- the bus satellite and readiness ------------------------------------
    /// Takes ownership of the library's satellite (made by the module, which
    /// links the service layer) and becomes the module's registered
    /// application, so that the store's requests go through it. The
    /// satellite is not connected here.
    void attachSatellite(std::unique_ptr<ILibrarySatellite> satellite);
    /// The satellite, or null before attachSatellite.
    ILibrarySatellite* getSatellite() const { return m_satellite.get(); }
    /// Sends a request through the satellite; E_ACCESSDENIED without one.
    HRESULT vekRequest(std::wstring destination, std::wstring service, const VARIANT& in, VARIANT* out,
                       VEKFLAGS flags, VARIANT* returnCode) override;
    /// Hands a commit's mask to the search result cache, which drops the
    /// results on those properties and deletes its file; nothing without a cache.
    void invalidateSearchCache(uint32_t mask) override;
    /// Stops the satellite first (requests are refused, it leaves the bus)
    /// and withdraws the application's registration. 0.
    int32_t shutdown();

    /// 0 once the application has finished starting, else (with a DEBUG
    /// line) 0x8000000A.
    HRESULT IsReady();
    /// Marks the start as finished (or not).
    void setStarted(bool started) { m_started.store(started); }
    /// The database upgrade runs; the satellite refuses most services meanwhile.
    bool isUpgrading() const { return m_upgrading.load(); }
    void setUpgrading(bool upgrading) { m_upgrading.store(upgrading); }
    /// Lets a held-back scan go on; true. The indexing side joins the
    /// application later: until then there is nothing to resume.
    bool restartScan();

    // --- share users -------------------------------------------------------
    /// Reads the login's share users from its database into the table.
    void loadShareUsers(const std::wstring& login);
    /// (public key, identifier) of every key in keys that is a share user of
    /// login, in the order of keys; unknown keys are left out.
    std::vector<std::pair<std::wstring, int64_t>> findShareUsers(const std::wstring& login,
                                                                 const std::vector<std::wstring>& keys);

    // --- medium look-ups -------------------------------------------------------
    /// A playlist track id ("<playlist id>#<position>" or with "-") becomes the
    /// id of the medium at that position; another id stays. 0, or E_FAIL with
    /// id unchanged when the playlist has no entry there.
    static int32_t getPlaylistKivMediumID(MediaAutoReleaseConnection& holder, std::wstring& id,
                                          std::wstring& playlistId, int32_t& track);
    /// The five texts mimeType, path, lastPlayPosition, mediaType, thumbnailId
    /// of the medium (playlist tracks resolved). With share keys the medium
    /// must be shared with one of them (else 404); an owner's access is
    /// counted when countAccess. 0, or 404 for a medium without any of them;
    /// E_FAIL (empty answer) when the database cannot be read.
    int32_t getMediumFromId(const std::wstring& login, const std::wstring& id, const std::list<std::wstring>& shareKeys,
                            bool countAccess, VARIANT* out);
    /// The medium's properties as name/value pairs: "path" first, the rest
    /// in name order, "kivMediumId" last; TV channel ids ("TC<n>") answer
    /// their channel. The access is always counted. 0 or 404; E_FAIL (empty
    /// answer) when the database cannot be read.
    int32_t getMediumInfoFromId(const std::wstring& login, const std::wstring& id,
                                const std::list<std::wstring>& shareKeys, bool countAccess, VARIANT* out);
    /// One getMediumInfoFromId answer per id of the array (empty for an id
    /// that fails). 0; VekInvalidParameterException for an empty list.
    int32_t getMediumListInfoFromId(const std::wstring& login, const VARIANT& ids,
                                    const std::list<std::wstring>& shareKeys, bool countAccess, VARIANT* out);
    /// The media that source put into the login's library, one row each:
    /// [path, lastModified, kivMediumId, the extra fields in their order]
    /// (several values of an extra field as an array of texts); with a filter
    /// name only those whose filter property matches the value. 0, also with
    /// an empty answer while the login's "FullScan" setting is set;
    /// VekInvalidParameterException for a filter name that is not a property
    /// name ([A-Za-z0-9_.]).
    int32_t GetMediaFromSource(const std::wstring& source, const std::wstring& login, const std::wstring& filterName,
                               const std::wstring& filterValue, const std::vector<std::wstring>& extraFields,
                               VARIANT* out);
    /// The stream facts that the streaming service gives for a URL, as texts.
    struct UrlStreamInfo {
        std::wstring x, y, duration, bitrate, format, seekable, vcodec, acodec, isvbr, isdrm;
    };
    /// Asks the streaming service ("GetUrlStreamInfo" to "Any") about the
    /// input (the URL and its options). 0 with info filled; the request's own
    /// result when it fails or the service answers a non-zero code (info
    /// unchanged); 0x80070057 for an answer of the wrong shape.
    int32_t getUrlStreamInfo(const VARIANT& input, UrlStreamInfo& info);
    /// Has the streaming service look for TV tuners, or for the login's
    /// webcams; failures are logged, nothing waits for the detection.
    void detectTuners();
    void detectWebcams(const std::wstring& login);

    // --- media editing -----------------------------------------------------------
    /// Applies the attribute pairs to every medium of the id array that its
    /// source satellite allows to change, in one transaction; "tags" pairs
    /// replace the medium's whole tag list. 0, or E_FAIL (rolled back) when a
    /// property could not be updated; 403 without the database.
    int32_t setMediaAttributes(const std::wstring& requester, const std::wstring& login, const VARIANT& ids,
                               const VARIANT& attributes);
    /// The same with [id, attribute pairs] per element of list.
    int32_t setMediaAttributeList(const std::wstring& requester, const std::wstring& login, const VARIANT& list);
    /// Every medium of the login with (name, oldValue) gets (name, newValue). 0.
    int32_t EditProperties(const std::wstring& login, const std::wstring& name, const std::wstring& oldValue,
                           const std::wstring& newValue);
    /// Removes (name, value) from every medium of the login. 0.
    int32_t RemoveProperties(const std::wstring& login, const std::wstring& name, const std::wstring& value);
    /// Deletes every tag of the login's media (not those inside the files). 0.
    int32_t ClearTags(const std::wstring& login);
    /// Adds one more value to a list property of the medium. 0; 404 for an unknown medium.
    static int32_t AddSinglePropertyValue(const std::wstring& login, const std::wstring& id, const std::wstring& name,
                                          const std::wstring& value);
    /// Stores lastPlayPosition of the medium (playlist tracks resolved); 404 for an unknown track.
    int32_t SetPlayPosition(const std::wstring& login, const std::wstring& id, int32_t position);

    /// Writes one tag into a media file; set by the layer that knows the media handlers.
    using TagWriter = std::function<void(const std::wstring& path, const std::wstring& name, const std::wstring& value)>;
    void setTagWriter(TagWriter writer);

    /// Per path of the source's media (its "source" value), lastModified to
    /// id; media without a path or with lastModified "0" are left out.
    std::map<std::wstring, std::map<std::wstring, std::wstring>> getMediaFromSourceOpt(const std::wstring& source,
                                                                                        const std::wstring& login,
                                                                                        bool excludeRated,
                                                                                        bool excludeLocalPlaylists);
    /// Starts the walk that queues the automatic tags of the login's local
    /// media (the extension, then the words of the virtual path from its
    /// third element on) and returns at once. 0; the not-found code for an
    /// unknown login.
    int32_t GenerateAutoTags(const std::wstring& login);

    // --- queued commands -------------------------------------------------------
    /// Pushes "COMMIT;" onto the property queue. 0.
    static int32_t queueCommit();
    /// (Re)starts the delayed commit: "COMMIT;" follows 30 s after the last
    /// restart, or at the shutdown; a restart within 30 s hands the pending
    /// commit to the new worker.
    void restartCommitThread();
    /// The wait of the delayed commit in ms (30,000; tests shorten it).
    void setCommitDelay(unsigned delayMs);

    // --- files ---
    /// Registers media, each an array of [name, value] pairs (texts, or 16/32
    /// bit integers stored as decimal text; other values skipped with a WARN;
    /// "source" set to source unless a pair gives it), for every login of
    /// logins (empty: every login of the library): title, virtualPath and
    /// kivMediumId completed, each login's media in one transaction of its
    /// own, or queued as ADD_FILE maps with the delayed commit. ids receives
    /// one id per login and medium, in order. The last medium's result;
    /// 403 (nothing written) for a local path outside the login's root and
    /// upload folders or an id of another source's medium; sender is the bus
    /// peer that asked: the recorder's own requests may also name files in its
    /// recording folders;
    /// VekAccessDeniedException (403) when a database cannot be entered;
    /// VekInvalidParameterException for a description or pair that is no
    /// array or has no text name (nothing is written then).
    int32_t AddMedia(const std::wstring& source, const VARIANT& media, const std::list<std::wstring>& logins,
                     bool synchronous, std::vector<std::wstring>& ids, const std::wstring& sender = L"");
    /// Removes the media of the descriptions (deleteMedium, each) from the
    /// databases of logins (empty: every login): synchronous in one
    /// transaction per login, else through the queue and the delayed commit.
    /// 0, or E_FAIL when a commit fails; VekAccessDeniedException (403) when
    /// a database cannot be entered; VekInvalidParameterException for an
    /// element that is no array (the login's direct changes rolled back).
    int32_t RemoveImportedMedia(const std::wstring& source, const VARIANT& media, const std::list<std::wstring>& logins,
                                bool deleteFiles, bool synchronous);
    /// The file path of "<RootPathID>/<path below the root>" for the login:
    /// the root's stored path joined with the rest; empty (with a WARN) for a
    /// text without a root id, empty for an unknown root.
    std::wstring GetPathFromVPath(const std::wstring& virtualPath, const std::wstring& login);
    /// The disk folder of a virtual path on holder's database, as
    /// GetPathFromVPath; empty ("CKivMediaApp::getPathFromVirtualPath : path
    /// not found !") when there is none or it is no folder.
    std::wstring getPathFromVirtualPath(const std::wstring& login, MediaAutoReleaseConnection& holder,
                                        const std::wstring& virtualPath);
    /// The login's (extension, media-type word) pairs of mediaType (empty: all). 0.
    int32_t getExtensions(const std::wstring& login, const std::wstring& mediaType,
                          std::map<std::wstring, std::wstring>& out);
    /// Queues a rescan of folder, which must lie in a root folder of the
    /// login that is the value of map's entry (text unused), and sets the
    /// database-update-pending flag; the rescan runs on a worker of the
    /// application, one folder at a time. 0; 404 for a folder outside that
    /// login's roots or an unknown login.
    int32_t scanFolder(const std::wstring& folder, const std::map<std::wstring, std::wstring>& map,
                       const std::wstring& text);
    /// Waits until the queued rescans are done (at most timeoutMs); true when they are.
    bool waitFolderScans(int timeoutMs);
    /// Describes "F*" disk-file ids for getMediumInfoFromId: set by the layer
    /// that owns the upload file manager; without it such ids answer 404.
    using FileDescriber = std::function<int32_t(const std::wstring& id, VARIANT* out)>;
    void setFileDescriber(FileDescriber describer);

    // --- accounts ---
    /// One new record per login of the mapping (login set, other texts
    /// empty), appended to users; the caller owns and deletes them.
    static void getUsers(std::vector<CUser*>& users);
    /// The account limit: DWORD "maxUsers" under Software\Dorvane\Kiv\KivMedia, 3 when missing.
    static uint32_t readMaxUsers();
    /// A new account with its database, default folders and extensions, the
    /// password kept as its scrambled SHA-1 digest; the first account's TV
    /// media are copied into it, and the bus and the service link are told.
    /// The result of the schema build (0). Throws 1 for an empty login or
    /// password, 409 for a login that exists, 6 beyond the limit, 403 or -1
    /// when the account cannot be written (the new database is removed).
    HRESULT AddUserAccount(const std::wstring& login, const std::wstring& password);
    /// Removes the account and its database; the bus and the service link
    /// are told. 0; throws 404 for an unknown login, -1 when it cannot be deleted.
    HRESULT RemoveUserAccount(const std::wstring& login);
    /// Stores the SHA-1 digest of password; with a non-empty oldPassword
    /// that does not match the stored one, 403 and nothing changes. The
    /// service link is told. The store's result.
    HRESULT ChangePassword(const std::wstring& login, const std::wstring& password,
                           const std::wstring& oldPassword = std::wstring());
    /// Stores digest (the SHA-1 hex digest already) in scrambled form; as ChangePassword.
    HRESULT ChangeSHA1Password(const std::wstring& login, const std::wstring& digest);
    /// Writes every pair in one transaction: 0, or -1 (all rolled back) when
    /// one write failed; lists of different lengths throw 1 before anything.
    HRESULT SetUserSettings(const std::wstring& login, const std::vector<std::wstring>& names,
                            const std::vector<std::wstring>& values);
    /// Deletes the settings whose names are LIKE each pattern, in one transaction. 0 or -1.
    HRESULT DeleteUserSettings(const std::wstring& login, const std::vector<std::wstring>& names);
    /// out: one element per name, the array CUser::getSettingsArray gives. 0.
    HRESULT GetUserSettings(const std::wstring& login, const std::vector<std::wstring>& names, VARIANT* out);
    /// Copies the available TV devices and channels of source's library into
    /// target's (without "rating"). 0, or E_FAIL on a database error.
    HRESULT addUserCommonMedia(MediaAutoReleaseConnection& target, MediaAutoReleaseConnection& source);

    // --- sharing ---
    /// Stores the share user (a known key gets the new e-mail). 0; E_FAIL for an empty key.
    HRESULT AddShareUser(const std::wstring& login, const std::wstring& key, const std::wstring& email);
    /// Removes the share users and their shares; the last result (0 for none).
    HRESULT RemoveShareUser(const std::wstring& login, const std::list<std::wstring>& keys);
    /// Merges the share users of oldKeys into the one of key (made when new);
    /// out: its counts by type. 0, or the creation result.
    HRESULT UpdateShareUser(const std::wstring& login, const std::wstring& key, const std::list<std::wstring>& oldKeys,
                            VARIANT* out);
    /// out: [key, [e-mails]] per share user holding a share, by key. 0.
    static HRESULT ListShareUsers(const std::wstring& login, VARIANT* out);
    /// Shares every id of ids with every [key, e-mail] pair of users (stored
    /// first); out: [share date, [key, counts by type, 1 when one was new]
    /// per pair]. 0.
    HRESULT AddSharedMedia(const std::wstring& login, const VARIANT& users, const VARIANT& ids, VARIANT* out);
    /// Unshares the ids from the keys' share users, or from everybody for no
    /// keys; out: [key, the 4 counts by type] per share user touched.
    static HRESULT RemoveSharedMedia(const std::wstring& login, const std::list<std::wstring>& keys, const VARIANT& ids,
                                     VARIANT* out);
    /// The shared media (with whom each is shared) among the given share
    /// users' shares; out: [total, items]. 403 when keys were given and none is known.
    HRESULT GetSharedMedia(const std::wstring& login, const std::list<std::wstring>& keys, const std::wstring& query,
                           const std::list<std::wstring>& fields, LONG start, LONG count, VARIANT* out);
    /// 0 when the medium (a playlist track resolved) is shared with one of
    /// the keys (separated by commas and blanks), else 403; the access is
    /// counted when count. 404 for a track that does not resolve.
    HRESULT IsMediumShared(const std::wstring& login, const std::wstring& keys, const std::wstring& mediumId,
                           bool count, VARIANT* out);
    /// Creates (or updates) the playlist, shares it with users and withdraws
    /// it from share users whose key is not in keysToKeep; out: [playlist
    /// id, share date, entries (a withdrawn one ends with -1)]. 0.
    HRESULT CreateSharedPlaylist(const std::wstring& login, const VARIANT& users,
                                 const std::set<std::wstring>& keysToKeep, const std::wstring& title,
                                 const std::wstring& mediaType, const VARIANT& items, bool overwrite,
                                 const VARIANT& furtherData, std::wstring& playlistId, VARIANT* out);
    /// The item of a shared-media search row: [[name, value] per column that
    /// is no share field, [[key, e-mail] per share]] (exposed for the search
    /// that fills the rows).
    static void sharedItem(const std::vector<std::wstring>& columns, const VARIANT& row, VARIANT& item);
    // --- playlists ---
    /// Creates (overwrite 0: 409 when the id names a playlist), creates or
    /// overwrites (1) or updates the tracks of (2) the playlist; an empty id
    /// gets a new "K"+7 one, written back into playlistId. Every listed id
    /// must name a medium (else 404, nothing written). 0.
    int32_t PlaylistCreate(const std::wstring& login, std::wstring& playlistId, const std::wstring& title,
                           const VARIANT& media, const VARIANT& properties, const std::wstring& mediaType,
                           int32_t overwrite);
    /// Removes the playlist's tracks, then the playlist medium. 0; 404 for an
    /// id that names no playlist.
    int32_t PlaylistDelete(const std::wstring& login, const std::wstring& playlistId);
    /// Removes every track and sets the six counts to "0". 0 or 404.
    int32_t PlaylistClear(const std::wstring& login, const std::wstring& playlistId);
    /// Inserts the listed media from position (counted from 0; negative or
    /// past the end appends), in one transaction; an unknown id changes
    /// nothing (404). 0, or E_ABORT (nothing kept) while the library stops.
    int32_t PlaylistAddMedia(const std::wstring& login, const std::wstring& playlistId, const VARIANT& media,
                             int32_t& position);
    /// Moves the track at from to to (both counted from 1; on return from 0).
    /// 0; 1 for a position below 1 or past the end; 404.
    int32_t PlaylistChangePosition(const std::wstring& login, const std::wstring& playlistId, int32_t& from,
                                   int32_t& to);
    /// Removes the tracks at the positions (counted from 0, before the call)
    /// and renumbers. 0; 404 for an id that names no playlist.
    int32_t PlaylistDeleteMedia(const std::wstring& login, const std::wstring& playlistId,
                                const std::vector<int32_t>& positions);
    /// The same inside the caller's transaction: 0, or 404 without playlist.
    static int32_t playlistDeleteMedia(MediaAutoReleaseConnection& holder, const std::wstring& login,
                                       const std::wstring& playlistId, const std::vector<int32_t>& positions);

    // --- thumbnails ---
    /// Stores the picture bytes as the thumbnail of each listed medium (or,
    /// standAlone, of a new thumbnail medium of the first login); an empty
    /// login means every login. thumbnailId: the last thumbnail's id. 0, 1
    /// without bytes, 404 for a medium without path, 403 without database.
    int32_t SetThumbnail(const std::wstring& login, const std::vector<std::wstring>& ids,
                         const std::vector<uint8_t>& bytes, bool standAlone, std::wstring& thumbnailId);
    /// Makes the URL (http or https; "http://" put in front of a URL without
    /// "://") the thumbnail of each listed medium unless noLink. With
    /// checkUrl the URL must answer 200 (else 404). 0.
    int32_t SetThumbnailUrl(const std::wstring& login, const std::vector<std::wstring>& ids, std::wstring url,
                            bool checkUrl, bool noLink, std::wstring& thumbnailId);
    /// Rebuilds each medium's thumbnail by its media type (webcam, photo,
    /// audio, video; others untouched). The code of the last step that set one.
    int32_t ResetThumbnail(const std::wstring& login, const std::vector<std::wstring>& ids);
    /// Queues a thumbnail reset for every video and audio file of every login. 0.
    int32_t resetThumbnails();
    /// Asks the video thumbnail queue for a new frame of each listed video;
    /// thumbnailIds receives the thumbnail ids. 404 at the first medium that
    /// is no video with a path; E_FAIL without database; else the last code.
    int32_t RefreshVideoThumbnail(const std::wstring& login, const std::vector<std::wstring>& ids,
                                  std::vector<std::wstring>& thumbnailIds, bool synchronous, bool keep,
                                  bool withMediumInfo);
    /// RefreshVideoThumbnail of the medium with that path for every login. The last code.
    int32_t notifyThumbnailNeeded(const std::wstring& path);
    /// Asks a frame for every video of every login that has no thumbnail. 0.
    int32_t requestThumbnails();
    /// 0 when the image processor holds the medium's thumbnail, else 1; 404
    /// for an unknown medium. An empty login is the first of the library.
    int32_t isThumbnailInDB(const std::wstring& id, std::wstring login);
    /// The distinct thumbnail paths (at most count) of the selected media: the
    /// playlist's tracks, the query's matches, or the media in both. Throws
    /// VekException when neither is given or the query does not compile.
    int32_t GetSearchMediaThumbnails(const std::wstring& login, const std::wstring& query,
                                     const std::wstring& playlistId, const VARIANT& shareIds, int32_t count,
                                     std::vector<std::wstring>& paths);
    // --- lifecycle ---
    /// The library folder "KivMediaV2" of the data folder with its database
    /// manager (made the module's), then: a normal run (empty login) joins
    /// the bus as "KivMediaV2" on the "VekDirectory" host, builds every
    /// login's schema, starts the indexing side; a one-shot run builds the
    /// login's schema and, with a password, creates the first user. 0 or the
    /// last schema result; E_FAIL when the satellite cannot register, the
    /// folder cannot be made, or the stopping flag is set.
    HRESULT start(std::wstring login, std::wstring password);
    /// Rebuilds users, share users and the root-folder table, makes and
    /// starts the medium manager when none runs and a new indexing controller
    /// (without media sources when withoutSources). 0, also at once when a
    /// schema build or another update runs.
    HRESULT startUpdate(bool withoutSources);
    /// The indexing state text ("PREINDEXING", "INDEXING", "PROCESSING_VIDEO",
    /// "COMMIT", "PRECACHING", "DONE", or "INDEXING_ERROR" for a run that could not
    /// store everything) with its counts and current item. 0, or
    /// E_FAIL without an indexing controller.
    HRESULT getIndexingState(std::wstring& state, int64_t& done, int64_t& total, std::wstring& currentItem);
    /// Lets a paused medium manager go on. True.
    bool resumeScan();
    /// Writes the account row of login (whose database exists) with the
    /// password in the store's form mode, in one transaction. 0 or E_FAIL.
    HRESULT createFirstUser(const std::wstring& login, const std::wstring& password, int mode);
    /// True when the library of the data folder holds login with this
    /// password (compared in the store's form). Only reads: a login it does
    /// not hold, or a data folder without a library, gives false and makes
    /// nothing. Makes the database manager the module's when none is.
    bool checkAccount(const std::wstring& login, const std::wstring& password);
    /// The list setting name, name1, name2, ... under Software\Dorvane\Kiv\KivMedia,
    /// else Software\Dorvane\Kiv, up to the first missing or empty one.
    static void readFolderListSetting(const std::wstring& name, std::vector<std::wstring>& list);
    /// Set by shutdown, destruction and the end of an upgrade: long work gives up.
    bool isStopping() const { return m_stopping.load(); }
    /// A schema build or a vacuum holds the databases.
    bool isBusy() const { return m_busy.load(); }
    /// The module's database manager, the medium manager and the indexing
    /// controller (null when none); a holder keeps its object alive.
    std::shared_ptr<CKivMediaDBManager> getDBManager();
    /// Makes manager the library's database manager: the application owns it
    /// and registers it as the module's current one (null: none). A manager
    /// it replaces lives on only while operations begun on it still hold it.
    void setDBManager(std::shared_ptr<CKivMediaDBManager> manager);
    std::shared_ptr<CMediumManager> getMediumManager();
    std::shared_ptr<ScanListener> getScanListener();
    /// The settings read at construction.
    bool isAudioEnabled() const { return m_audioEnabled; }
    bool isVideoEnabled() const { return m_videoEnabled; }
    bool isPhotoEnabled() const { return m_photoEnabled; }
    bool isStartupScanEnabled() const { return m_startupScanEnabled; }
    uint32_t getMaxUsers() const { return m_maxUsers; }
    // --- internet channels ---
    /// Imports the internet channel list ("iTVListing") into every login's
    /// library, forced (added or updated whatever the list's date), on the
    /// calling thread, to its end. 0.
    int32_t resyncInternetChannels();
    /// The web service's channel synchronisation: not offered; 0x80004004.
    int32_t webSyncInternetChannels();
    /// Medium id string to channel id (empty without one) of the login's
    /// web channels of the media types.
    std::map<std::wstring, std::wstring> getWebChannels(const std::wstring& login,
                                                        const std::vector<std::wstring>& types);
    // --- indexing control ---
    /// The library's and the PC's state as a 7-element array: processor
    /// percent, memory [total, used] MB, volumes [free MB, total MB, root],
    /// indexing [busy, item, progress], media counts [audio, photo, video,
    /// document], recording titles, [performance index, cores]. 0.
    int32_t GetPCStatus(const std::wstring& login, VARIANT* out);
    /// The login's media counts by kind on holder's database. 0, or E_FAIL
    /// on a database error (counts stored so far stay).
    static int32_t getMediaCounts(MediaAutoReleaseConnection& holder, int32_t& audio, int32_t& photo, int32_t& video,
                                  int32_t& document);
    // --- import ---
    /// Pushes "ANALYZE;" onto the property queue. 0.
    static int32_t queueAnalyze();
    /// The version-3.0 formatting of this start: true the first time for
    /// login (the caller formats it then), false afterwards.
    bool claimFormatting(const std::wstring& login);
    /// True only the first time in this start: the control panel is started
    /// to index once, however many files were formatted.
    bool claimIndexingPanel();
    /// Compacts and analyses every login's database, each inside its
    /// transaction gate, with the busy flag set meanwhile; the indexing side
    /// is stopped before (not ready meanwhile) and, when it ran, started again
    /// after, all under the application lock. 0.
    int32_t Vacuum();
    /// Removes the media of the ids from the login's library (recordings are
    /// kept as "deleted.<type>"), their files too when deleteFiles (only
    /// regular files inside the login's root or upload folders), after the
    /// source satellite of each allowed it. 0; VekAccessDeniedException
    /// (403) when no medium is allowed or the database cannot be entered.
    int32_t DeleteMedia(const std::wstring& requester, const std::wstring& login, const std::vector<std::wstring>& ids,
                        bool deleteFiles, bool synchronous);

    // --- search ---
    /// Runs one search request on a connection of the login's library into
    /// the caller's outputs (initialised empty): groups, field names, items,
    /// the item total and the group total. Throws VekNotFoundException (404)
    /// for an unknown login, VekAccessDeniedException without a database.
    void SearchMedia(const std::wstring& login, const std::wstring& sharedTo, const std::wstring& q,
                     const std::wstring& fields, const std::wstring& groupBy, const std::wstring& sortBy,
                     int32_t start, int32_t count, VARIANT* groups, VARIANT* fieldNames, VARIANT* items,
                     int* itemTotal, int* groupTotal, std::vector<int64_t> shareUserIds);
    // --- grouped search ---
    /// The playlist's entries with the requested fields, in playlist order
    /// (sortBy empty) or sorted (repeated media side by side), narrowed by
    /// query, one page [start, start+count) of them (count 0: to the end;
    /// count gets the page's size); answer: [lastPlayPosition, page or
    /// VT_EMPTY, total, title] and, when the search made groups, [group
    /// total, groups]. Items are sized from the search's field names, never
    /// from fieldCount. 0; 403 "share access denied" when share keys are
    /// given and none may see the playlist; 404 for an unknown login or a
    /// playlist that does not exist.
    int32_t PlaylistGetContent(const std::wstring& login, std::vector<std::wstring> shareKeys,
                               const std::wstring& playlistId, const std::wstring& query, const std::wstring& groupBy,
                               const std::wstring& sortBy, const std::wstring& fields, int32_t& fieldCount,
                               int32_t& count, int32_t& start, VARIANT* answer);


    // --- root folders ---
    /// The one application lock: account, root-folder, extension, rebuild,
    /// vacuum and import changes hold it from the stop of the indexing side
    /// to its restart.
    std::mutex& applicationLock() { return m_accountLock; }
    /// Folder path to (media type to the login whose database holds it).
    using RootFolderTable = std::map<std::wstring, std::map<std::wstring, std::wstring>>;
    /// Extension to (media type to ExtensionID).
    using ExtensionTable = std::map<std::wstring, std::map<std::wstring, int64_t>>;
    /// The root folders of every login (a later login wins a shared folder and type).
    RootFolderTable getRootFolders();
    /// The typed extensions of every login.
    ExtensionTable getExtensions();
    /// A folder monitor for every root folder that has none yet (unless
    /// monitoring is off or an upgrade runs); with catchUp each new monitor
    /// first rescans its tree for what changed while none watched it. 0.
    int32_t startMonitors(bool catchUp = false);
    /// Stops and drops every folder monitor.
    void stopMonitors();
    /// The folders that have a running monitor.
    std::vector<std::wstring> getMonitoredFolders();
    /// Adds each path for each media type to each login's roots (the media
    /// of the roots it replaces get their virtual paths anew), with the
    /// indexing side stopped and restarted on every exit. The last code of
    /// the store (404 missing/file/"/", 7, 12); 403 for the data folder, a
    /// folder in it or one that holds it, or a database that cannot be begun.
    int32_t AddRootFolder(const std::vector<std::wstring>& paths, const std::vector<std::wstring>& logins,
                          const std::vector<std::wstring>& types);
    /// Removes the roots (their media stay), then restarts the indexing side. 0.
    int32_t RemoveRootFolder(const std::vector<std::wstring>& paths, const std::vector<std::wstring>& logins,
                             const std::vector<std::wstring>& types);
    /// Types an extension by its MIME type. 0; 403 without the database.
    int32_t AddExtension(const std::wstring& login, const std::wstring& extension, const std::wstring& mimeType);
    /// Removes the (extension, MIME type) pairs; an empty list changes and restarts nothing. 0.
    int32_t RemoveExtension(const std::wstring& login, const std::vector<std::pair<std::wstring, std::wstring>>& pairs);
    /// Keeps the first property of each (medium, name) (tags excepted), asks
    /// for a full rescan and restarts the indexing side. 0; 403.
    int32_t RebuildContentDB(const std::wstring& login);
    /// Asks the running sink to pause its reading. False while upgrading or stopping.
    bool PauseScan();
    /// Queues the rescan of a virtual folder; 404 when it resolves to nothing.
    int32_t RefreshFolder(const std::wstring& login, const std::wstring& folder);
    /// The disk folder of a virtual path (confined to its root) and the media
    /// types (to the login) of the roots that hold it; outputs unchanged when
    /// it cannot be resolved.
    void getPathAndMediaTypes(MediaAutoReleaseConnection& holder, const std::wstring& virtualPath,
                              std::wstring& folder, std::map<std::wstring, std::wstring>& types);
    /// The media whose virtual path is virtualPath or lies below it.
    std::vector<int64_t> getFilesFromVirtualPath(const std::wstring& virtualPath, MediaAutoReleaseConnection& holder);
    /// Starts the forced channel import on the application's worker (one at
    /// a time; shutdown joins it). 0.
    int32_t ResyncInternetChannels();
    /// Waits for the channel import worker (at most timeoutMs); true when none runs.
    bool waitChannelImport(int timeoutMs);
    /// Stops the indexing controller and the medium manager (and the folder
    /// monitors when monitors); restartAfterChange starts them again.
    /// True when a controller or a medium manager was running.
    bool stopScan(bool monitors);
    void restartAfterChange(bool monitors);

    // --- search cache ---
    /// The process's search result cache (null when none is kept). The
    /// application's start makes it and its shutdown drops it; a holder
    /// keeps it alive.
    std::shared_ptr<ISearchResultCache> getSearchCache();
    void setSearchCache(std::shared_ptr<ISearchResultCache> cache);
    // --- renaming and deleting ---
    /// Renames the medium's file inside its own folder to newName (a plain
    /// file name) and stores the new path. 0 (also for an empty name, which
    /// renames nothing); 404 for an unknown medium or one without a file
    /// inside the login's root folders; 0x80070057 for a name with "/", NUL,
    /// "." or ".."; 409 when the target exists; E_FAIL when the rename or
    /// the update fails (the file keeps its name, the rows are unchanged).
    /// VekAccessDeniedException (403) when the source satellite refuses or
    /// the database cannot be entered.
    int32_t RenameMedium(const std::wstring& requester, const std::wstring& login, const std::wstring& id,
                         const std::wstring& newName);
    /// Renames the folder of a virtual path ("<RootPathID>/<root name>/..."
    /// below a root) to the last element of newVirtualPath, which must name
    /// the same parent; every medium at or below it takes the new path and a
    /// new virtual path. 0; 404 for a folder that does not resolve;
    /// 0x80070057 for a new path that is no plain rename; 409 when the target
    /// exists; E_FAIL when the rename or an update fails (all rolled back).
    int32_t RenameFolder(const std::wstring& login, const std::wstring& oldVirtualPath,
                         const std::wstring& newVirtualPath);
    /// Removes each listed (empty) folder below a root and then every medium
    /// at or below it; a folder that cannot be removed keeps its media. 0.
    int32_t DeleteFolders(const std::wstring& login, const std::vector<std::wstring>& virtualPaths);
    /// Removes one imported medium (name/value pairs) of source from holder's
    /// library, directly or through the queue; with deleteFile the file that
    /// the library holds for that medium of the same source goes too, only
    /// when it lies in a root folder of the login. 0, or the medium manager's result.
    int32_t deleteMedium(MediaAutoReleaseConnection& holder, const std::wstring& source, const VARIANT& medium,
                         bool deleteFile, bool direct);
    /// path is a regular file (not a link) inside a root or upload folder of
    /// the login, also once links in its folders are followed: the only
    /// files that renames and deletions touch.
    bool holdsFile(const std::wstring& login, const std::wstring& path);
    /// The upload folders of a login, where imported media may lie besides
    /// the root folders: set by the layer that owns the upload file manager.
    using FolderLister = std::function<std::vector<std::wstring>(const std::wstring& login)>;
    void setUploadFolderLister(FolderLister lister);
    /// The stream-information job of one custom web stream (run on the
    /// application's worker): asks the streaming service with today's, then
    /// yesterday's date in the URL and queues what it learnt. 0.
    int32_t webStreamInfo(const std::wstring& path, const std::wstring& login);
    /// Waits until the queued stream-information jobs are done (at most timeoutMs).
    bool waitWebStreamJobs(int timeoutMs);
    /// The stream-information jobs queued or running.
    std::size_t webStreamJobs();
    // --- maintenance ---
    /// What the maintenance check reads: the wall clock (seconds since 1970),
    /// the tick count, the user's idle time and the wait between checks.
    /// Each part left empty takes the machine's own.
    struct MaintenanceClock {
        std::function<int64_t()> now;
        std::function<uint32_t()> tick;
        std::shared_ptr<kiv::platform::IdleSource> idle;
        uint32_t checkIntervalMs{300000};
    };
    /// Replaces the clock; takes effect at the next check.
    void setMaintenanceClock(MaintenanceClock clock);
    /// Starts the maintenance thread at the idle priority (once).
    void startMaintenance();
    /// Wakes the maintenance thread with its end flag and joins it.
    void stopMaintenance();
    /// One check of the maintenance thread: true when the night window, the
    /// idle times and the indexing state all allow a vacuum now.
    bool maintenanceDue();
    /// Compacts and analyses every login's database with the indexing side
    /// stopped, then serves them through a new database manager; one at a
    /// time (a second call meanwhile returns at once).
    void vacuum(int64_t now);
    /// After a vacuum: a new database manager on the compacted manager's
    /// folder takes its place; false (logged, no manager left) when that
    /// folder is gone.
    bool replaceDBManager(const CKivMediaDBManager& compacted);
    /// True while a vacuum runs.
    bool isVacuuming() const { return m_vacuuming.load(); }
    /// The local date (day of month, month 0-11, years since 1900) of the
    /// last vacuum that compacted a database; all 0 before.
    std::array<int, 3> lastMaintenanceDay();
    /// Asks the launcher to restart the module host.
    void restartKiv();
    /// Asks the recorder to delete the previous version's season passes.
    void removeOldKivPasses();
    /// Starts the control panel ("KivControlPanel" beside the program, else
    /// in the installation's program folder) with "--upgrade", not waiting.
    void launchControlPanelUpgrade();
    /// The import from the previous version ("UpgradeMedia"), in order.
    void importUsers();
    void importRootPaths();
    void importExtensions();
    void importSharing();
    void importUserSettings();
    void importRegistrySettings();

private:
    /// Replaces the upgrade object by a new one and returns it.
    std::shared_ptr<CUpgrade> newUpgrade();

    std::atomic<bool> m_tagWriting{false};
    std::atomic<bool> m_autoTags{false};
    static bool readMonitoringSetting();
    std::atomic<bool> m_monitoringEnabled{readMonitoringSetting()};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_upgrading{false};

    std::unique_ptr<ILibrarySatellite> m_satellite;
    bool m_registered{false};

    /// The access checks of the look-ups, then the row walk into a sorted multimap.
    void checkShared(const std::wstring& login, const std::wstring& id, const std::list<std::wstring>& shareKeys,
                     bool count);
    void countAccess(const std::wstring& login, const std::wstring& id, const std::wstring& playlistId, int32_t track);
    int32_t getMedium(MediaAutoReleaseConnection& holder, const std::wstring& id, VARIANT* out);
    int32_t getMediumInfo(MediaAutoReleaseConnection& holder, const std::wstring& id, VARIANT* out, bool full);
    int32_t getMediumInfoFromId(MediaAutoReleaseConnection& holder, const std::wstring& login, const std::wstring& id,
                                const std::list<std::wstring>& shareKeys, bool countAccess, VARIANT* out);
    int32_t getTvChannel(MediaAutoReleaseConnection& holder, const std::wstring& id, VARIANT* out);
    /// The common walk of both attribute operations: (id, attribute pairs) per medium.
    int32_t applyAttributes(const wchar_t* operation, MediaAutoReleaseConnection& holder,
                            const std::vector<std::pair<std::wstring, HeldVariantPtr>>& media);
    void writeTag(const std::wstring& path, const std::wstring& name, const std::wstring& value);
    int commitThread(intptr_t);
    int autoTagsThread(intptr_t);
    /// Stops the delayed-commit worker (a waiting one queues its commit) and joins it.
    void stopCommitThread();
    /// Joins the auto-tag walk, if one was started.
    void joinAutoTags();
    /// Lets a running sink apply what is queued (bounded), before the stop
    /// empties the queue.
    void flushPropertyQueue();

    /// Set by shutdown and destruction: long walks give up.
    std::atomic<bool> m_stopping{false};
    std::mutex m_tagThreadLock;
    std::unique_ptr<PThread> m_tagThread;
    /// True while an auto-tag walk runs.
    std::atomic<bool> m_tagRunning{false};
    std::mutex m_tagLoginLock;
    std::wstring m_tagLogin;

    std::mutex m_tagWriterLock;
    TagWriter m_tagWriter;

    /// The delayed-commit worker, its stop flag and the lock of its restarts.
    std::mutex m_commitLock;
    std::unique_ptr<PThread> m_commitThread;
    std::unique_ptr<PCondMutex> m_commitStop;
    /// Set by the stop: the woken worker commits; a restart clears it.
    std::atomic<bool> m_commitOnWake{false};
    std::atomic<unsigned> m_commitDelayMs{30000};

    std::mutex m_shareUsersLock;
    std::map<std::wstring, std::list<std::pair<std::wstring, int64_t>>> m_shareUsers;

    mutable std::mutex m_upgradeLock;
    std::shared_ptr<CUpgrade> m_upgrade;

    /// Database file to (root folder path to (media kind to RootPathID)):
    /// root ids are numbered per database, so each keeps its own table.
    std::map<std::wstring, std::map<std::wstring, std::map<std::wstring, int64_t>>> m_rootFolderTable;
    std::mutex m_rootFolderLock;

    // --- import ---
    std::mutex m_formatLock;
    std::set<std::wstring> m_formattedLogins;
    bool m_indexingPanelStarted{false};
    /// The medium manager that writes direct changes: the running one, else
    /// a private one that is never started.
    std::shared_ptr<CMediumManager> mediumWriter();

    // --- files ---
    std::mutex m_filesLock;
    FileDescriber m_fileDescriber;
    /// The medium writer of the synchronous registrations (never started).
    std::shared_ptr<class CMediumManager> m_directWriter;
    /// The rescans in flight; its destruction stops and joins them.
    std::shared_ptr<void> m_folderScans;

    // --- accounts ---
    /// The one application lock (see applicationLock): account and root
    /// folder changes alike, from the limit test to the restart of the update.
    std::mutex m_accountLock;
    /// Before an account change: the indexing and the medium manager stop.
    void stopUpdateForAccount();
    /// After an account change: the update starts again (share users reloaded).
    void restartUpdateForAccount();
    /// Gives a new account the application's enabled media kinds and default folders.
    void giveAccountDefaults(CUser& user);
    /// Sends an asynchronous request whose answer is never looked at.
    void notify(const wchar_t* destination, const wchar_t* service, const VARIANT& parameter);
    /// The ChangePassword and ChangeSHA1Password algorithm.
    HRESULT storePassword(const wchar_t* operation, const std::wstring& login, const std::wstring& password, int mode,
                          const std::wstring& oldPassword);

    // --- sharing ---
    /// The playlist creation that CreateSharedPlaylist goes through.
    HRESULT createPlaylistForShare(const std::wstring& login, std::wstring& playlistId, const std::wstring& title,
                                   const VARIANT& items, const VARIANT& furtherData, const std::wstring& mediaType,
                                   bool overwrite);
    // --- thumbnails ---
    /// Sends the picture to the image processor's store ("Add To Thumb DB"):
    /// the request's code, 0 for no bytes.
    int32_t addToThumbDB(const std::wstring& path, const std::vector<uint8_t>& bytes);
    /// Hands the picture of medium id to the running medium manager inside
    /// the caller's transaction; the medium's thumbnailId afterwards, empty
    /// when no manager runs or it stored nothing.
    std::wstring storeThumbnailData(MediaAutoReleaseConnection& holder, const std::wstring& id,
                                    const std::vector<uint8_t>& bytes);
    /// Writes the picture into the cover tag of an audio file through a
    /// temporary file that is removed afterwards.
    void writePictureTag(const std::wstring& file, const std::vector<uint8_t>& bytes, const std::wstring& extension);
    // --- lifecycle ---
    /// The previous version (2.01) is there: its old binary or its
    /// "UpgradeMedia" satellite answering ListAccountInfo.
    bool previousVersionPresent();
    /// At start: true when a run began and did not store everything (cut by
    /// a crash, a stop or failed commits) and the normal sources can finish it.
    bool resumesCutRun();
    /// Starts that run again.
    void resumeCutRun();
    /// The import from the previous version; the number of accounts it made.
    int importPreviousVersion();
    /// After the import: indexing, a bounded wait for its end, the old
    /// binary renamed, "RequireTVConfig"; a restart only when accounts came.
    HRESULT finishUpgrade(HRESULT result, int importedAccounts);
    /// Waits ms, or less when the stopping flag is set meanwhile.
    void pause(uint32_t ms);

    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_updating{false};
    bool m_audioEnabled{true};
    bool m_videoEnabled{true};
    bool m_photoEnabled{true};
    bool m_documentEnabled{true};
    bool m_startupScanEnabled{true};
    uint32_t m_maxUsers{3};
    std::vector<std::wstring> m_defaultAudioFolders;
    std::vector<std::wstring> m_defaultVideoFolders;
    std::vector<std::wstring> m_defaultPictureFolders;
    std::vector<std::wstring> m_defaultDocumentFolders;
    /// Guards the three pointers below and the user list.
    std::mutex m_lifecycleLock;
    std::shared_ptr<CKivMediaDBManager> m_dbManager;
    std::shared_ptr<CMediumManager> m_mediumManager;
    std::shared_ptr<ScanListener> m_scanListener;
    std::vector<std::shared_ptr<CUser>> m_users;
    /// Taken by the scan's pause and resumeScan, so that they never interleave.
    std::mutex m_scanLock;
    /// Wakes pause() when the stopping flag is set.
    std::mutex m_stopLock;
    std::condition_variable m_stopSignal;
    // --- root folders ---
    std::mutex m_monitorsLock;
    std::map<std::wstring, std::shared_ptr<class CFolderMonitor>> m_folderMonitors;
    /// The channel import worker; its destruction stops and joins it.
    std::mutex m_channelLock;
    std::shared_ptr<void> m_channelImport;
    /// Whether the account change stopped a running indexing side (under the application lock).
    bool m_accountScanWasRunning{false};
    // --- search cache ---
    std::mutex m_searchCacheLock;
    std::shared_ptr<ISearchResultCache> m_searchCache;
    /// The precaching step of the current indexing controller (outlives it).
    std::shared_ptr<class IndexingStep> m_precacheSource;
    /// The video thumbnail queue of the current indexing controller (outlives it).
    std::shared_ptr<class IndexingStep> m_videoThumbnails;
    // --- renaming and deleting ---
    std::mutex m_renameLock;
    FolderLister m_uploadFolders;
    /// The stream-information worker; its destruction drops what waits and joins it.
    std::shared_ptr<void> m_webStreams;
    /// Hands one stream-information job to the worker (made on first use).
    void queueWebStreamInfo(const std::wstring& path, const std::wstring& login);
    /// Stops the stream-information worker, dropping its waiting jobs.
    void stopWebStreamJobs();
    /// The checks of AddMedia before anything is written: 0, or 403.
    int32_t checkImport(const std::wstring& login, const std::wstring& sender,
                        const std::vector<std::map<std::wstring, std::wstring>>& maps);
    /// Completes and writes (or queues) one medium for login; id receives its id.
    int32_t importMedium(MediaAutoReleaseConnection& holder, const std::wstring& login,
                         std::map<std::wstring, std::wstring> map, bool synchronous, std::wstring& id);
    // --- maintenance ---
    int maintenanceThread(intptr_t);
    std::mutex m_maintenanceLock;
    MaintenanceClock m_maintenanceClock;
    std::array<int, 3> m_lastMaintenanceDay{{0, 0, 0}};
    std::unique_ptr<PThread> m_maintenanceThread;
    std::unique_ptr<PCondMutex> m_maintenanceWake;
    /// Set while a vacuum runs: a second one returns at once.
    std::atomic<bool> m_vacuuming{false};
};
