// The schedule manager's side of a recording's life: the streaming
// service's start, finish and failure reports, the bookkeeping at start-up,
// while running and at shutdown, and the small look-ups by medium id.

#include "kiv/pvr/Schedules.h"

#include "kiv/pvr/DVR.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/ScheduleValues.h"
#include "kiv/pvr/SeasonPasses.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <vector>

namespace {

/// The size of a recording file for its library entry (0 when unreadable).
int64_t fileSizeOf(const std::wstring& path)
{
    return static_cast<int64_t>(CFileTools(CStdStr<wchar_t>(path.c_str())).getFileSize());
}

bool isTunerState(const std::wstring& status)
{
    return status == L"DVRSTATE_COULD_NOT_CONNECT" || status == L"DVRSTATE_TUNER_BUSY" ||
           status == L"DVRSTATE_MCE_RUNNING";
}

std::vector<Schedule> rowsOf(SQLite& db)
{
    std::vector<Schedule> rows;
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
        Schedule s;
        s.ReadRow(db);
        rows.push_back(s);
    }
    return rows;
}

/// The row of a schedule's medium id: season passes' ids name no file (0).
int scheduleIdOf(const std::wstring& mediumId)
{
    return PVRVek::instance() ? GetScheduleIdFromKivMediumId(mediumId) : 0;
}

} // namespace

std::wstring Schedules::CompletionStatus(int durationSec, int planned, const std::wstring& status)
{
    if (durationSec < 20 && !isTunerState(status))
        return L"DVRSTATE_ERROR";
    if (durationSec < planned - planned / 10 && planned - durationSec > 20)
        return L"DVRSTATE_COMPLETE_PARTIAL";
    return L"DVRSTATE_COMPLETE";
}

void Schedules::NotifyRecordStarted(const std::wstring& filePath)
{
    Schedule schedule(filePath, L"DVRSTATE_RECORDING");
    if (schedule.ID == 0) {
        logError(L"NotifyRecordStarted; not found %ls", filePath.c_str());
        return;
    }
    schedule.AddMedium(1);
    if (schedule.ChannelMimetype.compare(0, 5, L"video") != 0)
        return;
    // The first frames are written by now: a thumbnail of them makes sense.
    m_sleep(10000);
    const Schedule again(filePath, L"DVRSTATE_RECORDING");
    if (again.ID != 0)
        CreateThumbnail(filePath);
}

void Schedules::NotifyRecordComplete(int durationSec, const std::wstring& filePath)
{
    Schedule schedule(filePath, L"DVRSTATE_COMPLETE");
    if (schedule.ID == 0) {
        logDebug(L"NotifyRecordComplete; not found %ls", filePath.c_str());
        return;
    }
    logDebug(L"Recording %d complete duration: %d s)", schedule.ID, durationSec);
    if (DVR::TakeRefusedStart(filePath)) {
        // The stream that played the message of a tuner in use ended: the
        // schedule keeps the failure its start was given.
        logDebug(L"NotifyRecordComplete: %ls was refused at its start and stays %ls", filePath.c_str(),
                 schedule.Status.c_str());
        return;
    }
    PVRVek* owner = m_owner ? m_owner : PVRVek::instance();
    if ((owner && owner->isQuitting()) || !m_running) {
        // The system stops: the module's stop closes the recording and its
        // next start records the rest; closing it here would end it now.
        logDebug(L"NotifyRecordComplete: %ls ends with the module, kept to be resumed", filePath.c_str());
        return;
    }
    const std::wstring status = CompletionStatus(durationSec, schedule.Duration, schedule.Status);
    if (status == L"DVRSTATE_ERROR")
        logDebug(L"NotifyRecordComplete duration < 20s (%d) episode url: %ls", durationSec,
                 schedule.EpisodeUrl.c_str());
    else if (status == L"DVRSTATE_COMPLETE_PARTIAL")
        logDebug(L"Recording Incomplete %d (%d)", durationSec, schedule.Duration);
    schedule.EndTime = now();
    schedule.Duration = durationSec;
    schedule.Status = status;
    schedule.Update();
    logDebug(L"Recording complete %ls", schedule.FilePath.c_str());
    if (PVRVek* pvr = PVRVek::instance())
        pvr->satellite().NotifyStopRecording(schedule);
    // The stored path is checked again (inside a recording folder, no link)
    // right before the header is rewritten; a refusal is logged there.
    schedule.SetFileMetadata();
    if (DVR::IsInsideRecordingFolder(schedule.FilePath))
        schedule.FileSize = fileSizeOf(schedule.FilePath);
    if (schedule.ChannelMimetype.compare(0, 5, L"video") == 0 && !GetThumbnailEntry(schedule.ID))
        CreateThumbnail(schedule.FilePath);
    schedule.AddMedium(1);
}

void Schedules::NotifyRecordFailedAsync(const std::wstring& filePath)
{
    SQLite db;
    if (!db.RunQuery(L"UPDATE Schedules SET Status = 'DVRSTATE_ERROR' WHERE Status = 'DVRSTATE_RECORDING' AND "
                     L"FilePath = ?",
                     {filePath}, L"NotifyRecordFailedAsync"))
        return;
    if (PVRVek* pvr = PVRVek::instance())
        pvr->satellite().NotifyPVRRecordingChange();
    Schedule schedule(filePath, L"DVRSTATE_ERROR");
    if (schedule.ID != 0)
        schedule.AddMedium(1);
    else
        logDebug(L"NotifyRecordFailedAsync; not found %ls", filePath.c_str());
}

void Schedules::NotifyThumbnailNeeded(const std::wstring& filePath)
{
    logDebug(L"Got NotifyThumbnailNeeded for %ls", filePath.c_str());
    SQLite db;
    if (!db.RunQuery(L"SELECT ID FROM Schedules WHERE FilePath = ?", {filePath}, L"NotifyThumbnailNeeded"))
        return;
    // The streamer asks every satellite: a video that is no recording of
    // ours is the library's, not a fault.
    if (db.GetRowCount() > 0)
        CreateThumbnail(filePath);
    else
        logDebug(L"NotifyThumbnailNeeded: %ls is not a recording", filePath.c_str());
}

void Schedules::StopAllRecordings()
{
    SQLite db;
    if (!db.RunQuery(L"SELECT * FROM Schedules WHERE Status = 'DVRSTATE_RECORDING'", L"StopAllRecordings"))
        return;
    logDebug(L"StopAllRecordings %d to stop", db.GetRowCount());
    const int64_t current = now();
    for (Schedule& row : rowsOf(db)) {
        const int elapsed = static_cast<int>(current - row.StartTime);
        if (elapsed < 0) {
            logDebug(L"StopAllRecordings: duration was negative");
            continue;
        }
        if (row.EpisodeUrl.empty()) {
            row.Status = L"DVRSTATE_COMPLETE_PARTIAL";
            row.Duration = elapsed;
        } else {
            row.Status = L"DVRSTATE_RETRY";
        }
        row.Update();
    }
}

void Schedules::ResumeRecordings()
{
    const int64_t began = now();
    const std::wstring nowText = FormatTime3(began);
    // Schedules that were to be recorded are taken up again, and so is a
    // recording that the last stop of the module cut short (partial with its
    // end still ahead: every other end of a recording sets its end to then);
    // finished, failed, skipped and removed rows keep what they are.
    const std::wstring statement =
        L"SELECT * FROM Schedules WHERE EndTime > ? AND StartTime < ? AND Status IN ('DVRSTATE_RECORDING', "
        L"'DVRSTATE_SCHEDULED', 'DVRSTATE_RETRY', 'DVRSTATE_COMPLETE_PARTIAL')";
    SQLite db;
    if (!db.RunQuery(statement, {nowText, nowText}, L"ResumeRecordings"))
        return;
    logDebug(L"ResumeRecordings query: %ls", statement.c_str());
    logDebug(L"Resume recording %d to resume", db.GetRowCount());
    for (const Schedule& read : rowsOf(db)) {
        CancelSchedule(read.ID);
        // The row as the stop left it: its status and end stay. A schedule
        // that never started is gone with the stop; the new one below
        // records its time.
        Schedule row(read.ID);
        const bool kept = row.ID != 0;
        if (!kept)
            row = read;
        const int64_t current = now();
        const int remaining = static_cast<int>(read.EndTime - current);
        logDebug(L"[Resume recording] duration: %d", remaining);
        logDebug(L"Resume recording %ls (R%d)", row.Name.c_str(), row.ID);
        if (kept && !row.EpisodeUrl.empty()) {
            logDebug(L"[Resume recording] retry possible for: %d", row.ID);
            row.Status = L"DVRSTATE_RETRY";
            row.AddMedium(0);
        }
        if (kept) {
            row.EndTime = current;
            row.Update();
        }
        HeldVariant result;
        Add(row.User, row.ChannelName, row.ChannelMimetype, row.Channel, row.ThumbnailId, row.Rating, row.Tags,
            current, remaining, row.Name, row.Category, row.Description, row.Quality, row.Tuner, row.Subtitle,
            row.KeepUntil, 1, std::wstring(), 0, &result.v, false, 0);
    }
    // Recordings that ended while the module was away are closed, not
    // dropped: their file and library entry are there.
    SQLite ended;
    if (!ended.RunQuery(L"SELECT * FROM Schedules WHERE Status = 'DVRSTATE_RECORDING' AND EndTime < ?", {nowText},
                        L"ResumeRecordings"))
        return;
    for (Schedule& row : rowsOf(ended)) {
        logDebug(L"Close old recording %ls (R%d)", row.Name.c_str(), row.ID);
        row.Status = L"DVRSTATE_COMPLETE_PARTIAL";
        if (Schedule::Update(row.ID, L"Status", row.Status))
            row.AddMedium(1);
    }
}

void Schedules::RemoveOldSchedules()
{
    SQLite db;
    if (!db.RunQuery(L"SELECT ID, Name FROM Schedules WHERE Status IN ('DVRSTATE_SKIP', 'DVRSTATE_CONFLICT') AND "
                     L"EndTime < ?",
                     {FormatTime3(now())}, L"RemoveOldSchedules"))
        return;
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
        const int id = db.GetInt(L"ID");
        Schedule::Delete(id);
        logDebug(L"Removing old schedule %ls (R%d)", db.GetString(L"Name").c_str(), id);
    }
}

void Schedules::PruneOrphanedRecordings()
{
    const std::wstring threshold = FormatTime3(now() - 60);
    SQLite db;
    if (!db.RunQuery(L"SELECT * FROM Schedules WHERE Status = 'DVRSTATE_RECORDING' AND EndTime < ?", {threshold},
                     L"PruneOrphanedRecordings"))
        return;
    for (Schedule& row : rowsOf(db)) {
        row.Status = L"DVRSTATE_COMPLETE";
        if (DVR::IsInsideRecordingFolder(row.FilePath))
            row.FileSize = fileSizeOf(row.FilePath);
        row.AddMedium(1);
    }
    SQLite update;
    update.RunQuery(L"UPDATE Schedules SET Status = 'DVRSTATE_COMPLETE' WHERE Status = 'DVRSTATE_RECORDING' AND "
                    L"EndTime < ?",
                    {threshold}, L"PruneOrphanedRecordings");
}

void Schedules::removeOcleanupInvalidEntries()
{
    const wchar_t* const statement = L"SELECT * FROM SeasonPasses";
    SQLite db;
    if (!db.RunQuery(statement, L"removeOcleanupInvalidEntries")) {
        logError(L"[Schedules::removeOcleanupInvalidEntries] SQL error for %ls", statement);
        return;
    }
    if (db.GetRowCount() == 0)
        return;
    if (PVRVek* pvr = PVRVek::instance())
        pvr->satellite().DisplayTrayBalloon(
            L"Upgrade Warning", L"Your Kiv Passes are not compatible with this new version of Kiv. \nPlease go to "
                                L"the Kiv web portal's season pass page to create them again.");
    std::vector<int> passes;
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow())
        passes.push_back(db.GetInt(L"ID"));
    PVRVek* owner = m_owner ? m_owner : PVRVek::instance();
    if (!owner)
        return;
    // Each pass goes the store's way: its airings to come go with it, and
    // only what it recorded or records now stays, as hand-made recordings.
    SeasonPasses store(*this, owner->checker());
    for (const int pass : passes)
        store.RemoveSeasonPass(pass, false);
}

void Schedules::SetThumbnailAlreadyBeenRequested(const std::wstring& filePath)
{
    const wchar_t* const statement = L"UPDATE Schedules SET ThumbnailState = 'requested' WHERE FilePath = ?";
    SQLite db;
    if (!db.RunQuery(statement, {filePath}, L"Schedules::SetThumbnailAlreadyBeenRequested"))
        logDebug(L" Schedules::SetThumbnailAlreadyBeenRequested error in RunQuery for : %ls (%ls)", filePath.c_str(),
                 statement);
}

bool Schedules::HasThumbnailAlreadyBeenRequested(const std::wstring& filePath)
{
    const wchar_t* const statement = L"SELECT ThumbnailState FROM Schedules WHERE FilePath = ?";
    SQLite db;
    if (!db.RunQuery(statement, {filePath}, L"Schedules::HasThumbnailAlreadyBeenAsked")) {
        logDebug(L" Schedules::HasThumbnailAlreadyBeenRequested error in RunQuery for : %ls (%ls)", filePath.c_str(),
                 statement);
        return false;
    }
    if (db.GetRowCount() == 0) {
        logDebug(L" Schedules::HasThumbnailAlreadyBeenRequested no record found for : %ls", filePath.c_str());
        return false;
    }
    return db.GetString(L"ThumbnailState") == L"requested";
}

int Schedules::SetPlayPosition(const std::wstring& mediumId, int position)
{
    const int id = scheduleIdOf(mediumId);
    if (id == 0)
        return 0;
    return Schedule::Update(id, L"PlayPosition", position) ? 0 : SQLite::kStatementFailed;
}

int Schedules::GetFilenameFromID(const std::wstring& mediumId, bool wantThumbnail, VARIANT& out)
{
    const int id = scheduleIdOf(mediumId);
    SQLite db;
    if (!db.RunQuery(L"SELECT FilePath, ChannelMimetype FROM Schedules WHERE ID = ?", {id},
                     L"Schedules::GetFilenameFromID"))
        return SQLite::kStatementFailed;
    if (id == 0 || db.GetRowCount() == 0)
        return kNoSuchSchedule;
    std::wstring path = db.GetString(L"FilePath");
    std::wstring mime;
    if (wantThumbnail) {
        mime = L"image/jpeg";
        path += L".jpg";
    } else {
        try {
            mime = DVR::GetRecordingMimetype(db.GetString(L"ChannelMimetype"));
        } catch (const VekException& e) {
            logError(L"Schedules::GetFilenameFromID: %ls", e.getMessage());
        }
    }
    VariantClear(&out);
    VUtil::CreateArray(out, VT_VARIANT, 2);
    VUtil::PutElement_wstring(out, 0, mime);
    VUtil::PutElement_wstring(out, 1, path);
    logDebug(L"File path: %ls", path.c_str());
    return 0;
}

void Schedules::SetOwner(int id, int passId)
{
    Schedule::Update(id, L"Owner", std::to_wstring(passId));
    Schedule schedule(id);
    if (schedule.ID != 0)
        schedule.AddMedium(1);
}

void Schedules::ClearOwner(int id)
{
    Schedule::Update(id, L"Owner", std::wstring());
    Schedule schedule(id);
    if (schedule.ID != 0)
        schedule.AddMedium(1);
}
