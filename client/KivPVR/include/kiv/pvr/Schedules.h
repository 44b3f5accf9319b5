#pragma once
// The schedule manager: acts on the Schedules table as time passes. Its
// timer thread sleeps in a wake-up timer until the next start (less the
// record padding) or the next end (plus the padding), then starts what is
// due, stops one recording that has run over and arms the timer again. It
// also keeps the two recording folders and makes room on disk before a
// recording starts.
//
// The clock and the free-space measure can be replaced (tests drive them);
// a folder change also reaches an observer that tests set.

#include "kiv/pvr/StandByWaitableTimer.h"

#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/platform/OleAuto.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FileSystemMonitor;
class PVRVek;
class SQLite;
class Schedule;

class Schedules {
public:
    using Clock = std::function<int64_t()>;
    using FreeSpace = std::function<int64_t(const std::wstring& folder)>;
    /// Tells the folder monitor of kind ("video", "audio") its new folder.
    using MonitorRetarget = std::function<void(const std::wstring& kind, const std::wstring& folder)>;

    /// Results of the folder services.
    static constexpr int kOtherKindsFolder = 121;
    static constexpr int kNotAFolder = 122;
    static constexpr int kNotWritable = 123;

    /// owner: the recorder object whose media-library wait starts the manager.
    explicit Schedules(PVRVek* owner = nullptr);
    ~Schedules();
    Schedules(const Schedules&) = delete;
    Schedules& operator=(const Schedules&) = delete;

    /// Arms the timer, starts the timer thread and loads the settings;
    /// false when the media library is not ready or shutdown began.
    bool Initialize();
    /// Ends the timer thread (within a second), stops the recordings in
    /// progress and leaves no wake-up later than 10 ms armed.
    void Shutdown();

    /// Computes and arms the next wake-up; the caller holds the timer lock.
    void SetRecordingTimerInLock();
    /// SetRecordingTimerInLock under the lock.
    void RearmRecordingTimer();
    /// One pass of the timer thread (start, stop, next wake-up) under the lock.
    void RunPass();
    /// Starts every due schedule; the caller holds the timer lock.
    void StartRecordingIfAppropriate();
    /// Stops the first recording whose end plus padding has passed.
    void StopCurrentRecordingIfOver();
    /// Makes the schedule start now for its Duration and starts it; 0.
    int RetrySchedule(int id);
    /// The recordings in progress, each [name, library identifier, channel]: 0, or 102.
    static int GetCurrentlyRecording(VARIANT& out);
    /// Arms the timer for seconds (below 0: 10 ms, 0: 2 s).
    void SetWakeUpTimer(int seconds, bool resume);

    // Recording folders, padding and free space.
    void LoadRecordingDirectory(std::wstring& out, const std::wstring& fallback, const std::wstring& key);
    int SetVideoRecordingDirectory(std::wstring folder);
    int SetAudioRecordingDirectory(std::wstring folder);
    /// 0, 122 not an existing folder, 123 not writable.
    static int CheckRecordingDirectory(const std::wstring& folder);
    /// Moves the planned paths of kind's schedules into folder.
    static void ChangeDirectoryOfScheduledRecordings(const std::wstring& folder, const std::wstring& kind);
    static void SetPaddingTime(int seconds);
    void LoadFreeSpaceRequired();
    void SetFreeSpaceRequired(int value);
    /// The old recordings of folder that may go, oldest first, into db.
    bool SelectDeletableRecordings(SQLite& db, const std::wstring& folder);
    bool ClearDiskSpace(const std::wstring& folder, const std::wstring& channelMimetype, int64_t durationSec,
                        const std::wstring& quality);
    bool DeleteOldRecordings(const std::wstring& folder, SQLite& candidates, int64_t needed, int64_t available);
    bool MakeRoomForRecording(const std::wstring& channelMimetype, int id, int64_t durationSec,
                              const std::wstring& quality);
    /// Units of 1024 bytes a recording of durationSec takes.
    static int64_t SpaceNeeded(const std::wstring& channelMimetype, int64_t durationSec);

    // Adding schedules and their conflicts.
    static constexpr int kConflicts = 101;
    static constexpr int kNoSuchSchedule = 103;
    static constexpr int kNoTuner = 105;
    static constexpr int kNoDiskSpace = 107;
    static constexpr int kFileNotDeleted = 108;
    static constexpr int kNoTimeLeft = 110;
    static constexpr int kDuplicate = 119;
    static constexpr int kSamePriorityStays = 125;

    /// Checks, names, stores, reports and (when it is on the air) starts a
    /// new schedule: 0 with its library identifier in result, 101 with the
    /// conflict list, 119 with the duplicate's identifier, or another code
    /// with nothing stored.
    int Add(const std::wstring& user, const std::wstring& channelName, const std::wstring& channelMimetype,
            const std::wstring& channel, const std::wstring& thumbnailId, const std::wstring& rating,
            const std::wstring& tags, int64_t startTime, int duration, const std::wstring& name,
            const std::wstring& category, const std::wstring& description, const std::wstring& quality,
            const std::wstring& tuner, const std::wstring& subtitle, int keepUntil, int recordNow,
            std::wstring episodeUrl, int force, VARIANT* result, bool isUpdate, int existingId);
    /// 0, 101, 102, 105, 119, 125 or -1. The give-way changes to other
    /// schedules are made only when the result is 0; each changed ID enters changed.
    int CheckForScheduleConflicts(const std::wstring& name, const std::wstring& channel,
                                  const std::wstring& channelMimetype, int64_t startTime, int duration,
                                  VARIANT* conflicts, int excludeId, int priority, bool bump, bool samePriorityYields,
                                  const std::wstring& channelName, bool force, bool countParked,
                                  std::map<int, int>& changed);
    /// The conflicts of the schedule with this library identifier (out: a one-element array).
    int GetConflicts(const std::wstring& kivMediumId, VARIANT* out);

    // Re-evaluation, start checks, removal.
    void UpdateConflicts(int excludeId);
    void SkipConflictingSchedules(int scheduleId);
    int GetMaxRecordings(const std::wstring& channelMimetype);
    /// True when every tuner of the row's kind records (one may be ended early).
    bool ChannelBusy(const Schedule& row);
    /// The seconds to record: the wait, the duration and the end padding,
    /// unless the kind's tuners are wanted by schedules starting about the
    /// end (the schedule excludeId, the one to record, is none of them).
    int CalculateAppropriateDuration(int duration, const std::wstring& channelMimetype, const std::wstring& channel,
                                     int64_t startTime, int64_t endTime, int excludeId = 0);
    int CalculateAppropriateDuration(const Schedule& row);
    /// 0, 102 (status not stored) or 108 (the file could not be deleted).
    int RemoveSchedule(int scheduleId, bool tellLibrary, bool keepFile);
    /// 0 or 102.
    int CancelSchedule(int scheduleId);
    /// The streaming service's tuners of the type's kind (a DVB-T channel's are
    /// the digital ones; asked at most every 30 s); -1 when unknown.
    int GetTunerCount(const std::wstring& channelMimetype);

    // Recording reports and the module's life.
    void NotifyRecordStarted(const std::wstring& filePath);
    void NotifyRecordStartedAsync(const std::wstring& filePath) { NotifyRecordStarted(filePath); }
    void NotifyRecordComplete(int durationSec, const std::wstring& filePath);
    void NotifyRecordFailedAsync(const std::wstring& filePath);
    void NotifyThumbnailNeeded(const std::wstring& filePath);
    void StopAllRecordings();
    void ResumeRecordings();
    void RemoveOldSchedules();
    void PruneOrphanedRecordings();
    void removeOcleanupInvalidEntries();
    static void SetThumbnailAlreadyBeenRequested(const std::wstring& filePath);
    static bool HasThumbnailAlreadyBeenRequested(const std::wstring& filePath);
    /// Makes the schedule a member of the pass (or of none) and announces it again.
    void SetOwner(int id, int passId);
    void ClearOwner(int id);
    /// Stops the running recording when the candidate is due and the recording's end is not past.
    bool StopCurrentRecordingIfAppropriate(const Schedule& candidate, const Schedule& recording);
    /// 0, or 102; a season pass's identifier changes nothing.
    int SetPlayPosition(const std::wstring& mediumId, int position);
    /// out: [mime type, path]; 0, 102 or 103.
    int GetFilenameFromID(const std::wstring& mediumId, bool wantThumbnail, VARIANT& out);
    /// The status a finished recording of durationSec gets (planned and status: the row's).
    static std::wstring CompletionStatus(int durationSec, int planned, const std::wstring& status);

    // Requests that use no member state.
    static void GetNumberOfTuners(std::map<std::wstring, int>& tuners);
    static void CreateThumbnail(const std::wstring& path);
    static bool DoesThumbnailExist(const std::wstring& path);
    static bool DoThumbnailsExistInDB(const std::vector<std::wstring>& paths, std::vector<bool>& exist);

    // Agreement with the media library.
    /// Deletes the library's PVR media the tables do not know, re-sends
    /// schedules whose pvrState differs and adds what the library lacks.
    void SyncWithKivMedia();
    /// The first call of a module start closes the recordings the previous
    /// run left running (every kind) and marks past schedules missed.
    void ChangeRecordingToCompletePartial(const std::wstring& kind);
    void ChangePastScheduledToMissed();
    /// Takes over the library's identifiers for the older "R<ID>" ones;
    /// false when the library cannot be asked (the upgrade then waits).
    static bool ChangeMediumIds();

    // Recording file information for clients.
    /// The pairs of one recording, "PlayPosition" last: 0, 102 or 103.
    int GetFileInfoFromID(const std::wstring& mediumId, VARIANT& out);
    /// The pairs of each recording of input element 1: 0, 102, or -1 for input of the wrong shape.
    int GetFileListInfoFromID(const VARIANT& input, VARIANT& out);

    std::wstring videoRecordingDirectory();
    std::wstring audioRecordingDirectory();
    int64_t freeSpaceRequired() const { return m_freeSpaceRequired.load(); }
    StandByWaitableTimer& timer() { return m_timer; }
    bool timerThreadRunning() const { return m_timerThread != nullptr; }
    /// True once Initialize has completed.
    bool initialized() const { return m_initialized.load(); }
    /// Waits up to limitMs for Initialize to end (completed, failed or cut
    /// short by a stop); true when it completed. A client's new schedule in
    /// the first seconds after the start waits here: before the end the
    /// recording folders are not set yet, and the start's resumption would
    /// take a recording begun meanwhile for one that a stop cut short.
    bool waitForInitialization(int limitMs);

    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setFreeSpace(FreeSpace freeSpace) { m_freeSpace = std::move(freeSpace); }
    void setMonitorRetarget(MonitorRetarget retarget) { m_retarget = std::move(retarget); }
    /// The started folder monitor of kind ("video", "audio"), or null.
    std::shared_ptr<FileSystemMonitor> monitor(const std::wstring& kind);
    /// How a report waits (milliseconds) before it asks for a thumbnail.
    using Sleep = std::function<void(int ms)>;
    void setSleep(Sleep sleep) { m_sleep = std::move(sleep); }
    int64_t now() const { return m_clock(); }

private:
    int TimerThreadProc(PThreadArg);
    int64_t freeSpaceOf(const std::wstring& folder) { return m_freeSpace(folder); }
    int priorityOf(const std::wstring& owner);
    void reportChanged(const std::map<int, int>& changed);
    int startNow(Schedule& schedule, int remaining, int64_t end, bool isUpdate, int& length);
    int storePlain(Schedule& schedule, const std::wstring& pending, bool isUpdate, int existingId,
                   const std::wstring& thumbnailId, const std::wstring& rating, const std::wstring& tags,
                   int length, int remaining, VARIANT* result);
    void retarget(const std::wstring& kind, const std::wstring& folder);
    void startMonitors();
    void stopMonitors();
    void waitForFirstPasses();
    void endInitialization();

    PVRVek* m_owner;
    std::mutex m_folderLock;
    std::wstring m_videoRecordingDirectory;
    std::wstring m_audioRecordingDirectory;
    std::unique_ptr<PThread> m_timerThread;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_timerEnabled{false};
    std::atomic<bool> m_initialized{false};
    std::mutex m_initLock;
    std::condition_variable m_initChanged;
    bool m_initEnded{false};
    std::atomic<int64_t> m_freeSpaceRequired{200000};
    StandByWaitableTimer m_timer;
    PMutex m_timerLock;
    Clock m_clock;
    FreeSpace m_freeSpace;
    MonitorRetarget m_retarget;
    Sleep m_sleep;
    std::mutex m_tunerLock;
    std::map<std::wstring, int> m_tunerCounts;
    int64_t m_tunerRefresh{0};
    std::mutex m_monitorLock;
    std::shared_ptr<FileSystemMonitor> m_videoMonitor;
    std::shared_ptr<FileSystemMonitor> m_audioMonitor;
};

/// The record padding in seconds: "RecordPadding", 60 while it is empty.
int GetPaddingTime();
