#pragma once
// A source of media for an indexing run. Each run scans a source twice on a
// thread of its own: a counting pass (totals for the progress display), then
// an indexing pass that classifies every file against the media the library
// already knows (new, changed, unchanged), pushes the matching command maps
// onto the property queue and finally pushes the known files it did not see
// as deleted. Stopping is cooperative: scan tests the stop flag between
// users, folders and files.

#include "kiv/indexing/FileRecord.h"
#include "kiv/indexing/MediaHandler.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/store/CUser.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CKivMediaApp;
class CVideoThumbnailManager;

/// True for the lower-cased extension (with its '.') of a playlist file.
bool isPlaylistExtension(const std::wstring& extension);
/// The lower-cased extension of path from its last '.' on; empty without one.
std::wstring lowerExtension(const std::wstring& path);

class MediaSource {
public:
    enum Classification { UNCHANGED, CHANGED, NEW };
    /// Path to its stored properties (at least path and lastModified).
    using KnownMedia = std::map<std::wstring, VectorInfo_s>;

    struct Statistics {
        uint32_t addedPerUser{0}, updatedPerUser{0};
        uint32_t addedPerRoot{0}, updatedPerRoot{0}, foundPerRoot{0};
        uint32_t folders{0}, deleted{0};
    };

    MediaSource(CKivMediaApp* app, std::vector<CUser> users);
    virtual ~MediaSource();
    MediaSource(const MediaSource&) = delete;
    MediaSource& operator=(const MediaSource&) = delete;

    /// One pass over the source, on the scan thread.
    virtual void scan() = 0;

    /// Clears the stop flag and starts a scan thread (the caller joined the
    /// previous one).
    void startScanThread();
    /// Sets the stop flag; does not join.
    void stopScan();
    /// Joins and forgets the scan thread, if any.
    void joinScanThread();
    bool isStopped() { return m_stop.isSet(); }

    /// 0 counting pass, 1 indexing pass.
    void setPass(int pass) { m_pass = pass; }
    int getPass() const { return m_pass; }
    void setVideoThumbnailManager(CVideoThumbnailManager* manager) { m_videoThumbnails = manager; }
    CVideoThumbnailManager* videoThumbnailManager() const { return m_videoThumbnails; }

    /// The per-file entry: counts it (pass 0) or classifies and pushes it.
    void onMedium(FileRecord& record);
    /// Lets every handler that accepts the record read it, in set order.
    void getMediumMetadata(FileRecord& record);
    /// Pushes every known file that was not seen as deleted for login, then
    /// a commit when any was; the known media are empty afterwards.
    void pushDeletions(const std::wstring& login);
    void pushCommit();
    void pushLinkUserMedium(const std::wstring& path, const std::wstring& login);
    /// Counted items of a source that counts by itself (audio).
    void addFoundFiles(uint32_t count);
    /// The mediaType of a file from its path and its extension's type name
    /// (rewritten in place).
    static void fileMediaType(const std::wstring& path, std::wstring& mediaType);

    /// Classifies record against the known media and marks it seen.
    Classification classify(const FileRecord& record);
    /// Replaces the known media (under the source mutex).
    void setKnownMedia(KnownMedia media);
    /// Marks every known path under folder (a prefix followed by '/') seen,
    /// so that none of them is deleted; returns how many.
    uint32_t markSeenUnder(const std::wstring& folder);
    /// A copy (tests, logs).
    KnownMedia knownMedia();
    Statistics statistics() const { return m_stats; }

    /// The media that the login's library holds from source, without the
    /// rated ones and the local playlists: path and lastModified each.
    static KnownMedia readKnownMedia(const std::wstring& login, const std::wstring& source);
    /// A record per login of the library.
    static std::vector<CUser> libraryUsers();
    /// The sources of a normal indexing run: the iTunes library first, then
    /// the folders.
    static std::vector<std::unique_ptr<MediaSource>> createMediaSources(CKivMediaApp* app);

protected:
    std::vector<std::unique_ptr<MediaHandler>>& handlers() { return m_handlers; }
    CKivMediaApp* m_app;
    std::vector<CUser> m_users;
    Statistics m_stats;
    std::atomic<CVideoThumbnailManager*> m_videoThumbnails{nullptr};
    PMutex m_sourceMutex;
    KnownMedia m_known;

private:
    static int threadEntry(PThreadArg self);
    void pushDeleteFile(const std::wstring& path, const std::wstring& login, int64_t now);
    static void countFile(const FileRecord& record);

    PCondMutex m_stop;
    std::unique_ptr<PThread> m_thread;
    std::atomic<int> m_pass{0};
    std::vector<std::unique_ptr<MediaHandler>> m_handlers;
};
