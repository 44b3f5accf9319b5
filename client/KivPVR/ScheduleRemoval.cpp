// The schedule manager's work on schedules already stored: second chances
// for parked schedules, room for an insisted one, the checks made before a
// start (busy channel type, length with padding), and removal and cancelling.

#include "kiv/pvr/Schedules.h"

#include "kiv/pvr/DVR.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/ScheduleValues.h"
#include "kiv/pvr/TimeFormats.h"
#include "ScheduleOverlap.h"

#include "kiv/foundation/CBBLog.h"

#include <vector>

namespace {

/// The channel name of the season pass that owns q (empty when none).
std::wstring passChannelName(const std::wstring& owner)
{
    // A failed query and a pass that is gone give the same empty name as a missing owner. In
    // UpdateConflicts such a name matches only a schedule whose own channel name is empty.
    SQLite db;
    if (owner.empty() || !db.RunQuery(L"SELECT ChannelName FROM SeasonPasses WHERE ID = ?", {pvrWtoi(owner)},
                                      L"UpdateConflicts") ||
        db.GetRowCount() == 0)
        return std::wstring();
    return db.GetString(L"ChannelName");
}

/// The rows of one query; false when it failed.
bool loadRows(std::vector<Schedule>& rows, SQLite& db)
{
    // Walks db forward from its current row, so it has to run right after the query, before
    // anything else moves db.
    rows.clear();
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
        Schedule q;
        q.ReadRow(db);
        rows.push_back(q);
    }
    return true;
}

// RemoveSchedule asks this only after a file delete failed: for these statuses the removal goes
// on, for another one, such as DVRSTATE_COMPLETE, it ends with kFileNotDeleted.
bool ownRecordingStatus(const std::wstring& status)
{
    // Failed or never made: no file is expected on disk.
    for (const wchar_t* s : {L"DVRSTATE_DISK_FULL", L"DVRSTATE_ERROR", L"DVRSTATE_TUNER_BUSY", L"DVRSTATE_MCE_RUNNING",
                             L"DVRSTATE_COULD_NOT_CONNECT", L"DVRSTATE_RETRY", L"DVRSTATE_MISSED"}) {
        if (status == s)
            return true;
    }
    return false;
}

} // namespace

// Adds up the tuners of every reported type of the same kind: with video/x-tv-atsc at 2 and
// video/x-tv-dvbt at 1, either name answers 3. -1 means that no reported type matched, which is
// not the same as a reported 0.
int Schedules::GetTunerCount(const std::wstring& channelMimetype)
{
    // Bus threads ask at once: the table and its refresh time change together.
    std::lock_guard<std::mutex> lock(m_tunerLock);
    const int64_t current = now();
    if (current - m_tunerRefresh > 30) {
        GetNumberOfTuners(m_tunerCounts);
        // Set even when the table came back empty, so a service without tuners is asked again only
        // when now() has moved on by more than 30, not on every call.
        m_tunerRefresh = current;
        if (m_tunerCounts.empty())
            logWarn(L"GetTunerCount: the streaming service reported no tuners");
    }
    // A DVB-T channel records on the digital tuners, whichever of the two
    // names either side gives them.
    const std::wstring kind = TunerKind(channelMimetype);
    int count = -1;
    for (const auto& [type, tuners] : m_tunerCounts) {
        if (TunerKind(type) == kind)
            count = (count < 0 ? 0 : count) + tuners;
    }
    return count;
}

// For a TV type the 0 or -1 of GetTunerCount passes straight through, so a caller has to check
// that it has any rows at all before comparing their number with this limit.
int Schedules::GetMaxRecordings(const std::wstring& channelMimetype)
{
    if (channelMimetype == kInputDevice)
        return 1;
    // Every TV type is bounded by its tuners (the digital one too), not only
    // the analog one.
    if (channelMimetype.compare(0, 10, L"video/x-tv") == 0)
        return GetTunerCount(channelMimetype);
    return 300;
}

// The candidates are read in full before any row changes, highest ID first. A revived one is
// stored as scheduled at once, so the overlap query of the next candidate already sees it as a
// rival. excludeId only drops a row from the candidates; the row can still block others.
void Schedules::UpdateConflicts(int excludeId)
{
    logDebug(L"Update Conflicts %d", excludeId);
    SQLite parked;
    if (!parked.RunQuery(std::wstring(L"SELECT * FROM Schedules WHERE Status IN ") + kParked +
                             L" AND ID <> ? ORDER BY ID DESC",
                         {excludeId}, L"UpdateConflicts"))
        return;
    std::vector<Schedule> candidates;
    loadRows(candidates, parked);
    bool freed = false;
    for (const Schedule& r : candidates) {
        if (!TakesPartInConflicts(r.ChannelMimetype))
            continue;
        const int priority = priorityOf(r.Owner);
        const int owner = pvrWtoi(r.Owner);
        std::vector<Schedule> rows;
        // Passing the owner brings in the pass's other airings whatever their status, so that the
        // parked ones among them can be weighed below. r.ID is left out, or the candidate would
        // meet itself.
        if (!LoadOverlapping(rows, r.ChannelMimetype, r.Channel, r.StartTime, r.StartTime + r.Duration, r.ID, kActive,
                             owner > 0 ? owner : 0))
            continue;
        bool blocked = false;
        if (!rows.empty()) {
            // Reached only when something overlaps: a candidate with a free span is revived
            // without asking for tuners. With no known tuner it stays parked for a later call.
            // Capture devices have no entry to ask for, being one tuner per channel.
            if (r.ChannelMimetype != kInputDevice && GetTunerCount(r.ChannelMimetype) <= 0)
                continue;
            for (const int64_t t : SamplePoints(r.StartTime, r.Duration, rows)) {
                for (const Schedule& q : rows) {
                    if (!CountsAt(q, t))
                        continue;
                    const int p = priorityOf(q.Owner);
                    // The smaller priority number wins: against a candidate of priority 3, a row
                    // of 2 blocks and a row of 5 does not. A row without an owner blocks in any
                    // case. On a tie a scheduled row blocks, and so does a parked airing on its
                    // pass's own channel. Parked rows can only come from the candidate's own pass,
                    // as kActive does not list them.
                    if (q.Owner.empty() || p < priority || (p == priority && q.Status == L"DVRSTATE_SCHEDULED") ||
                        (p == priority && (q.Status == L"DVRSTATE_SKIP" || q.Status == L"DVRSTATE_CONFLICT") &&
                         passChannelName(q.Owner) == q.ChannelName))
                        blocked = true;
                    if (blocked)
                        break;
                }
                if (blocked)
                    break;
            }
        }
        if (blocked)
            continue;
        Schedule::Update(r.ID, L"Status", L"DVRSTATE_SCHEDULED");
        // Read back after the update, so that the medium sent carries the new status; ID 0 means
        // that the row is no longer there.
        Schedule loaded(r.ID);
        if (loaded.ID != 0)
            loaded.AddMedium(1);
        freed = true;
    }
    // One rearm after the loop serves all revived rows, and none is made when nothing changed.
    if (freed)
        RearmRecordingTimer();
}

// Priorities play no part here, unlike in UpdateConflicts: an overlapping row gives way whichever
// pass it belongs to. Owner 0 keeps the query to active rows, so the parked airings of wanted's
// own pass are not touched.
void Schedules::SkipConflictingSchedules(int scheduleId)
{
    const Schedule wanted(scheduleId);
    if (wanted.ID == 0 || !TakesPartInConflicts(wanted.ChannelMimetype))
        return;
    std::vector<Schedule> rows;
    if (!LoadOverlapping(rows, wanted.ChannelMimetype, wanted.Channel, wanted.StartTime,
                         wanted.StartTime + wanted.Duration, wanted.ID, kActive, 0))
        return;
    if (rows.empty()) {
        Schedule::Update(wanted.ID, L"Status", L"DVRSTATE_SCHEDULED");
        Schedule loaded(wanted.ID);
        loaded.AddMedium(1);
        return;
    }
    if (wanted.ChannelMimetype != kInputDevice && GetTunerCount(wanted.ChannelMimetype) <= 0)
        return;
    for (const int64_t t : SamplePoints(wanted.StartTime, wanted.Duration, rows)) {
        for (Schedule& q : rows) {
            // A row that runs across several sample points comes up at each of them. The status
            // set in memory makes later visits pass it by, so it is updated and announced once.
            if (!CountsAt(q, t) || q.Status == L"DVRSTATE_SKIP")
                continue;
            q.Status = L"DVRSTATE_SKIP";
            Schedule::Update(q.ID, L"Status", q.Status);
            Schedule loaded(q.ID);
            if (loaded.ID != 0)
                loaded.AddMedium(1);
        }
    }
    RearmRecordingTimer();
}

// Stops recording only when candidate is due and recording has not passed its end. With now() at
// 1000, a candidate starting at 1000 stops a recording that ends at 1000 or later; a candidate
// starting at 1001 stops nothing.
bool Schedules::StopCurrentRecordingIfAppropriate(const Schedule& candidate, const Schedule& recording)
{
    const int64_t current = now();
    if (current < candidate.StartTime)
        return false;
    if (recording.EndTime >= current) {
        logDebug(L"StopCurrentRecordingIfAppropriate stop recording");
        DVR::StopRecording(recording.User, recording.ChannelMimetype, recording.Channel, recording.FilePath);
        return true;
    }
    return false;
}

// The answer stays true even when the loop has just stopped a recording: it tells what was found,
// not what is left.
bool Schedules::ChannelBusy(const Schedule& row)
{
    bool busy = false;
    if (TakesPartInConflicts(row.ChannelMimetype)) {
        SQLite db;
        // A capture device is busy only with its own recordings.
        const bool device = row.ChannelMimetype == kInputDevice;
        const auto [type, twin] = TunerKindNames(row.ChannelMimetype);
        const bool ran =
            device ? db.RunQuery(L"SELECT * FROM Schedules WHERE Status = 'DVRSTATE_RECORDING' AND ChannelMimetype = ? "
                                 L"AND Channel = ?",
                                 {row.ChannelMimetype, row.Channel}, L"CalculateAppropriateDuration")
                   : db.RunQuery(L"SELECT * FROM Schedules WHERE Status = 'DVRSTATE_RECORDING' AND "
                                 L"ChannelMimetype IN (?, ?)",
                                 {type, twin}, L"CalculateAppropriateDuration");
        // The test for more than 0 rows is needed because the limit can be 0 or -1. Without it an
        // idle tuner would count as busy and front() would read an empty list.
        if (ran && db.GetRowCount() > 0 && db.GetRowCount() >= GetMaxRecordings(row.ChannelMimetype)) {
            std::vector<Schedule> recordings;
            loadRows(recordings, db);
            logDebug(L"ChannelBusy recording %ls", recordings.front().Name.c_str());
            busy = true;
            for (const Schedule& recording : recordings) {
                // The first stop ends the loop, so at most one recording gives way per call.
                if (StopCurrentRecordingIfAppropriate(row, recording))
                    break;
            }
        }
    }
    logDebug(L"Channel Busy %d", busy ? 1 : 0);
    return busy;
}

// Counts from now: the wait until the start and the padding after the end are added to duration. A
// duration of 1800 that starts in 120 with a padding of 60 gives 1980, or 1920 when the padding
// has to be given up. A start already past adds no prefix, and a duration of 0 stays 0.
int Schedules::CalculateAppropriateDuration(int duration, const std::wstring& channelMimetype,
                                            const std::wstring& channel, int64_t startTime, int64_t endTime,
                                            int excludeId)
{
    if (duration == 0)
        return 0;
    bool suffixAllowed = true;
    const int pad = GetPaddingTime();
    if (TakesPartInConflicts(channelMimetype)) {
        logDebug(L"End %ls", FormatTime3(endTime).c_str());
        SQLite db;
        const bool device = channelMimetype == kInputDevice;
        // With an end of 5000 and a padding of 60, starts from 4940 to 5060 count, both limits
        // included.
        const std::wstring low = FormatTime3(endTime - pad), high = FormatTime3(endTime + pad);
        const auto [type, twin] = TunerKindNames(channelMimetype);
        // A programme shorter than the padding starts near its own end: it
        // is no next recording that its padding would take the tuner from.
        const bool ran =
            device ? db.RunQuery(L"SELECT Name FROM Schedules WHERE Status = 'DVRSTATE_SCHEDULED' AND ChannelMimetype = ? "
                                 L"AND Channel = ? AND StartTime >= ? AND StartTime <= ? AND ID <> ?",
                                 {channelMimetype, channel, low, high, excludeId}, L"CalculateAppropriateDuration")
                   : db.RunQuery(L"SELECT Name FROM Schedules WHERE Status = 'DVRSTATE_SCHEDULED' AND "
                                 L"ChannelMimetype IN (?, ?) AND StartTime >= ? AND StartTime <= ? AND ID <> ?",
                                 {type, twin, low, high, excludeId}, L"CalculateAppropriateDuration");
        // The padding is dropped only when the starts around the end need as many tuners as there
        // are: with two tuners and one such start it stays. The first half of the test keeps a
        // limit of 0 or -1 from dropping it when nothing follows.
        if (ran && db.GetRowCount() > 0 && db.GetRowCount() >= GetMaxRecordings(channelMimetype)) {
            logDebug(L"CalculateAppropriateDuration need to end in time for %ls", db.GetString(L"Name").c_str());
            suffixAllowed = false;
        }
    }
    const int64_t wait = startTime - now();
    const int prefix = wait > 0 ? static_cast<int>(wait) : 0;
    const int suffix = suffixAllowed ? pad : 0;
    const int result = duration + prefix + suffix;
    logDebug(L"CalculateAppropriateDuration prefix %d, StartTime %ls, suffix %d, origDur %d, newDur %d", prefix,
             FormatTime3(startTime).c_str(), suffix, duration, result);
    return result;
}

int Schedules::CalculateAppropriateDuration(const Schedule& row)
{
    // The row's own ID is excluded, so a schedule still waiting is not taken for its own
    // successor.
    return CalculateAppropriateDuration(row.Duration, row.ChannelMimetype, row.Channel, row.StartTime, row.EndTime,
                                        row.ID);
}

// The stored status picks one of three paths: a recording is stopped and closed as partial, a
// waiting schedule is deleted or marked deleted, and a finished or failed one loses its file. Only
// the third looks at keepFile. An unknown id returns 0, just like a success.
int Schedules::RemoveSchedule(int scheduleId, bool tellLibrary, bool keepFile)
{
    Schedule schedule(scheduleId);
    if (schedule.ID == 0)
        return 0;
    CVekAtl* satellite = PVRVek::instance() ? &PVRVek::instance()->satellite() : nullptr;
    // A reference, not a copy: once schedule.Status is assigned below, status reads the new value.
    // That is why waiting is worked out beforehand.
    const std::wstring& status = schedule.Status;
    const bool waiting =
        status == L"DVRSTATE_SCHEDULED" || status == L"DVRSTATE_SKIP" || status == L"DVRSTATE_CONFLICT";
    if (status == L"DVRSTATE_RECORDING" || waiting) {
        if (status == L"DVRSTATE_RECORDING") {
            DVR::StopRecording(schedule.User, schedule.ChannelMimetype, schedule.Channel, schedule.FilePath);
            schedule.Status = L"DVRSTATE_COMPLETE_PARTIAL";
            if (satellite)
                satellite->NotifyStopRecording(schedule);
            // It ended now: a partial recording whose end is still ahead is
            // one that a stop of the module cut short, resumed at the next
            // start; a removed one is not.
            if (!Schedule::Update(schedule.ID, L"EndTime", FormatTime3(now())))
                return SQLite::kStatementFailed;
        } else if (schedule.Owner.empty()) {
            Schedule::Delete(schedule.ID);
            // Has to follow the delete: while the row was still stored as scheduled, the overlap
            // query would find it and keep its rivals parked.
            UpdateConflicts(0);
            return 0;
        } else {
            schedule.Status = L"DVRSTATE_DELETED";
            if (tellLibrary && satellite)
                satellite->DeleteMedia(schedule.ID, false, true);
        }
        if (!Schedule::Update(schedule.ID, L"Status", schedule.Status))
            return SQLite::kStatementFailed;
        UpdateConflicts(0);
        return 0;
    }
    // The file, the thumbnail and the row stay as they are on this path; the satellite is merely
    // notified.
    if (keepFile) {
        if (satellite)
            satellite->NotifyStopRecording(schedule);
        return 0;
    }
    logDebug(L"Attempting to remove %ls, %d", schedule.Name.c_str(), schedule.ID);
    // The stored path is checked again (inside a recording folder, no link)
    // right before the delete; a refusal is logged there.
    if (!DVR::DeleteRecordingFile(schedule.FilePath) && !ownRecordingStatus(status)) {
        // Leaving here, before the thumbnail and the library entry are touched, keeps the
        // recording listed, so the removal can be tried again.
        logError(L"Failed to remove %ls, %d", schedule.Name.c_str(), schedule.ID);
        return kFileNotDeleted;
    }
    if (GetThumbnailEntry(schedule.ID))
        DVR::DeleteThumbnail(schedule.FilePath + L".jpg");
    if (tellLibrary && satellite)
        satellite->DeleteMedia(schedule.ID, false, true);
    if (!Schedule::Update(schedule.ID, L"Status", status))
        return SQLite::kStatementFailed;
    logDebug(L"Removed %ls, %d", schedule.Name.c_str(), schedule.ID);
    return 0;
}

int Schedules::CancelSchedule(int scheduleId)
{
    Schedule schedule(scheduleId);
    if (schedule.ID == 0)
        return 0;
    CVekAtl* satellite = PVRVek::instance() ? &PVRVek::instance()->satellite() : nullptr;
    if (schedule.Status == L"DVRSTATE_RECORDING") {
        DVR::StopRecording(schedule.User, schedule.ChannelMimetype, schedule.Channel, schedule.FilePath);
        schedule.Status = L"DVRSTATE_COMPLETE_PARTIAL";
        if (satellite)
            satellite->NotifyStopRecording(schedule);
        // The new end and the new status go into the table with one Update of the whole row, where
        // RemoveSchedule writes them in two statements.
        schedule.EndTime = now();
        if (!schedule.Update())
            return SQLite::kStatementFailed;
        UpdateConflicts(0);
        return 0;
    }
    if (schedule.Status == L"DVRSTATE_SCHEDULED" || schedule.Status == L"DVRSTATE_SKIP" ||
        schedule.Status == L"DVRSTATE_CONFLICT") {
        // It never started, so there is no recording to keep: the schedule
        // goes with its library entry instead of becoming a "partial"
        // recording without a file. A pass's schedule stays as deleted, so
        // that the pass does not schedule the airing again.
        if (satellite)
            satellite->DeleteMedia(schedule.ID, false, true);
        if (schedule.Owner.empty()) {
            if (!Schedule::Delete(schedule.ID))
                return SQLite::kStatementFailed;
        } else if (!Schedule::Update(schedule.ID, L"Status", L"DVRSTATE_DELETED")) {
            return SQLite::kStatementFailed;
        }
        UpdateConflicts(0);
        return 0;
    }
    // The status reported is the status stored: the timer must not record
    // a cancelled schedule after all.
    schedule.Status = L"DVRSTATE_COMPLETE_PARTIAL";
    if (satellite)
        satellite->NotifyStopRecording(schedule);
    // No UpdateConflicts follows: a status that gets this far was neither scheduled nor recording,
    // so the row was not among the kActive ones and frees no tuner.
    if (!Schedule::Update(schedule.ID, L"Status", schedule.Status))
        return SQLite::kStatementFailed;
    schedule.AddMedium(1);
    return 0;
}
