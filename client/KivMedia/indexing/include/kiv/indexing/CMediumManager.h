#pragma once
// The writer of the media library. One sink thread, one step below normal
// priority, takes the property maps of the property queue and applies each
// to every login's library file inside long low-priority transactions (one
// per file), committed in batches: after more than 2000 media added, updated
// or deleted or more than 8000 links or unlinks, whenever another thread
// waits for one of the files, on "COMMIT;", before "ANALYZE;", when a pause
// meets contention, and when the sink ends (a shutdown included: what the
// sink applied is kept). Each file commits on its own, so one file that
// cannot commit holds no other back.
//
// The add, update and link handlers may also be called from other threads
// with a connection of their own.

#include "kiv/store/PropertyQueue.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/platform/OleAuto.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CKivMediaApp;
class DBStatement;
class MediaAutoReleaseConnection;

/// The manager shuts down: handlers begin no new medium.
extern std::atomic<bool> g_Shutdown;
/// The application the handlers compute virtual paths with (null: none).
extern std::atomic<CKivMediaApp*> g_mediaApp;
/// Work done in the open transactions; zeroed by begin.
extern std::atomic<uint32_t> g_filesAdded;
extern std::atomic<uint32_t> g_filesLinked;
extern std::atomic<uint32_t> g_filesUnlinked;
extern std::atomic<uint32_t> g_filesUpdated;
extern std::atomic<uint32_t> g_filesDeleted;
/// Batch size: a commit follows when added + updated + deleted exceeds it,
/// or links or unlinks exceed four times it.
extern std::atomic<uint32_t> g_commitThreshold;
/// Milliseconds spent committing since load.
extern std::atomic<uint32_t> g_totalCommitTime;
/// Tick at the end of the last successful commit.
extern std::atomic<uint32_t> g_lastCommitTick;
/// Added and updated media committed since load.
extern std::atomic<uint64_t> g_filesCommitted;

/// length random characters from the module's generator: kind 0 digits and
/// letters, 1 letters, 2 digits; empty for another kind.
std::wstring generateRandomString(int length, int kind);

class CMediumManager {
public:
    /// No thread yet; not paused. app becomes g_mediaApp.
    explicit CMediumManager(CKivMediaApp* app);
    /// shutdown.
    ~CMediumManager();
    CMediumManager(const CMediumManager&) = delete;
    CMediumManager& operator=(const CMediumManager&) = delete;

    /// Stops a running sink, then starts a new one on connections to every
    /// login of the module's database manager.
    void start();
    /// Ends a pause, stops the queue's takers, joins the sink (which commits
    /// what it applied) and releases the connections. 0.
    int shutdown();

    /// Lets a paused sink go on (the application's restart of the scan).
    void resume();
    /// True while the sink loop runs.
    bool isRunning() const { return m_running.load(); }
    /// True while the sink applies a map.
    bool isProcessing() const { return m_processing.load(); }
    /// True while a pause holds the sink.
    bool isPaused() { return !m_resume.isSet(); }
    /// Indexing sources of the current run that have not reported yet.
    int getPendingSources();

    /// Runs the map's command (the first key of the command table that it
    /// holds); 1 for an empty map, E_NOTIMPL when it holds no command.
    int32_t processProperties(VectorInfo_s& map);

    /// Opens a low-priority transaction on every connection.
    void begin();
    /// Commits every connection that is in a transaction, each on its own; a
    /// file whose commit fails is rolled back and logged. True when all did.
    bool commit();
    /// Rolls every open transaction back.
    void rollback();
    /// True when another thread waits for one of the files.
    bool isInterrupted();
    /// Commits, runs ANALYZE on every file, begins again.
    void analyse();
    /// After a run (the sink's ANALYZE ends every indexing run and import):
    /// gives back the memory the run left behind, the SQLite page caches and
    /// cached keys of the sink's connections and of their pools' free
    /// connections, then the heap's free pages. On the sink thread, the
    /// holder of its connections.
    void releaseRunMemory();
    /// Holds the sink until resume (or shutdown); commits without beginning
    /// again as soon as another thread waits for a file.
    void pause();

    /// Replaces the connections by new ones, one per login.
    void resetConnections();
    /// Drops every connection (an open transaction is rolled back).
    void releaseConnections();
    /// The connections in login order.
    std::vector<MediaAutoReleaseConnection*> getConnections();
    /// The connection of login; null when it has none.
    MediaAutoReleaseConnection* getConnection(const std::wstring& login);

    /// ADD_FILE: stores the medium of map["path"] with its properties, tags,
    /// dates and thumbnail fields in the target databases (connection, else
    /// the login's, else every one) and links it to the user. S_OK, S_FALSE
    /// when a database refused it (newer there, another source's, or an
    /// attachment whose id does not match) or E_FAIL; every target database
    /// is visited, the worst result is returned. idOut: the given id or the
    /// id found under the path.
    int32_t addMedium(VectorInfo_s& map, std::wstring& idOut, bool onlyIfNewer,
                      MediaAutoReleaseConnection* connection = nullptr);
    /// UPDATE_FILE: changes the stored properties of the medium given by
    /// "kivMediumId" or "path". S_OK, S_FALSE or E_FAIL as addMedium.
    int32_t updateMedium(VectorInfo_s& map, MediaAutoReleaseConnection* connection = nullptr);
    /// LINK_USER_MEDIUM: makes the medium available to the login's user
    /// ("FORCE_RELINK" present) or unavailable. S_OK, S_FALSE or E_FAIL.
    int32_t linkUserMedium(VectorInfo_s& map);
    /// The media kind of a file extension by the MIME type of the holder's
    /// Extensions table: "audio.file", "photo.file", "video.file", else
    /// "document.file" (also for an unknown extension).
    static std::wstring GetMediaType(MediaAutoReleaseConnection& holder, const std::wstring& extension);
    /// The number of gapless numbered tag keys ("tags1", "tags2", ...) of map.
    static int countTags(const VectorInfo_s& map);

    /// Reads the rows of medium mediumId from a query with the items
    /// query's column names (name, value, nodeName, nodeValue,
    /// shareAccessCount, shareLastAccessTime, shareDate, shareUserKey,
    /// shareUserEmail; the MediumID first; ordered by it), on which
    /// statement stands, into map: each name's first value, each node row
    /// as "name.nodeName", and when the medium is shared the five share keys
    /// ("shareAccessCounts", "shareLastAccessTimes", "shareDates",
    /// "sharePersonKeys", "shareEmails") with the distinct values joined.
    /// Existing keys are kept. The statement is left on the next medium's
    /// first row; rowAvailable becomes false when none is left. An SQL
    /// error propagates.
    static void addShareProperties(int64_t mediumId, DBStatement& statement, VectorInfo_s& map,
                                   bool& rowAvailable);

    // --- thumbnails ----------------------------------------------------------
    /// SET_THUMBNAIL: the picture path + ".jpg" becomes the thumbnail of the
    /// medium at path in every database that holds it; its thumbnail medium
    /// is marked "isGenerated" "1" when generated. 0.
    int32_t setThumbnail(const std::wstring& path, bool generated);
    /// SET_THUMBNAIL_GENERATED: the thumbnail medium whose "path" is
    /// picturePath gets "isGenerated" "1" wherever it exists. 0.
    int32_t setThumbnailGenerated(const std::wstring& picturePath);
    /// SET_THUMBNAIL_DATA: the data of "thumbnailData"/"thumbnailDataLen" for
    /// the medium "kivMediumId": the marker "thumbnailData" (the file holds its
    /// picture) and photos make the medium its own thumbnail. On connection,
    /// else on every database that holds the medium. 0 or E_FAIL.
    int32_t setThumbnailData(const VectorInfo_s& map, MediaAutoReleaseConnection* connection = nullptr);
    /// RESET_THUMBNAIL: rebuilds the medium's thumbnail by its kind (webcam:
    /// a snapshot is asked for; photo: itself; audio, video: its handlers).
    /// 0, or E_FAIL for an empty id.
    int32_t resetMediumThumbnail(const std::wstring& mediumIdStr);
    // --- deleting media, file moves and virtual paths ---
    /// DELETE_FILE: removes the medium of "kivMediumId", else every medium
    /// of "path" (narrowed by "upnpServerName" and "virtualPath" when
    /// given) from the targets (connection, else the login's, else all);
    /// with "KEEP_FAV" favourites stay. The last removal's result: 0
    /// deleted, positive only unlinked, negative failed; 0 when none.
    int32_t deleteMedium(VectorInfo_s& map, MediaAutoReleaseConnection* connection = nullptr);
    /// CHANGE_MEDIUMPATH: the medium of "oldPath" takes "newPath" in every
    /// database that has it, replacing a medium stored under the new path
    /// there. S_OK, or E_FAIL when a path is empty or no database has the
    /// old path.
    int32_t changeFilePath(VectorInfo_s& map);
    /// UPDATE_VIRTUALPATH: stores the virtual path computed from the medium's
    /// path and type, unless it comes out empty (connection null: every database).
    void updateVirtualPath(const std::wstring& id, MediaAutoReleaseConnection* connection = nullptr);

    // --- playlists, web channels, user settings, access counts, nodes ---
    /// ADD_PLAYLIST: stores the playlist of map["path"] in the target
    /// databases, keeping its first "importedDate"; a "lastModified" of time
    /// 0 empties its list and counts first. 0, or E_FAIL (logged).
    int32_t addPlayList(VectorInfo_s& map);
    /// ADD_PLAYLIST_TRACK: stores map["path"] at "trackPosition" of the
    /// playlist "playlistPath" and keeps the playlist's kind counts; a
    /// replaced entry's kind is counted down. 0, or E_FAIL (logged).
    int32_t addPlayListTrack(VectorInfo_s& map);
    /// ADD_WEBCHANNEL: adds or updates the channel found by "channelId" and
    /// "mediaType"; keys with empty values remove those properties. 0.
    int32_t addWebChannel(VectorInfo_s& map, std::wstring& result, bool addOnly);
    /// DELETE_WEBCHANNEL: deletes the channel found by "channelId" (else what
    /// the map names) in the target databases.
    int32_t deleteWebChannel(VectorInfo_s& map);
    /// SET_USER_SETTING / DELETE_USER_SETTING ("SETTING_NAME", a LIKE pattern
    /// for the deletion): in the login's database, else in every login's. 0,
    /// or E_FAIL without a name (or value).
    int32_t setUserSetting(VectorInfo_s& map);
    int32_t deleteUserSetting(VectorInfo_s& map);
    /// UPDATE_COUNTS: moves the medium's "lastAccessTime" to now and, unless
    /// the access repeats one of less than 15 s ago or dontCount, raises its
    /// "totalAccessCount"; with a playlist and a track number >= 0 the
    /// playlist's "currentPlaylistIndex" and access follow. E_FAIL (nothing
    /// written) for a login without database or an unknown medium or playlist.
    int32_t updateCounts(const std::wstring& login, const std::wstring& mediumId, const std::wstring& playlistId,
                         int trackNumber, bool dontCount);
    /// UPDATE_SHARE_COUNTS: the ShareMap row's count and time and the
    /// medium's "totalShareAccessCount". 0, 1 for a repeated access, E_FAIL.
    int32_t updateShareCounts(const std::wstring& login, int64_t shareUserId, const std::wstring& mediumId,
                              int accessCount, const std::wstring& lastAccessTime);
    /// UPDATE_NODE: re-indexes the words of the node in every database. 0.
    int32_t updateNode(int64_t nodeId);
    /// True when now (a local time text) repeats previous: same date and
    /// hour and less than 15 s later.
    static bool isRepeatedAccess(const std::wstring& previous, const std::wstring& now);

private:
    int32_t onAddWebChannel(VectorInfo_s& map);
    int32_t onUpdateCounts(VectorInfo_s& map);
    int32_t onUpdateShareCounts(VectorInfo_s& map);
    int32_t onUpdateNode(VectorInfo_s& map);
    // --- end of playlists, web channels, user settings, access counts, nodes ---

private:
    int PropertySinkThread(PThreadArg arg);
    /// The targets of a handler: connection, else the login's, else all.
    std::vector<MediaAutoReleaseConnection*> targets(MediaAutoReleaseConnection* connection,
                                                     const std::wstring& login);
    /// addMedium on one database, on its own copy of the map.
    int32_t addMediumTo(MediaAutoReleaseConnection& holder, VectorInfo_s map, std::wstring& idOut,
                        const std::wstring& path, const std::wstring& givenId, bool onlyIfNewer);
    /// updateMedium on one database.
    int32_t updateMediumIn(MediaAutoReleaseConnection& holder, VectorInfo_s map, const std::wstring& path,
                           const std::wstring& givenId);
    /// DB_OUTDATED / DB_UPDATED.
    int32_t sourcesOutdated(VectorInfo_s& map);
    int32_t sourceUpdated(VectorInfo_s& map);
    /// The command table's handlers that these records carry (every command
    /// has one; only a record that holds no command answers E_NOTIMPL).
    int32_t onPause(VectorInfo_s& map);
    int32_t onCommit(VectorInfo_s& map);
    int32_t onAnalyze(VectorInfo_s& map);
    int32_t onUpdateFile(VectorInfo_s& map);
    int32_t onLinkUserMedium(VectorInfo_s& map);
    int32_t onAddFile(VectorInfo_s& map);
    int32_t onSetThumbnail(VectorInfo_s& map);
    int32_t onSetThumbnailGenerated(VectorInfo_s& map);
    int32_t onSetThumbnailData(VectorInfo_s& map);
    int32_t onResetThumbnail(VectorInfo_s& map);
    int32_t onDeleteFile(VectorInfo_s& map);
    int32_t onUpdateVirtualPath(VectorInfo_s& map);

    std::unique_ptr<PThread> m_sinkThread;
    /// Set = not paused.
    PCondMutex m_resume{true};
    std::mutex m_pendingLock;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_processing{false};
    /// Set by a handler that left a database unwritten because of the shutdown.
    std::atomic<bool> m_stoppedByShutdown{false};
    int m_pendingSources{0};
    uint32_t m_beginTick{0};
    uint32_t m_commitTick{0};
    /// Guards the map; the holders themselves are used by one thread at a time.
    std::mutex m_connectionLock;
    std::map<std::wstring, std::unique_ptr<MediaAutoReleaseConnection>> m_connections;
};
