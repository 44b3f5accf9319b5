// Bringing the Schedules and SeasonPasses tables and the media library's PVR
// media back in line: at start, after a crash (orphans and missed schedules)
// and when the library's identifiers are taken over from the older ones.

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

#include <algorithm>
#include <atomic>
#include <ctime>
#include <vector>

namespace {

// Set while no pass has closed the orphans of the previous run.
std::atomic<bool> g_orphansChecked{true};

// The library's answer while it has no account yet (a first start): there
// is nothing to bring in line, which is no fault.
constexpr LONG kLibraryHasNoAccount = 404;
// Cleared once the library's lack of an account was said.
std::atomic<bool> g_noAccountToSay{true};

// DVRSTATE_DELETED is left out on purpose of the comparison: a row selected here is sent to the
// library when it is missing there, and a deleted airing of a pass would come back that way.
const wchar_t* const kComparedStatuses =
    L"('DVRSTATE_COMPLETE', 'DVRSTATE_RECORDING', 'DVRSTATE_SCHEDULED', 'DVRSTATE_SKIP', 'DVRSTATE_CONFLICT', "
    L"'DVRSTATE_MISSED', 'DVRSTATE_RETRY', 'DVRSTATE_ERROR', 'DVRSTATE_COULD_NOT_CONNECT', 'DVRSTATE_TUNER_BUSY', "
    L"'DVRSTATE_MCE_RUNNING', 'DVRSTATE_DISK_FULL', 'DVRSTATE_COMPLETE_PARTIAL')";

/// Packs the library entries into one array and sends them in one request.
void sendEntries(const std::vector<HeldVariant*>& entries)
{
    // The pointers are borrowed, so the variants behind them have to live until AddMedia has
    // returned. An empty list makes no request.
    if (entries.empty())
        return;
    HeldVariant list;
    VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
        VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), entries[i]->v);
    Schedule::AddMedia(list.v, 0);
}

/// Removes one occurrence of id from seen; true when there was one.
bool takeSeen(std::vector<std::wstring>& seen, const std::wstring& id)
{
    // Each match is used up: an id listed twice in seen answers true twice and false the third
    // time.
    const auto it = std::find(seen.begin(), seen.end(), id);
    if (it == seen.end())
        return false;
    seen.erase(it);
    return true;
}

int64_t fileSizeOf(const std::wstring& path)
{
    return static_cast<int64_t>(CFileTools(CStdStr<wchar_t>(path.c_str())).getFileSize());
}

} // namespace

// Compares in both directions. First each library entry is looked up in the tables: one without a
// row is deleted from the library, a known one goes into seen. Then the schedules and the passes
// are walked, and whatever seen does not hold is added to the library. Where the two sides
// disagree, the tables win.
void Schedules::SyncWithKivMedia()
{
    SQLite rows;
    if (!rows.RunQuery(std::wstring(L"SELECT * FROM Schedules WHERE Status IN ") + kComparedStatuses,
                       L"SyncWithKivMedia"))
        return;
    PVRVek* pvr = m_owner ? m_owner : PVRVek::instance();
    if (!pvr)
        return;
    try {
        logDebug(L"GetMediaFromSource");
        HeldVariant input, names, output, codes, media;
        VUtil::CreateArray(names.v, VT_VARIANT, 2);
        // The order of the two names matches the reading below, where field 3 of an entry is taken
        // as the state and field 4 as the media type.
        VUtil::PutElement_wstring(names.v, 0, L"pvrState");
        VUtil::PutElement_wstring(names.v, 1, L"mediaType");
        VUtil::CreateArray(input.v, VT_VARIANT, 4);
        VUtil::PutElement_wstring(input.v, 0, L"PVR");
        VUtil::PutElement_VARIANT(input.v, 3, names.v);
        const LONG sent =
            pvr->satellite().Request(L"KivMediaV2", L"GetMediaFromSource", input.v, &output.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0) {
            logDebug(L"GetMediaFromSource vek request: %x", static_cast<unsigned>(sent));
            return;
        }
        // Looked at before CheckSingleRetcode, so that a library without an account is treated as
        // a normal end. The exchange lets only the first such answer write the message, even if
        // two threads sync at once.
        if (codes.v.vt != VT_EMPTY && VUtil::GetSingleRetcode(codes.v) == kLibraryHasNoAccount) {
            if (g_noAccountToSay.exchange(false))
                logInfo(L"SyncWithKivMedia: the media library has no account yet, nothing to bring in line");
            return;
        }
        VUtil::CheckSingleRetcode(codes.v, L"KivMediaV2");

        // The whole answer is read before anything changes, so that an
        // answer of the wrong shape changes no row and sends nothing.
        struct Medium {
            std::wstring id, state, mediaType;
            int type{0};
        };
        std::vector<Medium> library;
        if (output.v.vt & VT_ARRAY)
            VUtil::GetElement_VARIANT(output.v, 0, media.v);
        if (media.v.vt & VT_ARRAY) {
            const LONG count = VUtil::GetArrayLengthEmpty(media.v);
            for (LONG i = 0; i < count; ++i) {
                HeldVariant entry;
                VUtil::GetElement_VARIANT(media.v, i, entry.v);
                Medium m;
                m.id = VUtil::GetElementWString(entry.v, 2);
                m.type = GetType(m.id);
                // The state is read for type 1 alone; for the others it stays empty and is not
                // compared later.
                m.state = m.type == 1 ? VUtil::GetElementWString(entry.v, 3) : std::wstring();
                m.mediaType = VUtil::GetElementWString(entry.v, 4);
                library.push_back(m);
            }
        }

        std::vector<std::wstring> seen;
        for (const Medium& m : library) {
            // An entry skipped here never reaches seen, so a row with its id that still has a
            // compared status is sent to the library again below.
            if (m.mediaType.find(L"deleted") != std::wstring::npos)
                continue;
            const int localId = GetLocalIdFromKivMediumIdSilent(m.id);
            if (m.id.empty())
                continue;
            // A prefix test: a media type that goes on after schedulePass is still a pass. The
            // result decides which table is searched for the id.
            const bool isPass = m.mediaType.compare(0, 12, L"schedulePass") == 0;
            SQLite known;
            const bool found =
                isPass ? known.RunQuery(L"SELECT * FROM SeasonPasses WHERE KivMediumId = ?", {m.id}, L"SyncWithKivMedia")
                       : known.RunQuery(L"SELECT ID, Status FROM Schedules WHERE KivMediumId = ?", {m.id},
                                        L"SyncWithKivMedia");
            if (!found || known.GetRowCount() == 0) {
                // A medium the recorder does not know.
                if (localId != 0)
                    pvr->satellite().DeleteMedia(localId, isPass, false);
                else
                    pvr->satellite().DeleteMedium(m.id, false, false);
                continue;
            }
            if (m.type == 1) {
                Schedule schedule(localId);
                const std::wstring state = GetPvrState(schedule.Status);
                // On a difference the row is announced again and the library's state is not taken
                // over. ID 0 means that no schedule was loaded, so there is nothing to announce.
                if (schedule.ID != 0 && state != m.state) {
                    schedule.AddMedium(1);
                    logDebug(L"Inconsistency found for %d, pvrState is %ls, %ls in KivMedia", localId, state.c_str(),
                             m.state.c_str());
                }
            }
            seen.push_back(m.id);
        }

        // Sized in advance and never grown, because missing holds pointers into it; a reallocation
        // would leave them dangling before sendEntries uses them.
        std::vector<HeldVariant> kept(static_cast<size_t>(rows.GetRowCount()));
        std::vector<HeldVariant*> missing;
        for (int i = 0; i < rows.GetRowCount(); ++i, rows.NextRow()) {
            const std::wstring id = GetKivMediumIdFromScheduleId(rows.GetInt(L"ID"));
            if (takeSeen(seen, id))
                continue;
            logInfo(L"Adding %ls to KivMedia, it was missing", id.c_str());
            Schedule schedule;
            schedule.ReadRow(rows);
            schedule.AddMediumPrepare(kept[static_cast<size_t>(i)].v);
            // AddMediumPrepare can leave the variant empty; such a row is left out rather than
            // sent as an empty entry.
            if (kept[static_cast<size_t>(i)].v.vt != VT_EMPTY)
                missing.push_back(&kept[static_cast<size_t>(i)]);
        }
        sendEntries(missing);

        SQLite passes;
        if (passes.RunQuery(L"SELECT ID FROM SeasonPasses", L"SyncWithKivMedia")) {
            // What the schedules did not take out of seen is matched against the passes. Missing
            // passes are sent one by one, while the missing schedules went out in a single
            // request.
            for (int i = 0; i < passes.GetRowCount(); ++i, passes.NextRow()) {
                const int passId = passes.GetInt(L"ID");
                const std::wstring id = SeasonPasses::GetMediumId(passId);
                if (takeSeen(seen, id))
                    continue;
                logInfo(L"Adding Kiv Pass %ls to KivMedia, it was missing", id.c_str());
                AddPassToKivMedia(passId, std::wstring(), std::wstring(), std::wstring());
            }
        }
    } catch (const VekException& e) {
        // What was sent or deleted before the exception stays that way; the next call compares
        // everything afresh.
        logError(L"GetMediaFromSource: %ls", e.getMessage());
    }
    logDebug(L"Sync with KivMedia Done");
}

// Works once for each setting of g_orphansChecked: the exchange lets one caller through, and the
// others return at once, whatever their kind. The flag is cleared before the work starts, so a
// failed query is not repeated until resetOrphansCheck sets it again.
void Schedules::ChangeRecordingToCompletePartial(const std::wstring& kind)
{
    // One pass of the process closes the orphans of every kind: the
    // recordings of the other kinds were left by the same previous run.
    if (!g_orphansChecked.exchange(false))
        return;
    logDebug(L"ChangeRecordingToCompletePartial on the first %ls pass", kind.c_str());
    ChangePastScheduledToMissed();
    SQLite db;
    if (!db.RunQuery(L"SELECT * FROM Schedules WHERE Status = 'DVRSTATE_RECORDING'",
                     L"ChangeRecordingToCompletePartial"))
        return;
    std::vector<int> orphans;
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
        Schedule row;
        row.ReadRow(db);
        // A recording started by this run (a resumed one) is no orphan.
        if (DVR::StreamNumberOf(row.FilePath) != 0)
            continue;
        logWarn(L"ChangeRecordingToCompletePartial found orphan: %d %ls", row.ID, row.FilePath.c_str());
        if (!DoesThumbnailExist(row.FilePath))
            CreateThumbnail(row.FilePath);
        // Changed in memory first, so that AddMedium reports the closed state and the size on
        // disk; the table follows in the loop below.
        row.Status = L"DVRSTATE_COMPLETE_PARTIAL";
        row.FileSize = fileSizeOf(row.FilePath);
        row.AddMedium(1);
        orphans.push_back(row.ID);
    }
    for (int id : orphans) {
        SQLite update;
        // The status is tested again, so a row that has left DVRSTATE_RECORDING since the query is
        // not overwritten. EndTime is not touched: an end still ahead marks a recording that can
        // be resumed, as RemoveSchedule relies on.
        update.RunQuery(L"UPDATE Schedules SET Status = 'DVRSTATE_COMPLETE_PARTIAL', Duration = -1 WHERE ID = ? AND "
                        L"Status = 'DVRSTATE_RECORDING'",
                        {id}, L"ChangeRecordingToCompletePartial");
    }
}

void Schedules::ChangePastScheduledToMissed()
{
    // Leaves a margin of 60 after the end: with now() at 10000 the threshold is 9940, so a
    // schedule that ended at 9950 still waits and one that ended at 9930 is missed. Both
    // statements use this one value and so select by the same limit.
    const std::wstring threshold = FormatTime3(now() - 60);
    const wchar_t* const waiting =
        L"Status IN ('DVRSTATE_SCHEDULED', 'DVRSTATE_SKIP', 'DVRSTATE_CONFLICT') AND EndTime < ?";
    SQLite db;
    if (!db.RunQuery(std::wstring(L"SELECT * FROM Schedules WHERE ") + waiting, {threshold},
                     L"ChangePastScheduledToMissed") ||
        db.GetRowCount() == 0)
        return;
    std::vector<HeldVariant> kept(static_cast<size_t>(db.GetRowCount()));
    std::vector<HeldVariant*> entries;
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
        Schedule row;
        row.ReadRow(db);
        if (row.EpisodeUrl.empty()) {
            row.Status = L"DVRSTATE_MISSED";
        } else {
            // A web episode can still be fetched later.
            row.Status = L"DVRSTATE_RETRY";
            // Has to be stored before the closing UPDATE. That statement picks rows by their
            // waiting status, and would turn this one into DVRSTATE_MISSED if it still had it.
            row.Update();
        }
        row.AddMediumPrepare(kept[static_cast<size_t>(i)].v);
        if (kept[static_cast<size_t>(i)].v.vt != VT_EMPTY)
            entries.push_back(&kept[static_cast<size_t>(i)]);
    }
    sendEntries(entries);
    SQLite update;
    update.RunQuery(std::wstring(L"UPDATE Schedules SET Status = 'DVRSTATE_MISSED' WHERE ") + waiting, {threshold},
                    L"ChangePastScheduledToMissed");
}

// Returns false when the table cannot be read, the library is out of reach or a request throws.
// Rows for which no new identifier came back are passed over and still count as success. Each
// identifier is stored as it arrives, so after an exception the earlier rows have theirs and the
// later ones do not.
bool Schedules::ChangeMediumIds()
{
    const wchar_t* const statement = L"SELECT * FROM Schedules";
    SQLite db;
    if (!db.RunQuery(statement, L"ChangeMediumIds")) {
        logError(L"Schedules::ChangeMediumIds: SQL error for %ls", statement);
        return false;
    }
    PVRVek* pvr = PVRVek::instance();
    // Without the bus the library cannot be asked: the change waits.
    if (!pvr || !pvr->satellite().isConnected()) {
        logError(L"Schedules::ChangeMediumIds: the media library cannot be reached");
        return false;
    }
    try {
        for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
            const int id = db.GetInt(L"ID");
            const std::wstring old = MakeOldRecordingId(id);
            const std::wstring path = db.GetString(L"FilePath");
            const std::wstring status = db.GetString(L"Status");
            // Only finished video recordings get a thumbnail address. The request names the old
            // identifier, so it has to go out before the one that changes it.
            if ((status == L"DVRSTATE_COMPLETE" || status == L"DVRSTATE_COMPLETE_PARTIAL") &&
                db.GetString(L"ChannelMimetype").compare(0, 5, L"video") == 0) {
                HeldVariant input, output, codes;
                VUtil::CreateArray(input.v, VT_VARIANT, 3);
                VUtil::PutElement_wstring(input.v, 0, old);
                VUtil::PutElement_wstring(input.v, 1, path + L".jpg");
                VUtil::PutElement_int(input.v, 2, 0);
                pvr->satellite().Request(L"any", L"SetThumbnailUrl", input.v, &output.v, VEK_NOFLAGS, &codes.v);
            }
            HeldVariant input, inner, output, codes, ids;
            // The old identifier travels as a list of one inside the argument list, and the answer
            // is nested likewise: its first element is a list whose first entry is the new
            // identifier.
            VUtil::CreateArray(inner.v, VT_VARIANT, 1);
            VUtil::PutElement_wstring(inner.v, 0, old);
            VUtil::CreateArray(input.v, VT_VARIANT, 1);
            VUtil::PutElement_VARIANT(input.v, 0, inner.v);
            pvr->satellite().Request(L"any", L"ChangeMediaId", input.v, &output.v, VEK_NOFLAGS, &codes.v);
            // No satellite serves the change: the identifiers stay as they are.
            if (!(output.v.vt & VT_ARRAY) || VUtil::GetArrayLengthEmpty(output.v) == 0)
                continue;
            VUtil::GetElement_VARIANT(output.v, 0, ids.v);
            Schedule::AssignKivMediumId(id, VUtil::GetElementWString(ids.v, 0));
        }
    } catch (const VekException& e) {
        logError(L"Schedules::ChangeMediumIds: %ls", e.getMessage());
        return false;
    }
    return true;
}

// A new schedule manager is a new start of the module.
void resetOrphansCheck()
{
    // The next ChangeRecordingToCompletePartial looks for orphans and missed schedules again;
    // recordings already running in this process are spared there by their stream number.
    g_orphansChecked = true;
}
