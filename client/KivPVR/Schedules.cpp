// The schedule manager's life and its timer side: the next wake-up, the
// passes of the timer thread, the retry and the recordings in progress.

#include "kiv/pvr/Schedules.h"

#include "kiv/pvr/Config.h"
#include "kiv/pvr/DVR.h"
#include "kiv/pvr/FileSystemMonitor.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/system/SystemInfo.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <chrono>
#include <ctime>
#include <thread>

void forgetPaddingTime();
void resetOrphansCheck();

namespace {

/// The lock of a PMutex for one scope.
class Held {
public:
    explicit Held(PMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~Held() { m_mutex.unlock(); }
    // A copy would unlock the same mutex a second time in its destructor.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    PMutex& m_mutex;
};

/// The status a refused start leaves.
const wchar_t* failedStatus(int result)
{
    // Asked only after a start returned non-zero. A code without its own case, 0 included, would
    // read as a plain error.
    switch (result) {
    case 117:
        return L"DVRSTATE_MCE_RUNNING";
    case 104:
        return L"DVRSTATE_TUNER_BUSY";
    case 116:
        return L"DVRSTATE_COULD_NOT_CONNECT";
    default:
        return L"DVRSTATE_ERROR";
    }
}

} // namespace

// owner may be null; Initialize then uses PVRVek::instance(). The clock, the disk query and the
// sleep are kept as callables, and the clock counts whole seconds, the unit of all the waits
// computed below.
Schedules::Schedules(PVRVek* owner)
    : m_owner(owner), m_clock([] { return static_cast<int64_t>(std::time(nullptr)); }),
      m_freeSpace([](const std::wstring& folder) {
          return kiv::system::SystemInfo::getInstance()->GetFreeDiskSpaceImpl(folder);
      })
{
    // A new manager is a new start of the module: the padding is read again.
    forgetPaddingTime();
    resetOrphansCheck();
    m_sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

// Shutdown may have run before. A second run finds neither a thread nor monitors to end, so the
// repeated calls do no harm.
Schedules::~Schedules()
{
    Shutdown();
    stopMonitors();
}

// Takes seconds and sets the timer in milliseconds. Two values are special: a negative wait fires
// after 10 ms, and 0 becomes 2000 ms so that a zero wait does not make the timer thread spin. A
// wait of 1800 sets 1800000.
void Schedules::SetWakeUpTimer(int seconds, bool resume)
{
    if (seconds < 0) {
        m_timer.setTimer(10, resume);
        return;
    }
    m_timer.setTimer(seconds == 0 ? 2000 : seconds * 1000, resume);
    // Splits the wait for the log: 3725 seconds give 1 hour, 62 - 60 = 2 minutes and 5 seconds.
    logDebug(L"Sleep for %d hours %d minutes %d seconds", seconds / 3600, seconds / 60 - (seconds / 3600) * 60,
             seconds % 60);
}

// Expects the caller to hold m_timerLock. It works out the wait until the next start, which comes
// earlier by the padding, and until the next end, which comes later by it, and sets the timer for
// the nearer one. The overdue rows are cleared out afterwards.
void Schedules::SetRecordingTimerInLock()
{
    try {
        const int64_t current = now();
        const int pad = GetPaddingTime();
        // Query A's floor is the start window's (now - P): a start that
        // passed longer ago is never started, so it must not keep the timer
        // firing every second.
        const std::wstring startFloor = FormatTime3(current - pad);
        // An end up to two minutes past still counts and brings a prompt wake-up, so that a
        // recording that is due gets stopped. Older ends are left out, or they would keep the
        // timer firing.
        const std::wstring endFloor = FormatTime3(current - 120);
        // Only the next start and the next end count.
        SQLite starts;
        if (!starts.RunQuery(L"SELECT Name, StartTime FROM Schedules WHERE Status = 'DVRSTATE_SCHEDULED' AND "
                             L"StartTime > ? ORDER BY StartTime LIMIT 1",
                             {startFloor}, L"SetRecordingTimerInLock"))
            return;
        SQLite ends;
        if (!ends.RunQuery(L"SELECT Name, EndTime FROM Schedules WHERE (Status = 'DVRSTATE_SCHEDULED' OR "
                           L"Status = 'DVRSTATE_RECORDING') AND EndTime > ? ORDER BY EndTime LIMIT 1",
                           {endFloor}, L"SetRecordingTimerInLock"))
            return;
        int64_t e = 0;
        if (starts.GetRowCount() > 0) {
            const int64_t start = starts.GetColumnTime(L"StartTime");
            // With a padding of 30, a start at 20:00:00 seen at 19:50:00 gives 600 - 30 = 570
            // seconds.
            e = start - pad - now();
            if (e < 0) {
                logDebug(L"SetRecordingTimerInLock: wait was negative");
                // The lead-in has already begun, so the pass is due in a second. Left negative,
                // the value would not count as a wait in the choice below.
                e = 1;
            }
            logInfo(L"SetRecordingTimerInLock: Scheduling %ls for %ls, now: %ls wait: %d start: %d now: %d ",
                    starts.GetString(L"Name").c_str(), FormatTime3(start).c_str(), FormatTime3(now()).c_str(),
                    static_cast<int>(e), static_cast<int>(start), static_cast<int>(now()));
        }
        int64_t f = 0;
        if (ends.GetRowCount() > 0) {
            const int64_t end = ends.GetColumnTime(L"EndTime");
            // The padding is added here: an end in 60 seconds with a padding of 30 gives a wait of
            // 90.
            f = pad + end - now();
            if (f < 0) {
                logDebug(L"SetRecordingTimerInLock: wait was negative");
                f = 1;
            }
            logInfo(L"SetStoppingTimerInLock: Stopping %ls for %ls, now: %ls wait: %d end: %d now: %d ",
                    ends.GetString(L"Name").c_str(), FormatTime3(end).c_str(), FormatTime3(now()).c_str(),
                    static_cast<int>(f), static_cast<int>(end), static_cast<int>(now()));
        }
        // With no wait from either query the thread still wakes every four hours, and this alarm
        // is set with resume off.
        if (e <= 0 && f <= 0) {
            logDebug(L"SetRecordingTimerInLock: Wake up in 4 hours");
            m_timer.setTimer(14400000, false);
            logDebug(L"Sleep for %d hours %d minutes %d seconds", 4, 0, 0);
        } else {
            // The start is taken only if it comes before the end. With e = 570 and f = 90 the wait
            // is 90; with e = 100 and no end (f = 0) it is 100.
            const int64_t wait = (e > 0 && e < f) ? e : (f != 0 ? f : e);
            SetWakeUpTimer(static_cast<int>(wait), true);
            logInfo(L"Waiting for: %d", static_cast<int>(wait));
        }
        // Parked rows whose end has passed go.
        Schedule::Delete();
        RemoveOldSchedules();
    } catch (const std::exception&) {
        logError(L"Error in SetRecordingTimer");
    }
}

// For callers that do not hold the timer lock yet. Code that already holds it calls
// SetRecordingTimerInLock directly.
void Schedules::RearmRecordingTimer()
{
    Held held(m_timerLock);
    SetRecordingTimerInLock();
}

// One pass under the timer lock. The re-arming comes last because it reads the statuses that the
// start and the stop have just changed; done earlier, it would set the timer for rows that are
// already dealt with.
void Schedules::RunPass()
{
    Held held(m_timerLock);
    try {
        logDebug(L"TimerThreadProc: Waking up at %ls", FormatTime3(now()).c_str());
        StartRecordingIfAppropriate();
        StopCurrentRecordingIfOver();
        SetRecordingTimerInLock();
    } catch (const VekException& e) {
        logError(L"TimerThreadProc: Exception %ls", e.getMessage());
        // StopCurrentRecordingIfOver has no handler of its own, so its VekException lands here and
        // skips the re-arming. Without this half-hour wait the thread could sleep with no alarm
        // set.
        SetWakeUpTimer(1800, true);
    }
}

// Arms the timer once before the first wait, then waits, runs a pass and waits again until one of
// the two flags is cleared. The passes do their own re-arming.
int Schedules::TimerThreadProc(PThreadArg)
{
    {
        Held held(m_timerLock);
        SetRecordingTimerInLock();
    }
    m_timerEnabled = true;
    while (m_running && m_timerEnabled) {
        // A cancelled wait is only logged. Shutdown clears m_running before it cancels, so the
        // next test ends the loop; a cancel while the manager runs on simply leads to an early
        // pass.
        if (!m_timer.waitForAlarm())
            logDebug(L"TimerThreadProc : timer cancelled aborting");
        if (!m_running) {
            logDebug(L"TimerThreadProc aborting");
            break;
        }
        logDebug(L"TimerThreadProc: Rolling over at %ls", FormatTime3(now()).c_str());
        if (!m_timerEnabled)
            break;
        RunPass();
        if (!m_running)
            break;
        if (m_timerEnabled)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    logDebug(L"TimerThread Finished");
    return 0;
}

// Starts the scheduled rows that are due. RunPass and RetrySchedule both call it with m_timerLock
// held, which keeps two passes from starting the same row.
void Schedules::StartRecordingIfAppropriate()
{
    const wchar_t* const context = L"StartRecordingIfAppropriate";
    try {
        const int64_t current = now();
        const int pad = GetPaddingTime();
        SQLite db;
        // With a padding of 30 a pass at 20:00:00 takes starts from 19:59:30 to 20:02:30, provided
        // that the programme has not ended. The 120 seconds on top let one pass pick up starts
        // that lie close together.
        const wchar_t* const statement =
            L"SELECT * FROM Schedules WHERE Status = 'DVRSTATE_SCHEDULED' AND StartTime >= ? AND StartTime <= ? "
            L"AND EndTime > ? ORDER BY StartTime";
        if (!db.RunQuery(statement, {FormatTime3(current - pad), FormatTime3(current + pad + 120), FormatTime3(current)},
                         context))
            return;
        logDebug(L"StartRecordingIfAppropriate %d program(s) found %ls", db.GetRowCount(), statement);
        // The rows are copied out first, because the loop changes the statuses in the very table
        // the query reads from.
        std::vector<Schedule> rows;
        for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
            Schedule row;
            row.ReadRow(db);
            rows.push_back(row);
        }
        for (Schedule& row : rows) {
            if (!m_running)
                return;
            logInfo(L"StartRecordingIfAppropriate starting %ls", row.Name.c_str());
            // A full channel type waits for a later pass (the check may end
            // a recording that has run over).
            if (ChannelBusy(row))
                continue;
            const int d = CalculateAppropriateDuration(row);
            // A duration of 0 skips the disk check and goes on to the start as it is.
            if (d != 0 && !MakeRoomForRecording(row.ChannelMimetype, row.ID, d, row.Quality)) {
                logError(L"Could not clear disk space for %ls, duration %d", row.Name.c_str(), d);
                Schedule::Update(row.ID, L"Status", L"DVRSTATE_DISK_FULL");
                Schedule full(row.ID);
                if (full.ID != 0)
                    full.AddMedium(1);
                // Gives up the whole pass, not just this row. The rows after it stay scheduled,
                // and a later pass can take them while their start is still in the window.
                return;
            }
            const std::wstring requested = row.FilePath;
            // The row counts as recording before the start is tried. If the start is refused, the
            // update below replaces the status.
            if (!Schedule::Update(row.ID, L"Status", L"DVRSTATE_RECORDING"))
                return;
            // The start may change path, so requested keeps the stored name for the comparison
            // below.
            std::wstring path = requested;
            const int r = DVR::StartScheduleRecording(row.User, row.EpisodeUrl, row.ChannelMimetype, path, row.Channel,
                                                      d, row.Quality, 0, std::wstring());
            std::wstring status = L"DVRSTATE_RECORDING";
            if (r != 0) {
                logError(L"StartRecordingIfAppropriate: could not start recording %ls (#%d)", row.Name.c_str(),
                         row.ID);
                status = failedStatus(r);
            }
            std::wstring last;
            // With the name unchanged and the start successful nothing is written, since the row
            // already holds the right status; last then stays empty in the log line.
            if (path == requested) {
                if (status != L"DVRSTATE_RECORDING") {
                    last = L"UPDATE Schedules SET Status = ? WHERE ID = ?";
                    SQLite update;
                    if (!update.RunQuery(last, {status, row.ID}, context))
                        return;
                }
            } else {
                logDebug(L"file was changed by the request update it in DB");
                last = L"UPDATE Schedules SET Status = ?, FilePath = ? WHERE ID = ?";
                SQLite update;
                if (!update.RunQuery(last, {status, path, row.ID}, context))
                    return;
            }
            logDebug(L"StartRecordingIfAppropriate executed %ls", last.c_str());
            // The library hears the outcome, not the attempt: a start that
            // failed is shown failed at once, never "recording" a file that
            // is not there.
            Schedule loaded(row.ID);
            if (loaded.ID != 0)
                loaded.AddMedium(1);
            if (r == 0) {
                // row was read before the start and still has the old name. The satellite must
                // hear of the file that is really being written.
                row.FilePath = path;
                if (PVRVek* pvr = PVRVek::instance())
                    pvr->satellite().NotifyStartRecording(row);
            }
            logDebug(L"Done Notifying start recording");
        }
    } catch (const VekException& e) {
        logError(L"Error in StartRecordingIfAppropriate: %ls", e.getMessage());
    }
}

// A recording is over once its end plus the padding has passed: with a padding of 30, an end at
// 21:00:00 is stopped from 21:00:30 on. One call stops a single recording, the one that ended
// earliest.
void Schedules::StopCurrentRecordingIfOver()
{
    const int64_t cutoff = now() - GetPaddingTime();
    SQLite db;
    if (!db.RunQuery(L"SELECT User, ChannelMimetype, Channel, FilePath FROM Schedules WHERE "
                     L"Status = 'DVRSTATE_RECORDING' AND EndTime <= ? ORDER BY EndTime",
                     {FormatTime3(cutoff)}, L"StopCurrentRecordingsIfOver") ||
        db.GetRowCount() == 0)
        return;
    logDebug(L"StopCurrentRecordingIfOver stop recording");
    DVR::StopRecording(db.GetString(L"User"), db.GetString(L"ChannelMimetype"), db.GetString(L"Channel"),
                       db.GetString(L"FilePath"));
}

// Moves the row to start now with its full duration, so a programme of 3600 seconds retried at
// 20:10 ends at 21:10. The start then falls inside the window of StartRecordingIfAppropriate,
// which is run at once. The result is 0 whatever became of the start.
int Schedules::RetrySchedule(int id)
{
    Schedule schedule(id);
    schedule.Status = L"DVRSTATE_SCHEDULED";
    schedule.StartTime = now();
    schedule.EndTime = schedule.StartTime + schedule.Duration;
    // An ID of 0 means that no row was loaded, so there is nothing to write.
    if (schedule.ID != 0)
        schedule.Update();
    Held held(m_timerLock);
    StartRecordingIfAppropriate();
    return 0;
}

// Fills out with one entry per recording, each an array of name, medium id and channel name.
// Without recordings the array has length 0. The medium id is empty text when no PVRVek exists.
int Schedules::GetCurrentlyRecording(VARIANT& out)
{
    // Recordings whose end passed without a report are settled first.
    if (PVRVek* pvr = PVRVek::instance())
        pvr->schedules().PruneOrphanedRecordings();
    SQLite db;
    if (!db.RunQuery(L"SELECT ID, Name, ChannelName FROM Schedules WHERE Status = 'DVRSTATE_RECORDING'",
                     L"GetCurrentlyRecording"))
        return SQLite::kStatementFailed;
    struct Row {
        int id;
        std::wstring name, channel;
    };
    std::vector<Row> rows;
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow())
        rows.push_back({db.GetInt(L"ID"), db.GetString(L"Name"), db.GetString(L"ChannelName")});
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        HeldVariant entry;
        VUtil::CreateArray(entry.v, VT_VARIANT, 3);
        VUtil::PutElement_wstring(entry.v, 0, rows[i].name);
        VUtil::PutElement_wstring(entry.v, 1,
                                  PVRVek::instance() ? GetKivMediumIdFromScheduleId(rows[i].id) : std::wstring());
        VUtil::PutElement_wstring(entry.v, 2, rows[i].channel);
        VUtil::PutElement_VARIANT(out, static_cast<LONG>(i), entry.v);
    }
    return 0;
}

// Brings the manager up step by step and looks at m_running between the steps, so that a Shutdown
// in the middle ends it early with false. The media library must answer before anything else is
// done, since later steps exchange data with it.
bool Schedules::Initialize()
{
    // Whichever way it ends, a request waiting for the start goes on.
    struct Ended {
        Schedules& schedules;
        ~Ended() { schedules.endInitialization(); }
    } ended{*this};
    PVRVek* pvr = m_owner ? m_owner : PVRVek::instance();
    if (!pvr || !pvr->WaitForKivMedia()) {
        // A stop during the wait is no fault of the library's.
        if (pvr && pvr->isQuitting())
            logDebug(L"Schedules::Initialize : stopped while waiting for KivMedia");
        else
            logError(L"Schedules::Initialize : KivMedia is not ready !!!");
        return false;
    }
    {
        Held held(m_timerLock);
        SetRecordingTimerInLock();
        if (!m_running)
            return false;
        // The new thread first asks for m_timerLock, so it does nothing until this scope has
        // ended.
        m_timerThread = std::make_unique<PThread>(this, &Schedules::TimerThreadProc);
    }
    if (!m_running)
        return false;
    LoadFreeSpaceRequired();
    if (!m_running)
        return false;
    std::wstring tv, audio, video, audioFolder;
    GetRecordedTVFolder(tv);
    GetRecordedAudioFolder(audio);
    LoadRecordingDirectory(video, tv, L"Video Recording Directory");
    LoadRecordingDirectory(audioFolder, audio, L"Audio Recording Directory");
    {
        // The folders are loaded into locals first, so the lock is held only for the two
        // assignments and readers do not wait for the loading.
        std::lock_guard<std::mutex> lock(m_folderLock);
        m_videoRecordingDirectory = video;
        m_audioRecordingDirectory = audioFolder;
    }
    if (!m_running)
        return false;
    // An upgrade that had to ask the media library goes on now that the
    // satellite is connected and the library answers.
    pvr->database().ResumeUpgrade();
    // The resumed and outdated recordings are settled before the sync, so the library is compared
    // with a table that is already tidied.
    ResumeRecordings();
    RemoveOldSchedules();
    Schedule::Delete();
    if (!m_running)
        return false;
    SyncWithKivMedia();
    if (!m_running)
        return false;
    pvr->satellite().NotifyPVRRecordingChange();
    startMonitors();
    waitForFirstPasses();
    std::wstring mediaCenter;
    GetMediaCenterRecordPath(mediaCenter);
    if (!mediaCenter.empty())
        logInfo(L"Monitoring mediacenter recorded tv folder");
    if (!m_running)
        return false;
    // A padding already configured is kept; 30 is stored only where there is none.
    if (Config::GetString(L"RecordPadding").empty())
        Config::SetString(L"RecordPadding", L"30");
    // Set before ended releases the waiting requests on return, so a request that wakes up sees
    // the finished start.
    m_initialized = true;
    return true;
}

// Called by Initialize on its way out and by Shutdown, and may run more than once. The flag
// changes under the lock, so a waiter cannot miss it between its test and its sleep.
void Schedules::endInitialization()
{
    {
        std::lock_guard<std::mutex> lock(m_initLock);
        m_initEnded = true;
    }
    m_initChanged.notify_all();
}

// True only if the start ran to its end. A timeout, a failed start and a shutdown during the start
// all give false.
bool Schedules::waitForInitialization(int limitMs)
{
    std::unique_lock<std::mutex> lock(m_initLock);
    m_initChanged.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_initEnded; });
    return m_initialized.load();
}

// Ends the timer thread, the recordings and the monitors, in that order. A second call finds
// m_timerThread empty and skips the join and the stopping of recordings.
void Schedules::Shutdown()
{
    logDebug(L"Schedules::Shutdown");
    std::unique_ptr<PThread> thread;
    {
        // The initialisation creates the thread under this lock, after a
        // look at running: either it sees false or the thread is taken here.
        Held held(m_timerLock);
        m_running = false;
        thread = std::move(m_timerThread);
    }
    // Waiting requests are released before the join, which can take as long as a pass in progress.
    endInitialization();
    if (thread) {
        // The cancel wakes a thread that sleeps until its alarm. The join happens outside
        // m_timerLock, because a pass needs that lock to finish and would otherwise block for
        // good.
        m_timer.cancel();
        thread->join();
    }
    // After the join the timer thread can start nothing new behind the stop.
    if (thread)
        StopAllRecordings();
    m_timerEnabled = false;
    m_timer.setTimer(10, true);
    // The monitors end before the database closes behind them.
    stopMonitors();
}

std::wstring Schedules::videoRecordingDirectory()
{
    std::lock_guard<std::mutex> lock(m_folderLock);
    return m_videoRecordingDirectory;
}

std::wstring Schedules::audioRecordingDirectory()
{
    std::lock_guard<std::mutex> lock(m_folderLock);
    return m_audioRecordingDirectory;
}

// A kind other than "video" goes to the audio monitor here, whereas monitor() gives null for an
// unknown one. The callback runs before the lock is taken, so it can call monitor() without
// blocking.
void Schedules::retarget(const std::wstring& kind, const std::wstring& folder)
{
    if (m_retarget)
        m_retarget(kind, folder);
    std::lock_guard<std::mutex> lock(m_monitorLock);
    FileSystemMonitor* target = kind == L"video" ? m_videoMonitor.get() : m_audioMonitor.get();
    if (target)
        target->ChangeDirectory(kind);
}

void Schedules::startMonitors()
{
    std::lock_guard<std::mutex> lock(m_monitorLock);
    // Shutdown may have begun meanwhile: it stops what is started here.
    if (!m_running)
        return;
    m_videoMonitor = std::make_shared<FileSystemMonitor>(*this);
    m_audioMonitor = std::make_shared<FileSystemMonitor>(*this);
    m_videoMonitor->Start(L"video");
    m_audioMonitor->Start(L"audio");
}

// The pointers are moved out under the lock and the monitors end outside it, so monitor() and
// retarget() are not held up and a repeated call finds nothing. A monitor that someone still
// shares lives until that pointer goes too.
void Schedules::stopMonitors()
{
    std::shared_ptr<FileSystemMonitor> video, audio;
    {
        std::lock_guard<std::mutex> lock(m_monitorLock);
        video = std::move(m_videoMonitor);
        audio = std::move(m_audioMonitor);
    }
    // Both are told to stop before either is destroyed, so their endings can overlap.
    for (FileSystemMonitor* monitor : {video.get(), audio.get()}) {
        if (monitor)
            monitor->Stop();
    }
    // Destruction ends a pass in progress at its next step and waits for it.
}

// Hands out shared ownership, so the caller can go on using the monitor after stopMonitors has
// emptied the member.
std::shared_ptr<FileSystemMonitor> Schedules::monitor(const std::wstring& kind)
{
    std::lock_guard<std::mutex> lock(m_monitorLock);
    return kind == L"video" ? m_videoMonitor : kind == L"audio" ? m_audioMonitor : nullptr;
}

void Schedules::waitForFirstPasses()
{
    // The start counts as done once both folders were looked at, so that
    // what a pass closes or adopts is settled before the first request.
    for (const wchar_t* kind : {L"video", L"audio"}) {
        const std::shared_ptr<FileSystemMonitor> watched = monitor(kind);
        // Waits at most 60 seconds for each folder, two minutes in all. It ends sooner with the
        // first finished pass, a shutdown or a monitor that is not running.
        for (int waited = 0; watched && m_running && watched->running() && watched->passes() == 0 && waited < 60000;
             waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
