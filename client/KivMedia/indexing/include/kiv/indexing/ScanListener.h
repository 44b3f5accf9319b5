#pragma once
// The indexing controller: one run counts every source, indexes every source,
// waits until the medium manager has applied all that was queued, lets the
// video queue and the search precaching work, and stamps each user's
// "local.files.lastSynchronized". It keeps the process-wide progress record
// (IndexingProgress) in step. Stopping is cooperative and always joins.
// A run that could not store everything (a commit or write refused by the
// storage) ends FAILED with the reason, never done; until a run has stored
// everything the library stays "indexing needed", across restarts too. A
// failed run is tried again by itself once the library stores again (room
// freed on a full disk): checked every minute and at the next change of the
// media folders.

#include "kiv/indexing/MediaSource.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CKivMediaApp;
class CMediumManager;

/// A step of the run that works on a thread of its own (the search cache's
/// precaching, the video thumbnail queue): start, wait for its end, abort.
class IndexingStep {
public:
    virtual ~IndexingStep() = default;
    virtual void start() = 0;
    virtual void join() = 0;
    virtual void abort() = 0;
};

class ScanListener {
public:
    /// The wait between two checks whether a failed run's library stores again.
    static constexpr int kStoreCheckMs = 60000;

    /// Takes the sources; zeroes the found, processed and video counters.
    /// manager (may be null) is the sink waited for; the steps (may be null)
    /// run in the VIDEO_PROCESSING and PRECACHING phases, which pass at once
    /// without them. storeCheckMs: the wait between the checks after a
    /// failed run.
    ScanListener(CKivMediaApp* app, std::vector<std::unique_ptr<MediaSource>> sources,
                 CMediumManager* manager = nullptr, IndexingStep* videoStep = nullptr,
                 IndexingStep* precacheStep = nullptr, int storeCheckMs = kStoreCheckMs);
    ~ScanListener();
    ScanListener(const ScanListener&) = delete;
    ScanListener& operator=(const ScanListener&) = delete;

    /// Stops a run in progress, then starts a new one at PRESCANNING.
    void StartIndexing();
    /// Stops the run and joins its threads; the state becomes NOT_SCANNING
    /// (FAILED, the report of a failed run, stays).
    void StopIndexing();
    /// True when a run began and did not store everything (runWasCut), or
    /// when a user with iTunes enabled has a library file newer than its
    /// last synchronisation.
    bool isIndexingNeeded();
    /// True when a user's library holds the mark of a run that began and
    /// has not stored everything (cut by a crash, a stop or failed commits).
    static bool runWasCut();
    /// True when a run has stored everything for some user of the library
    /// once ("local.files.lastSynchronized" set).
    static bool runCompletedOnce();

    /// Around each commit of the sink.
    static void setCommitState(bool committing);
    /// Marks the database update pending, then pushes DB_OUTDATED with the
    /// number of sources that will report.
    static void notifyDBOutdated(int sourceCount);
    /// One source finished its indexing pass.
    static void notifyDBUpdated();
    /// 0 once the sink has applied everything queued; -1 when stopped.
    int waitForDBUpdate();

    /// The application's indexing-needed flag (set by folder changes,
    /// cleared by a finished run). Setting it is the news of a change, on
    /// which a failed run checks at once whether the library stores again.
    static void setIndexingNeededFlag(bool needed);
    static bool getIndexingNeededFlag();

    /// The medium manager's progress reports: one processed medium of a
    /// kind; for countProcessedMedium the kind that mediaType names (".web",
    /// "playlist", "audio", "video", "photo", "document": the first found
    /// decides, case-sensitively; nothing for any other text).
    static void countProcessedAudio();
    static void countProcessedPhoto();
    static void countProcessedVideo();
    static void countProcessedDocument();
    static void countProcessedMedium(const std::wstring& mediaType);
    /// The item being written (as a rule a file path).
    static void setCurrentItem(const std::wstring& item);

    /// The time text of the last run's start (empty before).
    std::wstring runStartText() const;

private:
    int IndexingThread(PThreadArg);
    /// One run from the counting pass to the stamps; true when it failed.
    bool runOnce();
    /// After a failed run: true once the library stores a write again,
    /// false when the run is stopped first.
    bool waitUntilStorable();
    int IndexingMonitor(PThreadArg);
    bool stopped() { return m_stop.isSet(); }
    static void setStatus(int32_t status, const wchar_t* where);
    /// Stores a setting for every library user through the transaction
    /// gate; false when one could not be stored.
    static bool writeUserSetting(const wchar_t* name, const std::wstring& value);
    /// Reports the run as FAILED with reason as its item; the indexing-needed
    /// state and the run's mark stay.
    void fail(const std::wstring& reason);

    CKivMediaApp* m_app;
    CMediumManager* m_manager;
    IndexingStep* m_videoStep;
    IndexingStep* m_precacheStep;
    const int m_storeCheckMs;
    std::vector<std::unique_ptr<MediaSource>> m_sources;
    PCondMutex m_stop;
    PMutex m_control{true};
    std::unique_ptr<PThread> m_indexingThread;
    std::unique_ptr<PThread> m_monitorThread;
    mutable PMutex m_textLock;
    std::wstring m_startText;
};
