#pragma once
// The media library's application object. This header holds its database
// part (the schema of a login's file with its presets, the clean-up of
// unused values, the upgrade object it keeps), its bus satellite with the
// readiness that the satellite's admission asks, and the operations that the
// satellite's media services call; the rest of the application joins it
// here as it is built.

#include "kiv/service/IKivMediaApp.h"
#include "kiv/store/ILibrarySatellite.h"

#include "kiv/platform/OleAuto.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
    /// No search cache is kept yet: nothing to drop.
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
    /// counted when countAccess. 0, or 404 for a medium without any of them.
    int32_t getMediumFromId(const std::wstring& login, const std::wstring& id, const std::list<std::wstring>& shareKeys,
                            bool countAccess, VARIANT* out);
    /// The medium's properties as name/value pairs: "path" first, the rest
    /// in name order, "kivMediumId" last; TV channel ids ("TC<n>") answer
    /// their channel. The access is always counted. 0 or 404.
    int32_t getMediumInfoFromId(const std::wstring& login, const std::wstring& id,
                                const std::list<std::wstring>& shareKeys, bool countAccess, VARIANT* out);
    /// One getMediumInfoFromId answer per id of the array (empty for an id
    /// that fails). 0; VekInvalidParameterException for an empty list.
    int32_t getMediumListInfoFromId(const std::wstring& login, const VARIANT& ids,
                                    const std::list<std::wstring>& shareKeys, bool countAccess, VARIANT* out);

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
    /// (Re)starts the delayed commit: "COMMIT;" follows when the next restart
    /// or the shutdown stops the worker within 30 s; nothing after 30 s of silence.
    void restartCommitThread();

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
    /// Stops the delayed-commit worker (it then queues its commit) and joins it.
    void stopCommitThread();

    /// Set by shutdown and destruction: long walks give up.
    std::atomic<bool> m_stopping{false};
    std::mutex m_tagThreadLock;
    std::unique_ptr<PThread> m_tagThread;
    std::mutex m_tagLoginLock;
    std::wstring m_tagLogin;

    std::mutex m_tagWriterLock;
    TagWriter m_tagWriter;

    /// The delayed-commit worker, its stop flag and the lock of its restarts.
    std::mutex m_commitLock;
    std::unique_ptr<PThread> m_commitThread;
    std::unique_ptr<PCondMutex> m_commitStop;

    std::mutex m_shareUsersLock;
    std::map<std::wstring, std::list<std::pair<std::wstring, int64_t>>> m_shareUsers;

    mutable std::mutex m_upgradeLock;
    std::shared_ptr<CUpgrade> m_upgrade;

    /// Database file to (root folder path to (media kind to RootPathID)):
    /// root ids are numbered per database, so each keeps its own table.
    std::map<std::wstring, std::map<std::wstring, std::map<std::wstring, int64_t>>> m_rootFolderTable;
    std::mutex m_rootFolderLock;
};
