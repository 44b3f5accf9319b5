#pragma once
// Turns season passes into schedules. A pass on a channel with a TV guide
// takes the guide's airings of its programme in the coming seven days that
// its channel restriction and schedule mode allow; a pass on a channel
// without a guide takes a slot at its time of day on the allowed days. The
// checker's thread searches 10 s after the start and then once a day.
//
// One mutex serialises every search (the daily one, the first search of a
// new pass, the re-plans), so no thread begins a transaction inside
// another's. The checker also runs the detached follow-up work of the pass
// store and joins it on Stop, so none outlives the module.

#include "kiv/platform/OleAuto.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class Schedules;
class SQLite;

class SeasonPassChecker {
public:
    /// Result codes of a search of one pass.
    static constexpr int kConflicts = 101;
    static constexpr int kNoGuide = 102;
    /// The start wait and the sleep between searches.
    static constexpr int kStartDelayMs = 10000;
    static constexpr int kPeriodMs = 86400000;

    /// Waits up to ms for the stop flag; true when it is set. Tests drive it.
    using Wait = std::function<bool(int ms)>;

    SeasonPassChecker();
    ~SeasonPassChecker();
    SeasonPassChecker(const SeasonPassChecker&) = delete;
    SeasonPassChecker& operator=(const SeasonPassChecker&) = delete;

    /// Starts the thread: waits 10 s, waits for the media library, then
    /// searches every day.
    void Start(Schedules& schedules);
    /// Sets the stop flag, wakes every wait and joins the thread and the follow-up work.
    void Stop();

    /// Searches for all passes; throws VekException when the passes cannot be read.
    void CheckForNewEpisodes();
    /// Searches for one pass: 0, 101 (conflicts reported into conflicts) or
    /// 102; throws VekException when the pass cannot be read or is missing.
    int CheckForNewEpisodes(int passId, VARIANT* conflicts, bool insertOnConflict, bool topPriority,
                            bool skipOnConflict);

    /// Runs work on a thread of its own that Stop joins (nothing when stopping).
    void RunDetached(std::function<void()> work);
    /// How many works given to RunDetached have not finished yet.
    int RunningDetached();
    /// Waits ms on the stop flag (through the test's wait when set); true when stopping.
    bool WaitForStop(int ms);

    void setWait(Wait wait) { m_wait = std::move(wait); }
    /// The media-library wait of the thread (the module's by default).
    void setReadyCheck(std::function<bool()> ready) { m_ready = std::move(ready); }
    /// Daily searches run so far.
    int runs() const { return m_runs; }

    /// True when mode and pass start allow an airing at start (local time).
    static bool AccordingToMode(int mode, int64_t passStart, int64_t start, bool isNew);

private:
    void threadMain();
    bool stopWait(int ms);
    int64_t now() const;
    int AddProgramsForPass(SQLite& pass, const VARIANT& listing, VARIANT* conflicts, bool insertOnConflict,
                           bool topPriority, bool skipOnConflict);
    struct PassFacts;
    struct OnAir;
    int AddProgram(const PassFacts& pass, const std::wstring& channelName, const std::wstring& mimetype,
                   const std::wstring& channelId, const VARIANT& programme, VARIANT& conflict, bool insertOnConflict,
                   bool topPriority, bool skipOnConflict, std::map<int, int>& touched, std::list<OnAir>& onAir);
    bool ProgramExists(const std::wstring& title, const std::wstring& channelName, const std::wstring& start);
    int CheckNonGuidePass(SQLite& pass);
    int AddNonGuideProgram(SQLite& pass, int64_t slotStart);
    /// Hands the touched schedules of a pass to the media library in one batch.
    void reportSchedules(int passId, const std::wstring& user, const std::map<int, int>& touched);

    Schedules* m_schedules{nullptr};
    std::mutex m_searchLock;
    std::mutex m_stopLock;
    std::condition_variable m_stopped;
    bool m_stop{false};
    std::thread m_thread;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> m_workers;
    Wait m_wait;
    std::function<bool()> m_ready;
    int m_runs{0};
};
