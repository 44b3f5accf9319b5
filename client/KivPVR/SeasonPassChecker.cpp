/*
 * Finds airings for the stored season passes and writes them to the Schedules table, in periodic
 * runs on a thread of its own or for one pass on request. Passes of GuideType 1 are matched
 * against the TV guide, while the others get time slots computed for the next seven days. One lock
 * admits a single search at a time, and each pass is worked through in its own transaction.
 * Touched rows are reported to the library, and running airings handed to Schedules::Add, only
 * after the commit. All threads share one stop flag; once Stop has set it, no further thread is
 * started.
 */
#include "kiv/pvr/SeasonPassChecker.h"

#include "kiv/pvr/DVR.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/SQLiteTransaction.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/Schedules.h"
#include "kiv/pvr/SeasonPasses.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <chrono>
#include <ctime>
#include <cwctype>
#include <vector>

namespace {

// Cuts white space at both ends and keeps it inside. For blanks alone first runs up to last, which
// gives an empty string.
std::wstring trimmed(const std::wstring& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::iswspace(text[first]))
        ++first;
    while (last > first && std::iswspace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

/// A text element that may also be an empty VARIANT; any other type throws.
std::wstring textAt(const VARIANT& list, LONG index)
{
    HeldVariant element;
    VUtil::GetElement_VARIANT(list, index, element.v);
    if (element.v.vt == VT_EMPTY)
        return std::wstring();
    if (element.v.vt != VT_BSTR)
        throw VekInvalidParameterException(L"Element is not a string");
    // A null BSTR counts as an empty string, but a std::wstring must not be built from a null
    // pointer.
    return element.v.bstrVal ? element.v.bstrVal : L"";
}

// localtime_r fills the caller's own buffer, so searches and other threads do not overwrite each
// other's result. False means that the time could not be converted.
bool toLocal(int64_t seconds, std::tm& out)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

} // namespace

/// The columns of a pass row that a guide search needs.
struct SeasonPassChecker::PassFacts {
    int id{0};
    int keepUntil{0};
    std::wstring quality;
    std::wstring programName;
    // Trimmed when it is read, because it is compared with trimmed names from the guide.
    std::wstring channelName;
    bool restrict{false};
    int priority{0};
    std::wstring user;
    int mode{1};
    int64_t startDate{0};
};

/// An airing already on the air: recorded at once once the search's transaction ended.
struct SeasonPassChecker::OnAir {
    std::wstring channelMimetype, channelId, title, category, description, subtitle;
    // Start and duration are both in seconds.
    int64_t start{0};
    int duration{0};
};

SeasonPassChecker::SeasonPassChecker() = default;

// The threads use this object, so they have to be joined before its members go.
SeasonPassChecker::~SeasonPassChecker() { Stop(); }

// Starts the thread once; further calls start no second one, and after Stop none is started at
// all. Only a pointer to schedules is kept, so the manager has to live until Stop has returned.
void SeasonPassChecker::Start(Schedules& schedules)
{
    logDebug(L"SeasonPassChecker::Start");
    m_schedules = &schedules;
    std::lock_guard<std::mutex> lock(m_stopLock);
    if (m_stop || m_thread.joinable())
        return;
    m_thread = std::thread([this] { threadMain(); });
}

// May be called repeatedly. It must not be called from the checker's own thread or from detached
// work, since a thread cannot join itself.
void SeasonPassChecker::Stop()
{
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        if (!m_stop)
            logDebug(L"SeasonPassChecker::Stop");
        m_stop = true;
        // The workers are taken out under the lock and joined without it. The threads need the
        // same lock to read the stop flag and could not finish otherwise. RunDetached adds none
        // after m_stop is set.
        workers.swap(m_workers);
    }
    m_stopped.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    for (Worker& worker : workers) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
}

// Runs work on a thread of its own, which Stop waits for. Once a stop has begun the work is
// dropped without a word to the caller.
void SeasonPassChecker::RunDetached(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(m_stopLock);
    if (m_stop)
        return;
    // Finished work is joined here, so the list holds only what may still run.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        // done is set as the thread's last step, so this join returns almost at once although the
        // lock is held.
        if (it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    // Shared by the thread and its list entry, so the flag lives as long as either of them needs
    // it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back(Worker{std::thread([work = std::move(work), done] {
                                   // An exception that leaves a std::thread ends the whole
                                   // process, so the failures of the work are logged here.
                                   try {
                                       work();
                                   } catch (const VekException& e) {
                                       logError(L"SeasonPasses worker: %ls", e.getMessage());
                                   } catch (const std::exception& e) {
                                       logError(L"SeasonPasses worker: %s", e.what());
                                   }
                                   done->store(true);
                               }),
                               done});
}

// Finished threads may still sit in the list until the next RunDetached or Stop, so the flags are
// counted and not the entries.
int SeasonPassChecker::RunningDetached()
{
    std::lock_guard<std::mutex> lock(m_stopLock);
    int running = 0;
    for (const Worker& worker : m_workers)
        if (!worker.done->load())
            ++running;
    return running;
}

bool SeasonPassChecker::WaitForStop(int ms) { return stopWait(ms); }

// Sleeps up to ms and returns true when the caller should end. If m_wait is set, it does the
// waiting instead, and the stop flag is still looked at afterwards.
bool SeasonPassChecker::stopWait(int ms)
{
    if (m_wait) {
        if (m_wait(ms))
            return true;
        std::lock_guard<std::mutex> lock(m_stopLock);
        return m_stop;
    }
    std::unique_lock<std::mutex> lock(m_stopLock);
    // The predicate catches a stop that came before the wait began, and it sends a spurious
    // wake-up back to sleep.
    return m_stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
}

// Takes the manager's clock once Start has set it, so that the search and the recording timer go
// by the same time.
int64_t SeasonPassChecker::now() const
{
    return m_schedules ? m_schedules->now() : static_cast<int64_t>(std::time(nullptr));
}

// Waits out a start delay, asks once whether the library is ready and then searches in every
// period. If the ready check says no, the thread ends and does not ask again.
void SeasonPassChecker::threadMain()
{
    if (stopWait(kStartDelayMs))
        return;
    // The ready check says itself why the library is not there.
    if (m_ready && !m_ready())
        return;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_stopLock);
            if (m_stop)
                return;
        }
        logDebug(L"PassCheckerThread: Checking for new Passes");
        try {
            CheckForNewEpisodes();
        } catch (const VekException& e) {
            // A failed run is logged and also counted in m_runs; the next period tries again.
            logError(L"SeasonPassChecker::TimerThreadStart: Exception %ls", e.getMessage());
        }
        ++m_runs;
        if (stopWait(kPeriodMs))
            return;
    }
}

// Goes through all passes. A guide pass whose listing cannot be fetched is left out of this run,
// and the search goes on with the next one.
void SeasonPassChecker::CheckForNewEpisodes()
{
    std::lock_guard<std::mutex> search(m_searchLock);
    logDebug(L"SeasonPassChecker::CheckForNewEpisodes Start");
    SQLite passes;
    if (!passes.RunQuery(L"SELECT * FROM SeasonPasses", L"SeasonPassChecker::CheckForNewEpisodes"))
        throw VekException(L"SeasonPassChecker::CheckForNewEpisodes problem with sql");
    logDebug(L"SeasonPassChecker::CheckForNewEpisodes %d passes found", passes.GetRowCount());
    PVRVek* pvr = PVRVek::instance();
    for (int i = 0; i < passes.GetRowCount(); ++i, passes.NextRow()) {
        if (passes.GetInt(L"GuideType") == 1) {
            HeldVariant listing;
            // Nobody waits for an answer here, so conflicting airings are stored with the conflict
            // status instead of being handed back.
            if (pvr && pvr->satellite().GetTVGuideSchedule(passes.GetString(L"ProgramName"), listing.v))
                AddProgramsForPass(passes, listing.v, nullptr, true, false, false);
        } else {
            CheckNonGuidePass(passes);
        }
    }
}

// Searches for one pass on request and throws if the id does not name exactly one row. The
// conflict arguments matter only to guide passes. m_searchLock is not recursive, so neither
// overload may call the other.
int SeasonPassChecker::CheckForNewEpisodes(int passId, VARIANT* conflicts, bool insertOnConflict, bool topPriority,
                                           bool skipOnConflict)
{
    std::lock_guard<std::mutex> search(m_searchLock);
    logDebug(L"SeasonPassChecker::CheckForNewEpisodes Start");
    SQLite pass;
    if (!pass.RunQuery(L"SELECT * FROM SeasonPasses WHERE ID = ?", {passId}, L"SeasonPassChecker::CheckForNewEpisodes"))
        throw VekException(L"SeasonPassChecker::CheckForNewEpisodes problem with sql");
    if (pass.GetRowCount() != 1)
        throw VekException(L"SeasonPassChecker::CheckForNewEpisodes seasonpass not found");
    if (pass.GetInt(L"GuideType") != 1)
        return CheckNonGuidePass(pass);
    PVRVek* pvr = PVRVek::instance();
    HeldVariant listing;
    if (!pvr || !pvr->satellite().GetTVGuideSchedule(pass.GetString(L"ProgramName"), listing.v))
        return kNoGuide;
    return AddProgramsForPass(pass, listing.v, conflicts, insertOnConflict, topPriority, skipOnConflict);
}

// Walks the guide listing for the pass that row stands on. Returns 0, kConflicts when airings were
// handed back as conflicting, or kNoGuide when the walk failed and was rolled back. conflicts may
// be null; the conflicts are then only logged and counted.
int SeasonPassChecker::AddProgramsForPass(SQLite& row, const VARIANT& listing, VARIANT* conflicts,
                                          bool insertOnConflict, bool topPriority, bool skipOnConflict)
{
    PassFacts pass;
    pass.id = row.GetInt(L"ID");
    pass.keepUntil = row.GetInt(L"KeepUntil");
    pass.quality = row.GetString(L"Quality");
    pass.programName = row.GetString(L"ProgramName");
    pass.channelName = trimmed(row.GetString(L"ChannelName"));
    pass.restrict = row.GetInt(L"RestrictToOneChannel") == 1;
    pass.priority = row.GetInt(L"Priority");
    pass.user = row.GetString(L"User");
    pass.mode = row.GetInt(L"ScheduleMode");
    pass.startDate = row.GetColumnTime(L"StartDate");
    // A listing that is no array counts as empty and gives a result of 0. The walk below expects
    // two elements, the second being the list of channels.
    const LONG elements = (listing.vt & VT_ARRAY) ? VUtil::GetArrayLengthEmpty(listing) : 0;
    logDebug(L"SeasonPassChecker::AddProgramsForPass: %ls %d", pass.programName.c_str(), static_cast<int>(elements));

    // Schedule ID to kind of change. Kind 2 marks a row that this search inserted; the conflict
    // check gets the same map and may enter other rows.
    std::map<int, int> touched;
    std::list<OnAir> onAir;
    std::vector<HeldVariant*> found;
    int result = 0;
    try {
        SQLite db;
        // Rolled back when a failure leaves the walk, so that the shared
        // connection never keeps an open transaction.
        SQLiteTransaction transaction(db, L"AddProgramsForPass");
        if (elements == 2) {
            HeldVariant channels;
            VUtil::GetElement_VARIANT(listing, 1, channels.v);
            const LONG count = (channels.v.vt & VT_ARRAY) ? VUtil::GetArrayLength(channels.v) : 0;
            logDebug(L"SeasonPassChecker::AddProgramsForPass: Num of channels: %d", static_cast<int>(count));
            for (LONG c = 0; c < count; ++c) {
                // Caught per channel: a malformed entry costs the rest of its own channel, while
                // the rows already inserted and the other channels stay in the transaction.
                try {
                    HeldVariant channel, programmes;
                    VUtil::GetElement_VARIANT(channels.v, c, channel.v);
                    const std::wstring name = trimmed(textAt(channel.v, 0));
                    logDebug(L"SeasonPassChecker::AddProgramsForPass: channel name: %d %ls %ls", pass.restrict ? 1 : 0,
                             pass.channelName.c_str(), name.c_str());
                    // A pass tied to one channel compares the names without regard to letter case;
                    // other passes take every channel.
                    if (pass.restrict && !equalsNoCaseInLocale(pass.channelName, name))
                        continue;
                    logDebug(L"SeasonPassChecker::AddProgramsForChannel: Enter");
                    // In a channel entry the name is at 0, the programmes at 2, the mimetype at 3
                    // and the channel id at 7.
                    const std::wstring mimetype = textAt(channel.v, 3);
                    const std::wstring channelId = textAt(channel.v, 7);
                    VUtil::GetElement_VARIANT(channel.v, 2, programmes.v);
                    logDebug(L"SeasonPassChecker::AddProgramsForChannel: %ls", pass.channelName.c_str());
                    const LONG n = VUtil::GetArrayLength(programmes.v);
                    for (LONG p = 0; p < n; ++p) {
                        HeldVariant programme;
                        VUtil::GetElement_VARIANT(programmes.v, p, programme.v);
                        auto conflict = std::make_unique<HeldVariant>();
                        if (AddProgram(pass, name, mimetype, channelId, programme.v, conflict->v, insertOnConflict,
                                       topPriority, skipOnConflict, touched, onAir) == kConflicts)
                            found.push_back(conflict.release());
                    }
                } catch (const VekException& e) {
                    logError(L"SeasonPassChecker::AddProgramsForChannel: %ls", e.getMessage());
                }
            }
        }
        // Rows become lasting only here. An exception before this point takes the way through the
        // handler below.
        transaction.commit();
    } catch (const VekException& e) {
        // Rolled back: nothing of this search is reported or started.
        logError(L"SeasonPassChecker::AddProgramsForPass: %ls", e.getMessage());
        result = kNoGuide;
        touched.clear();
        onAir.clear();
    }

    // The library and the streaming service are asked once the rows are
    // committed: no request waits while the transaction holds the database.
    if (!touched.empty())
        reportSchedules(pass.id, pass.user, touched);
    // These airings have begun already and go through Add one by one. Without a PVRVek the
    // thumbnail, rating and tags stay empty and the airing is added all the same.
    for (const OnAir& airing : onAir) {
        std::wstring mime, path, thumbnail, rating, tags, mediaType;
        if (PVRVek* pvr = PVRVek::instance())
            pvr->satellite().GetMediumInfo(pass.user, airing.channelId, mime, path, thumbnail, rating, tags,
                                           mediaType);
        HeldVariant added;
        VUtil::CreateArray(added.v, VT_VARIANT, 1);
        if (m_schedules)
            m_schedules->Add(pass.user, pass.channelName, airing.channelMimetype, airing.channelId, thumbnail, rating,
                             tags, airing.start, airing.duration, airing.title, airing.category, airing.description,
                             pass.quality, L"Any", airing.subtitle, pass.keepUntil, 1, L"", 0, &added.v, false, 0);
    }

    // After a rollback result is not 0, so conflicts gathered before the failure are not reported.
    if (result == 0 && !found.empty()) {
        if (conflicts) {
            HeldVariant list;
            VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(found.size()));
            for (size_t i = 0; i < found.size(); ++i)
                VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), found[i]->v);
            // The caller's VARIANT may still hold a value, which is released first. The new value
            // is a pair of empty text and the list, whose items are the pairs built in AddProgram.
            VariantClear(conflicts);
            VUtil::CreateArray(*conflicts, VT_VARIANT, 2);
            VUtil::PutElement_wstring(*conflicts, 0, L"");
            VUtil::PutElement_VARIANT(*conflicts, 1, list.v);
        }
        logWarn(L"AddProgramsForPass: %d conflicts detected", static_cast<int>(found.size()));
        result = kConflicts;
    }
    // found owns the pointers that were released into it, so they end here.
    for (HeldVariant* v : found)
        delete v;
    return result;
}

// Checks one guide entry and stores it as a schedule row if it fits. The title, the time, the mode
// and the existing rows come first, because the conflict check behind them can change other
// schedules through touched. A result of 0 means either stored or passed over; kConflicts hands
// the airing back in conflict.
int SeasonPassChecker::AddProgram(const PassFacts& pass, const std::wstring& channelName,
                                  const std::wstring& mimetype, const std::wstring& channelId,
                                  const VARIANT& programme, VARIANT& conflict, bool insertOnConflict, bool topPriority,
                                  bool skipOnConflict, std::map<int, int>& touched, std::list<OnAir>& onAir)
{
    // Guide dates are local wall-clock values: the calendar fields of that
    // date decide the offset, not today's.
    const int64_t start = LocalWallClockToTime(VUtil::GetDateElement(programme, 5));
    // The entry holds the title at 0, the duration in seconds at 4, the start at 5, the category
    // at 6, the description at 7 and the subtitle at 10.
    const int duration = static_cast<int>(VUtil::GetElement_long(programme, 4));
    const std::wstring title = trimmed(textAt(programme, 0));
    const std::wstring category = textAt(programme, 6);
    const std::wstring description = textAt(programme, 7);
    const std::wstring subtitle = textAt(programme, 10);
    // Only the lowest bit counts: 5 reads as new, 4 does not. AccordingToMode uses it for mode 2
    // alone.
    const bool isNew = (VUtil::GetElement_long(programme, 14) & 1) != 0;

    logDebug(L"SeasonPassChecker::AddProgram: %ls", title.c_str());
    // After trimming, the title must equal the pass's name exactly, letter case included.
    if (title != pass.programName) {
        logDebug(L"SeasonPassChecker::AddProgram: Not the same program %ls %ls", title.c_str(),
                 pass.programName.c_str());
        return 0;
    }
    const int64_t end = start + duration;
    const std::wstring startText = FormatTime3(start);
    const std::wstring endText = FormatTime3(end);
    const int64_t current = now();
    // Compares the end and not the start, so a programme from 20:00 to 21:00 is still taken at
    // 20:30 and goes to the onAir list below.
    if (end < current)
        return 0;
    if (!AccordingToMode(pass.mode, pass.startDate, start, isNew))
        return 0;
    // The lookup does not ask for the status, so a row that is marked skipped or deleted also
    // keeps its airing from being added again by the next run.
    if (ProgramExists(title, channelName, startText))
        return 0;
    const bool sameChannel = channelName == pass.channelName;

    std::wstring status = L"DVRSTATE_SCHEDULED";
    if (m_schedules) {
        HeldVariant output;
        const int checked = m_schedules->CheckForScheduleConflicts(
            L"", L"", mimetype, start, duration, &output.v, 0, pass.priority, insertOnConflict, sameChannel,
            pass.channelName, topPriority, false, touched);
        // The new airing is described in seven elements and paired with the check's own output, so
        // the caller can show both sides of the conflict.
        if (checked == Schedules::kConflicts) {
            logDebug(L"Conflict found for %ls, %ls, %ls, %d", title.c_str(), mimetype.c_str(), startText.c_str(),
                     duration);
            HeldVariant candidate;
            VUtil::CreateArray(candidate.v, VT_VARIANT, 7);
            VUtil::PutElement_wstring(candidate.v, 0, pass.programName);
            VUtil::PutElement_wstring(candidate.v, 1, L"R0");
            VUtil::PutElement_wstring(candidate.v, 2, channelName);
            VUtil::PutElement_time(candidate.v, 3, start);
            VUtil::PutElement_time(candidate.v, 4, end);
            VUtil::PutElement_wstring(candidate.v, 5, subtitle);
            // Milliseconds here, unlike the seconds elsewhere: 1800 becomes 1800000.
            VUtil::PutElement_long(candidate.v, 6, duration * 1000);
            VariantClear(&conflict);
            VUtil::CreateArray(conflict, VT_VARIANT, 2);
            VUtil::PutElement_VARIANT(conflict, 0, candidate.v);
            VUtil::PutElement_VARIANT(conflict, 1, output.v);
            // With insertOnConflict the airing is still stored, under one of these two statuses.
            // Neither is DVRSTATE_SCHEDULED, so the recording timer does not start it.
            status = skipOnConflict ? L"DVRSTATE_SKIP" : L"DVRSTATE_CONFLICT";
            if (!insertOnConflict)
                return kConflicts;
        } else if (checked == Schedules::kSamePriorityStays) {
            // Stored as skipped instead of dropped, whatever insertOnConflict says. The next run
            // then finds the row through ProgramExists.
            status = L"DVRSTATE_SKIP";
        } else if (checked != 0) {
            // Any other non-zero result ends the work on this airing without a row.
            return checked;
        }
    }

    // A start that lies further back than the padding would miss the timer's start window, so a
    // running airing gets no row here. It is queued and handed to Schedules::Add after the commit.
    if (start < current) {
        onAir.push_back(OnAir{mimetype, channelId, title, category, description, subtitle, start, duration});
        return 0;
    }
    std::wstring file;
    try {
        file = DVR::ConstructUniqueFileName(mimetype, channelName, title, start, 0);
    } catch (const VekException& e) {
        logError(L"SeasonPassChecker::AddProgram: %ls", e.getMessage());
    }
    // No file name could be built, perhaps after the exception logged above. The walk over the
    // guide reacts only to kConflicts, so it passes on to the next entry.
    if (file.empty())
        return Schedules::kDuplicate;
    Schedule s;
    s.User = pass.user;
    s.ChannelName = channelName;
    s.ChannelMimetype = mimetype;
    s.Channel = channelId;
    s.StartTime = start;
    s.EndTime = end;
    s.Duration = duration;
    s.Name = title;
    s.Category = category;
    s.Description = description;
    s.Subtitle = subtitle;
    s.Quality = pass.quality;
    s.Tuner = L"Any";
    s.Status = status;
    // The pass's ID as text links the row to the pass it came from.
    s.Owner = std::to_wstring(pass.id);
    s.FilePath = file;
    s.Type = L"Automatic";
    s.KeepUntil = pass.keepUntil;
    if (!s.Insert())
        return 0;
    // The new ID is read back by file name and status. If that does not find exactly one row, the
    // schedule stays stored but is not reported to the library.
    SQLite added;
    if (added.RunQuery(L"SELECT ID FROM Schedules WHERE FilePath = ? AND Status = ?", {file, status},
                       L"SeasonPassChecker::AddProgram") &&
        added.GetRowCount() == 1)
        touched[added.GetInt(L"ID")] = 2;
    logDebug(L"SeasonPassChecker::AddProgram added %ls, %ls %ls", title.c_str(), channelName.c_str(),
             startText.c_str());
    return 0;
}

// Tells whether an airing fits the pass's mode; none before the pass's start date does. Times are
// compared as local hour and minute, without seconds, so 20:00 stays 20:00 across a clock change.
// For a pass begun on a Wednesday at 20:00, an airing on Friday at 20:00 fits modes 3 and 5 but
// not 4 or 6.
bool SeasonPassChecker::AccordingToMode(int mode, int64_t passStart, int64_t start, bool isNew)
{
    // A negative start date is treated as 0, which then shuts out no current airing.
    if (passStart < 0)
        passStart = 0;
    if (passStart > start)
        return false;
    std::tm orig{}, can{};
    if (!toLocal(passStart, orig))
        throw VekException(L"AccordingToMode: error in localtime_s");
    if (!toLocal(start, can))
        logError(L"Error in AccordingToMode - localtime_s");
    const bool sameTime = orig.tm_hour == can.tm_hour && orig.tm_min == can.tm_min;
    switch (mode) {
    case 2:
        return isNew;
    case 3:
        if (!sameTime)
            logDebug(L"AccordingToMode: not the same hour, orig: %d %d can: %d %d", orig.tm_hour, orig.tm_min,
                     can.tm_hour, can.tm_min);
        return sameTime;
    case 4:
        if (sameTime && orig.tm_wday == can.tm_wday)
            return true;
        logDebug(L"AccordingToMode: not the same day, hour and min, orig: %d %d %d can: %d %d %d", orig.tm_wday,
                 orig.tm_hour, orig.tm_min, can.tm_wday, can.tm_hour, can.tm_min);
        return false;
    case 5:
        if (sameTime && can.tm_wday >= 1 && can.tm_wday <= 5)
            return true;
        logDebug(L"AccordingToMode: not a weekday candidate: %d %d %d", can.tm_wday, can.tm_hour, can.tm_min);
        return false;
    case 6:
        // tm_wday counts from Sunday = 0, so 0 and 6 are the weekend and 1 to 5 in the case above
        // are Monday to Friday.
        if (sameTime && (can.tm_wday == 0 || can.tm_wday == 6))
            return true;
        logDebug(L"AccordingToMode: not a weekend candidate: %d %d %d", can.tm_wday, can.tm_hour, can.tm_min);
        return false;
    default:
        return true;
    }
}

// Looks for the same title, channel name and start. A failed query answers true, so that trouble
// with the database leaves an airing out and does not store it twice.
bool SeasonPassChecker::ProgramExists(const std::wstring& title, const std::wstring& channelName,
                                      const std::wstring& start)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT ID FROM Schedules WHERE Name = ? AND ChannelName = ? AND StartTime = ?",
                     {title, channelName, start}, L"SeasonPassChecker::ProgramExists"))
        return true;
    if (db.GetRowCount() == 0)
        return false;
    logDebug(L"ProgramExists: %ls, %ls, %ls", title.c_str(), channelName.c_str(), start.c_str());
    return true;
}

// Creates the slots of a pass that has no guide, from the later of now and its start date over
// seven days. The weekday comes from the day looked at, the time of day from the pass's start.
// Always returns 0; slots that are skipped or fail are not counted.
int SeasonPassChecker::CheckNonGuidePass(SQLite& pass)
{
    const int64_t startDate = pass.GetColumnTime(L"StartDate");
    std::tm orig{};
    if (!toLocal(startDate, orig))
        throw VekException(L"CheckNonGuidePass: error in localtime_s");
    const int mode = pass.GetInt(L"ScheduleMode");
    const int passId = pass.GetInt(L"ID");
    std::map<int, int> collected;
    {
        SQLite db;
        // A failure in the walk rolls back (the guard), never leaves it open.
        SQLiteTransaction transaction(db, L"CheckNonGuidePass");
        const int64_t current = now();
        for (int d = 0; d < 7; ++d) {
            // Seen on a Monday, a pass that starts on Wednesday gets the days from Wednesday to
            // the following Tuesday.
            const int64_t base = (current < startDate ? startDate : current) + static_cast<int64_t>(d) * 86400;
            std::tm day{};
            if (!toLocal(base, day))
                logError(L"Error in CheckNonGuidePass - localtime_s");
            bool take = false;
            // Without a guide there is no mark for new episodes, so modes 1 to 3 take each day
            // alike. An unknown mode takes none and is logged for each of the days.
            switch (mode) {
            case 1:
            case 2:
            case 3:
                take = true;
                break;
            case 4:
                take = day.tm_wday == orig.tm_wday;
                break;
            case 5:
                take = day.tm_wday >= 1 && day.tm_wday <= 5;
                break;
            case 6:
                take = day.tm_wday == 0 || day.tm_wday == 6;
                break;
            default:
                logError(L"CheckNonGuidePass: unsupported schedule mode %d", mode);
                break;
            }
            if (!take)
                continue;
            // Only the date of the day is kept: with a pass start of 20:15, a base of Tuesday
            // 09:40:12 becomes Tuesday 20:15:00.
            std::tm slot = day;
            slot.tm_hour = orig.tm_hour;
            slot.tm_min = orig.tm_min;
            slot.tm_sec = 0;
            // The zone's rules for that date decide daylight-saving time.
            slot.tm_isdst = -1;
            const int64_t slotStart = static_cast<int64_t>(std::mktime(&slot));
            // A slot may have begun less than five minutes ago: at 20:18 the 20:15 slot is still
            // taken (180 seconds), at 20:21 it is not (360 seconds).
            if (slotStart > current - 300) {
                const int id = AddNonGuideProgram(pass, slotStart);
                if (id > 0)
                    collected[id] = 2;
            }
        }
        transaction.commit();
    }
    // The rows are committed by now, so a failed report is only a warning and undoes nothing.
    try {
        reportSchedules(passId, pass.GetString(L"User"), collected);
    } catch (const VekException& e) {
        logWarn(L"CheckNonGuidePass error: %ls", e.getMessage());
    }
    return 0;
}

// Stores one slot as a scheduled row inside the caller's transaction and returns its ID. 0 stands
// for no new row to report: the slot exists already, no file name was found, or a database step
// failed.
int SeasonPassChecker::AddNonGuideProgram(SQLite& pass, int64_t slotStart)
{
    const int duration = pass.GetInt(L"Duration");
    const int id = pass.GetInt(L"ID");
    const std::wstring channelMedium = pass.GetString(L"ChannelMedium");
    const std::wstring programName = pass.GetString(L"ProgramName");
    const std::wstring channelName = pass.GetString(L"ChannelName");
    const std::wstring startText = FormatTime3(slotStart);
    SQLite db;
    // Narrower than ProgramExists: the duration must match as well, and only rows still scheduled
    // or recording count. A slot whose row is complete or deleted can therefore be stored again.
    if (!db.RunQuery(L"SELECT ID FROM Schedules WHERE Name = ? AND Channel = ? AND StartTime = ? AND Duration = ? "
                     L"AND (Status = 'DVRSTATE_SCHEDULED' OR Status = 'DVRSTATE_RECORDING')",
                     {programName, channelMedium, startText, duration}, L"SeasonPassChecker::AddNonGuideProgram"))
        return 0;
    if (db.GetRowCount() > 0) {
        logDebug(L"AddNonGuideProgram exists: %ls, %ls", programName.c_str(), startText.c_str());
        return 0;
    }
    const std::wstring mimetype = pass.GetString(L"ChannelMimetype");
    std::wstring file;
    try {
        file = DVR::ConstructUniqueFileName(mimetype, channelName, programName, slotStart, 0);
    } catch (const VekException& e) {
        logError(L"SeasonPassChecker::AddNonGuideProgram: %ls", e.getMessage());
    }
    if (file.empty())
        return 0;
    Schedule s;
    s.User = pass.GetString(L"User");
    s.ChannelName = channelName;
    s.ChannelMimetype = mimetype;
    s.Channel = channelMedium;
    s.StartTime = slotStart;
    s.EndTime = slotStart + duration;
    s.Duration = duration;
    s.Name = programName;
    s.Category = pass.GetString(L"Category");
    s.Quality = pass.GetString(L"Quality");
    s.Tuner = L"Any";
    s.Status = L"DVRSTATE_SCHEDULED";
    s.Owner = std::to_wstring(id);
    s.FilePath = file;
    s.Type = L"Automatic";
    s.KeepUntil = pass.GetInt(L"KeepUntil");
    if (!s.Insert())
        return 0;
    SQLite added;
    // The file name was made unique for this slot, so it identifies the new row; anything but one
    // hit is treated as not added.
    if (!added.RunQuery(L"SELECT ID FROM Schedules WHERE FilePath = ? AND Status = 'DVRSTATE_SCHEDULED'", {file},
                        L"SeasonPassChecker::AddProgram") ||
        added.GetRowCount() != 1)
        return 0;
    logDebug(L"AddNonGuideProgram added %ls", file.c_str());
    return added.GetInt(L"ID");
}

// Sends the touched rows to the library as one list after the caller's commit. Rows of kind 2 are
// new and take the thumbnail, rating and tags of the pass's own medium; others keep what they
// have.
void SeasonPassChecker::reportSchedules(int passId, const std::wstring& user, const std::map<int, int>& touched)
{
    std::wstring mime, path, thumbnail, rating, tags, mediaType;
    PVRVek* pvr = PVRVek::instance();
    if (!pvr)
        return;
    pvr->satellite().GetMediumInfo(user, SeasonPasses::GetMediumId(passId), mime, path, thumbnail, rating, tags,
                                   mediaType);
    // Stops before an empty list would be sent; CheckNonGuidePass calls this even when it added
    // nothing.
    if (touched.empty())
        return;
    HeldVariant entries;
    VUtil::CreateArray(entries.v, VT_VARIANT, static_cast<LONG>(touched.size()));
    LONG at = 0;
    for (const auto& [id, kind] : touched) {
        Schedule s(id);
        if (kind == 2) {
            s.ThumbnailId = thumbnail;
            s.Rating = rating;
            s.Tags = tags;
        }
        // An ID of 0 means that the row could not be loaded. Its place in the list stays unfilled,
        // and at moves on regardless, so the remaining entries keep their positions.
        if (s.ID != 0) {
            HeldVariant entry;
            s.AddMediumPrepare(entry.v);
            VUtil::PutElement_VARIANT(entries.v, at, entry.v);
        }
        ++at;
    }
    Schedule::AddMedia(entries.v, 1);
}
