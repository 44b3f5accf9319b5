/*
 * Keeps the SeasonPasses table, the Schedules rows owned by a pass, and the matching media library
 * entries in step. A new pass goes from a duplicate check through a transaction that ranks and
 * inserts it, then to the library and the episode checker, whose result decides whether the pass
 * stays. Ranked passes have a Priority from 1 upward, while 0 means unranked; the code that moves
 * ranks does so inside a transaction and refreshes the library only afterwards. Schedules point to
 * their pass through Owner, stored as text, and those with a recording state are detached from a
 * pass rather than deleted with it. Slow follow-up work runs detached through the checker.
 */
#include "kiv/pvr/SeasonPasses.h"

#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/SQLiteTransaction.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/ScheduleValues.h"
#include "kiv/pvr/Schedules.h"
#include "kiv/pvr/SeasonPassChecker.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <cwctype>

namespace {

// Spliced into SQL text directly after IN or NOT IN, so it needs its parentheses and quotes.
// RemoveSchedulesForPass compares against the same three states in C++; a state added here must be
// added there too, or the loop and the final DELETE will disagree about which schedules are kept.
const wchar_t* const kRecordingStates = L"('DVRSTATE_COMPLETE', 'DVRSTATE_COMPLETE_PARTIAL', 'DVRSTATE_RECORDING')";

// An empty string counts as blank, because the loop finds nothing to reject.
bool blank(const std::wstring& text)
{
    for (const wchar_t c : text) {
        if (!std::iswspace(c))
            return false;
    }
    return true;
}

} // namespace

// Returns the new pass ID, or kFailed, kExists or kWithdrawn. The pass is committed before the
// guide is checked, because the checker works from its ID; a bad result is therefore undone by
// removing the pass again, not by a rollback.
int SeasonPasses::Add(const std::wstring& user, int64_t startDate, int duration, const std::wstring& channelName,
                      const std::wstring& channelMedium, const std::wstring& thumbnailId, const std::wstring& rating,
                      const std::wstring& tags, const std::wstring& programName, const std::wstring& category,
                      const std::wstring& channelMimetype, bool restrictToOneChannel, int scheduleMode,
                      const std::wstring& quality, int keepUntil, int guideType, int priorityRequest,
                      VARIANT* conflicts, int existingScheduleId)
{
    // A prefix test: the literal has 10 characters, so a type with a suffix still matches, and a
    // shorter or empty one simply compares unequal.
    const bool tvGuide = channelMimetype.compare(0, 10, L"video/x-tv") == 0;
    // For a TV channel, -1 means "choose for me" and becomes 1, while other values are kept. For
    // any other channel the caller's value is ignored and becomes 0.
    if (guideType == -1 || !tvGuide)
        guideType = tvGuide ? 1 : 0;
    logInfo(L"Trying to add season pass for program %ls at %d for %ds, guideType %d", programName.c_str(),
            static_cast<int>(startDate), duration, guideType);
    // A pass without a programme would match nothing (or every untitled airing).
    if (blank(programName)) {
        logError(L"SeasonPasses::Add: no program name");
        return kFailed;
    }
    if (PassExists(channelName, channelMedium, programName, startDate, guideType, restrictToOneChannel, scheduleMode))
        return kExists;

    // The sign of priorityRequest carries the conflict policy. For a ranked channel, 1 inserts
    // despite conflicts at top priority, -1 inserts despite conflicts but skips the conflicting
    // airings' claim to priority by setting skipOnConflict, and 0 also sets skipOnConflict but
    // withdraws the pass if the checker reports conflicts.
    const bool insertOnConflict = priorityRequest != 0;
    bool topPriority = false;
    bool skipOnConflict = false;
    // Wider than the guide test above: "tv" anywhere in the type is enough to give the pass a
    // rank. Unranked passes are stored with Priority 0, which keeps them out of the queries on
    // Priority > 0.
    const bool ranked = channelMimetype.find(L"tv") != std::wstring::npos;
    if (!ranked)
        skipOnConflict = true;
    else if (priorityRequest > 0)
        topPriority = true;
    else
        skipOnConflict = true;

    int passId = 0;
    // Collects the passes whose rank moves, so that their library entries can be refreshed once
    // the transaction is over.
    std::vector<int> shifted;
    {
        // The shift and the insert stand or fall together, and the new ID
        // is the insert's own.
        SQLite db;
        SQLiteTransaction transaction(db, L"SeasonPasses::Add");
        if (!transaction.isOpen())
            return kFailed;
        int priority = 0;
        if (ranked && topPriority) {
            // Making room at the top moves the whole ranking down by one: ranks 1, 2, 3 become 2,
            // 3, 4 and the new pass takes 1. The IDs are read as well because the UPDATE does not
            // say which rows it touched.
            SQLite passes;
            if (!passes.RunQuery(L"SELECT ID FROM SeasonPasses WHERE Priority > 0", L"GetHighestPriority") ||
                !db.RunQuery(L"UPDATE SeasonPasses SET Priority = Priority + 1 WHERE Priority > 0",
                             L"GetHighestPriority")) {
                transaction.rollback();
                return kFailed;
            }
            for (int i = 0; i < passes.GetRowCount(); ++i, passes.NextRow())
                shifted.push_back(passes.GetInt(L"ID"));
            priority = 1;
        } else if (ranked) {
            priority = GetNextPriority();
        }
        const std::wstring start = FormatTime3(startDate);
        // 604800 seconds are seven days, so a new pass is stored as if last searched a week ago.
        const std::wstring lastSearched = FormatTime3(std::time(nullptr) - 604800);
        if (!db.RunQuery(L"INSERT INTO SeasonPasses (User, Category, ProgramName, RestrictToOneChannel, ChannelName, "
                         L"ChannelMimetype, ChannelMedium, Quality, ScheduleMode, StartDate, LastSearched, KeepUntil, "
                         L"Duration, GuideType, Priority) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {user, category, programName, restrictToOneChannel ? 1 : 0, channelName, channelMimetype,
                          channelMedium, quality, scheduleMode, start, lastSearched, keepUntil, duration, guideType,
                          priority},
                         L"SeasonPasses::Add")) {
            transaction.rollback(); // the shift goes with the insert
            return kFailed;
        }
        passId = static_cast<int>(db.LastInsertId());
        if (!transaction.commit())
            return kFailed;
    }
    // Placed after the commit so that a shift that was rolled back never reaches the library.
    refresh(shifted);

    // The schedule the pass was made from is handed over before the check runs, so it already
    // belongs to the pass at that point.
    if (passId >= 1 && existingScheduleId >= 1)
        m_schedules.SetOwner(existingScheduleId, passId);
    AddPassToKivMedia(passId, thumbnailId, rating, tags);
    // Starting from kNoGuide makes an exception in the checker count as a missing guide: the pass
    // is removed and the caller gets kFailed.
    int found = SeasonPassChecker::kNoGuide;
    try {
        found = m_checker.CheckForNewEpisodes(passId, conflicts, insertOnConflict, topPriority, skipOnConflict);
    } catch (const VekException& e) {
        logError(L"SeasonPasses::Add: %ls", e.getMessage());
    }
    // Conflicts alone withdraw the pass only when priorityRequest was 0; with 1 or -1 the pass
    // stays and its ID is returned.
    if (found == SeasonPassChecker::kNoGuide || (found == SeasonPassChecker::kConflicts && !insertOnConflict)) {
        // Must come before RemoveSeasonPass, which deletes the unrecorded schedules owned by the
        // pass. Without it, the schedule that existed before this call would be deleted along with
        // them.
        if (existingScheduleId >= 1)
            m_schedules.ClearOwner(existingScheduleId);
        RemoveSeasonPass(passId, true);
        return found == SeasonPassChecker::kNoGuide ? kFailed : kWithdrawn;
    }
    return passId;
}

// Fills the programme and channel fields of Add from an existing schedule and passes its ID along,
// so that the new pass takes ownership of it. A schedule whose ID is 0 after construction is
// treated as not found.
int SeasonPasses::AddPassFromSchedule(int scheduleId, const std::wstring& thumbnailId, bool restrictToOneChannel,
                                      int scheduleMode, const std::wstring& quality, int keepUntil, int guideType,
                                      int priorityRequest, VARIANT* conflicts)
{
    Schedule s(scheduleId);
    if (s.ID == 0)
        return kFailed;
    std::wstring thumbnail = thumbnailId;
    std::wstring rating, tags;
    // A schedule with its own thumbnail entry lends the pass its medium ID as thumbnail, and
    // rating and tags stay empty. Otherwise the caller's thumbnailId is kept, and rating and tags
    // come from the library if there is a PVRVek instance.
    if (GetThumbnailEntry(s.ID)) {
        thumbnail = PVRVek::instance() ? MakeScheduleMediumId(s.ID) : std::wstring();
    } else if (PVRVek* pvr = PVRVek::instance()) {
        std::wstring mime, path, thumb, mediaType;
        pvr->satellite().GetMediumInfo(s.User, s.KivMediumId, mime, path, thumb, rating, tags, mediaType);
    }
    return Add(s.User, s.StartTime, s.Duration, s.ChannelName, s.Channel, thumbnail, rating, tags, s.Name, s.Category,
               s.ChannelMimetype, restrictToOneChannel, scheduleMode, quality, keepUntil, guideType, priorityRequest,
               conflicts, s.ID);
}

// What counts as a duplicate depends on the guide type. With 1, the channel is matched by name and
// RestrictToOneChannel must agree; otherwise it is matched by medium and that flag is ignored.
// StartDate is part of both keys, so the same programme with another start time is a different
// pass.
bool SeasonPasses::PassExists(const std::wstring& channelName, const std::wstring& channelMedium,
                              const std::wstring& programName, int64_t startDate, int guideType,
                              bool restrictToOneChannel, int scheduleMode)
{
    SQLite db;
    // Must use the same formatter as the insert in Add, since the dates are compared as stored
    // values.
    const std::wstring start = FormatTime3(startDate);
    const bool ran =
        guideType == 1
            ? db.RunQuery(L"SELECT ID FROM SeasonPasses WHERE ProgramName = ? AND ChannelName = ? AND "
                          L"RestrictToOneChannel = ? AND ScheduleMode = ? AND StartDate = ?",
                          {programName, channelName, restrictToOneChannel ? 1 : 0, scheduleMode, start},
                          L"SeasonPasses::PassExists")
            : db.RunQuery(L"SELECT ID FROM SeasonPasses WHERE ProgramName = ? AND ChannelMedium = ? AND "
                          L"ScheduleMode = ? AND StartDate = ?",
                          {programName, channelMedium, scheduleMode, start}, L"SeasonPasses::PassExists");
    return ran && db.GetRowCount() > 0;
}

// An empty result covers a failed query, an unknown pass and a row without a medium ID alike.
std::wstring SeasonPasses::GetMediumId(int passId)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT KivMediumId FROM SeasonPasses WHERE ID = ?", {passId}, L"GetMediumId") ||
        db.GetRowCount() != 1)
        return std::wstring();
    return db.GetString(L"KivMediumId");
}

// Counting is enough because ranks are kept without gaps: with three ranked passes at 1, 2 and 3,
// the next one is 4. A gap would make this hand out a rank already in use.
int SeasonPasses::GetNextPriority()
{
    SQLite db;
    if (!db.RunQuery(L"SELECT count(*) AS n FROM SeasonPasses WHERE Priority > 0", L"GetPriority"))
        return 1;
    return db.GetInt(L"n") + 1;
}

// Shifts the passes between two ranks and appends the IDs of those it changed. It does not write
// the moved pass itself; that is left to the caller. A newPriority of 0 closes the gap after a
// removal instead. With ranks 1 to 4, moving 4 to 2 turns 2 and 3 into 3 and 4, moving 2 to 4
// turns 3 and 4 into 2 and 3, and removing 2 does the same. On false, some rows may already be
// updated, so the caller must roll back and ignore the list.
bool SeasonPasses::renumber(int oldPriority, int newPriority, int movedId, std::vector<int>& changed)
{
    SQLite passes;
    if (!passes.RunQuery(L"SELECT ID, Priority FROM SeasonPasses WHERE Priority > 0", L"UpdatePriorities"))
        return false;
    // The moved pass is part of the count, so valid targets are 1 up to the number of ranked
    // passes, plus 0 for a removal.
    if (newPriority < 0 || newPriority > passes.GetRowCount())
        return false;
    for (int i = 0; i < passes.GetRowCount(); ++i, passes.NextRow()) {
        const int id = passes.GetInt(L"ID");
        const int p = passes.GetInt(L"Priority");
        // Both ranges below include oldPriority, so without this skip the moved pass would be
        // shifted along with its neighbours.
        if (id == movedId)
            continue;
        int q = p;
        if (newPriority == 0) {
            if (p > oldPriority)
                q = p - 1;
        } else if (oldPriority < newPriority) {
            if (oldPriority <= p && p <= newPriority)
                q = p - 1;
        } else if (newPriority < oldPriority) {
            if (newPriority <= p && p <= oldPriority)
                q = p + 1;
        }
        // Keeps untouched passes out of the list, which also spares them a library refresh. With
        // equal old and new ranks, nothing is written at all.
        if (q == p)
            continue;
        // A separate object, because the outer one is still stepping through its rows.
        SQLite update;
        if (!update.RunQuery(L"UPDATE SeasonPasses SET Priority = ? WHERE ID = ?", {q, id}, L"UpdatePriorities"))
            return false;
        changed.push_back(id);
    }
    return true;
}

// Sends the passes to the library again with empty thumbnail, rating and tags, since only their
// rank has changed. Call it after the commit.
void SeasonPasses::refresh(const std::vector<int>& passes)
{
    for (const int id : passes)
        AddPassToKivMedia(id, L"", L"", L"");
}

// Moves the neighbours only: the row of movedId is left as it is. MovePass is the variant that
// writes both.
bool SeasonPasses::UpdatePriorities(int oldPriority, int newPriority, int movedId)
{
    std::vector<int> changed;
    {
        SQLite db;
        SQLiteTransaction transaction(db, L"UpdatePriorities");
        if (!transaction.isOpen())
            return false;
        if (!renumber(oldPriority, newPriority, movedId, changed)) {
            transaction.rollback();
            return false;
        }
        if (!transaction.commit())
            return false;
    }
    refresh(changed);
    return true;
}

// Takes the old rank from the table inside the transaction rather than from the caller, so the
// shift starts from the stored position. An unranked pass cannot be moved into the ranking this
// way.
bool SeasonPasses::MovePass(int passId, int newPriority)
{
    std::vector<int> changed;
    {
        SQLite db;
        SQLiteTransaction transaction(db, L"UpdateMedium Priority");
        if (!transaction.isOpen())
            return false;
        SQLite pass;
        // The order of the tests matters: the Priority column is read only once exactly one row is
        // known to be there. A target below 1 is refused here because renumber would take 0 for a
        // removal.
        if (!pass.RunQuery(L"SELECT Priority FROM SeasonPasses WHERE ID = ?", {passId}, L"UpdateMedium Priority") ||
            pass.GetRowCount() != 1 || newPriority < 1 || pass.GetInt(L"Priority") < 1) {
            transaction.rollback();
            return false;
        }
        const int oldPriority = pass.GetInt(L"Priority");
        if (!renumber(oldPriority, newPriority, passId, changed) ||
            !db.RunQuery(L"UPDATE SeasonPasses SET Priority = ? WHERE ID = ?", {newPriority, passId},
                         L"UpdateMedium Priority")) {
            transaction.rollback();
            return false;
        }
        if (!transaction.commit())
            return false;
    }
    refresh(changed);
    return true;
}

// Recordings are released first, so that they no longer belong to the pass when its schedules are
// cleared.
void SeasonPasses::RemoveSeasonPass(int passId, bool deleteMedium)
{
    RemovePassInfoForRecordings(passId);
    RemoveSchedulesForPass(passId);
    // The library entry is found through the row: delete it first.
    if (deleteMedium) {
        if (PVRVek* pvr = PVRVek::instance())
            pvr->satellite().DeleteMedia(passId, true, true);
    }
    std::vector<int> changed;
    {
        SQLite db;
        SQLiteTransaction transaction(db, L"RemoveSeasonPass");
        SQLite pass;
        // An unranked pass leaves no gap, so renumber runs only for a Priority above 0.
        if (pass.RunQuery(L"SELECT Priority FROM SeasonPasses WHERE ID = ?", {passId}, L"RemoveSeasonPass") &&
            pass.GetRowCount() == 1 && pass.GetInt(L"Priority") > 0 &&
            !renumber(pass.GetInt(L"Priority"), 0, 0, changed)) {
            // The row stays rather than leave a gap in the ranking.
            transaction.rollback();
            return;
        }
        db.RunQuery(L"DELETE FROM SeasonPasses WHERE ID = ?", {passId}, L"SeasonPasses::RemoveSeasonPass");
    }
    refresh(changed);
}

// Detaches recordings from the pass in both places that record the link: Owner in the Schedules
// row and the kivPassId attribute in the library. The rows come first, so a library error is
// logged but leaves them detached.
void SeasonPasses::RemovePassInfoForRecordings(int passId)
{
    SQLite db;
    if (!db.RunQuery(std::wstring(L"SELECT ID, KivMediumId FROM Schedules WHERE Owner = ? AND Status IN ") +
                         kRecordingStates,
                     {std::to_wstring(passId)}, L"RemovePassInfoForRecordings"))
        return;
    std::vector<std::wstring> media;
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
        Schedule::Update(db.GetInt(L"ID"), L"Owner", std::wstring());
        if (PVRVek::instance())
            media.push_back(db.GetString(L"KivMediumId"));
    }
    PVRVek* pvr = PVRVek::instance();
    if (!pvr || media.empty())
        return;
    try {
        pvr->satellite().SetMediaAttribute(media, L"kivPassId", L"");
    } catch (const VekException& e) {
        logError(L"RemovePassInfoForRecordings %ls", e.getMessage());
    }
}

// Splits the schedules of a pass in two: those with a recording state lose their owner and are
// sent to the library again, the others are deleted from library and table. When RemoveSeasonPass
// calls this, the recordings have normally been released already; StartReplan calls it directly,
// and then the split does the work.
void SeasonPasses::RemoveSchedulesForPass(int passId)
{
    const std::wstring owner = std::to_wstring(passId);
    try {
        SQLite all;
        if (all.RunQuery(L"SELECT * FROM Schedules WHERE Owner = ?", {owner}, L"RemoveSchedulesForPass") &&
            all.GetRowCount() > 0) {
            // Only medium IDs are needed for deleting, but the kept schedules are held whole
            // because their library entries are rebuilt from them.
            std::vector<std::wstring> open;
            std::vector<Schedule> kept;
            for (int i = 0; i < all.GetRowCount(); ++i, all.NextRow()) {
                Schedule s;
                s.ReadRow(all);
                if (s.Status == L"DVRSTATE_COMPLETE" || s.Status == L"DVRSTATE_COMPLETE_PARTIAL" ||
                    s.Status == L"DVRSTATE_RECORDING") {
                    // Cleared in the copy as well as in the table, because the library entry below
                    // is prepared from the copy.
                    s.Owner.clear();
                    Schedule::Update(s.ID, L"Owner", std::wstring());
                    kept.push_back(s);
                } else {
                    open.push_back(s.KivMediumId);
                }
            }
            if (PVRVek* pvr = PVRVek::instance()) {
                pvr->satellite().DeleteMedia(open, true, false);
                if (!kept.empty()) {
                    HeldVariant entries;
                    // One batch with an element per kept schedule, so the library gets a single
                    // AddMedia call.
                    VUtil::CreateArray(entries.v, VT_VARIANT, static_cast<LONG>(kept.size()));
                    for (size_t i = 0; i < kept.size(); ++i) {
                        HeldVariant entry;
                        kept[i].AddMediumPrepare(entry.v);
                        VUtil::PutElement_VARIANT(entries.v, static_cast<LONG>(i), entry.v);
                    }
                    Schedule::AddMedia(entries.v, 1);
                }
            }
        }
    } catch (const VekException& e) {
        logError(L"RemoveSchedulesForPass %ls", e.getMessage());
    }
    // Stands outside the try block, so the rows go even if a library call above threw. The NOT IN
    // condition protects recordings by itself and does not depend on the loop having cleared their
    // Owner.
    SQLite drop;
    drop.RunQuery(std::wstring(L"DELETE FROM Schedules WHERE Owner = ? AND Status NOT IN ") + kRecordingStates, {owner},
                  L"SeasonPasses::RemoveSchedulesForPass");
    // Comes last so that conflicts are worked out without the deleted schedules.
    m_schedules.UpdateConflicts(0);
}

// Stores the value that GetMediumId later reads. A failure is only logged, so callers cannot tell.
void SeasonPasses::AssignKivMediumId(int passId, const std::wstring& kivMediumId)
{
    SQLite db;
    if (!db.RunQuery(L"UPDATE SeasonPasses SET KivMediumId = ? WHERE ID = ?", {kivMediumId, passId}, L"UpdateMedium"))
        logError(L"SeasonPasses::AssignKivMediumId: SQL error for pass %d", passId);
}

// Changes an attribute of the library entries only; the Schedules rows are not written. Schedules
// with a recording state are left out and keep their old value.
void UpdateSchedulesFromPass(int passId, const std::wstring& name, const std::wstring& value)
{
    SQLite db;
    if (!db.RunQuery(std::wstring(L"SELECT KivMediumId FROM Schedules WHERE Owner = ? AND Status NOT IN ") +
                         kRecordingStates,
                     {std::to_wstring(passId)}, L"UpdateSchedulesFromPass") ||
        db.GetRowCount() == 0)
        return;
    PVRVek* pvr = PVRVek::instance();
    if (!pvr)
        return;
    std::vector<std::wstring> media;
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow())
        media.push_back(db.GetString(L"KivMediumId"));
    try {
        pvr->satellite().SetMediaAttribute(media, name, value);
    } catch (const VekException& e) {
        logError(L"Schedule::UpdateSchedulesFromPass: %ls", e.getMessage());
    }
}

// Asks the satellite for a new medium ID for each pass and stores it at once. If an exception ends
// the loop, passes already handled keep their new IDs and the result is false. Thumbnails are
// upgraded first, and a failure there stops everything before any ID is changed.
bool SeasonPasses::ChangeMediumIds()
{
    if (!UpgradeThumbnails())
        return false;
    SQLite passes;
    if (!passes.RunQuery(L"SELECT ID FROM SeasonPasses", L"ChangeMediumIds")) {
        logError(L"SeasonPasses::ChangeMediumIds: SQL error for %ls", L"SELECT ID FROM SeasonPasses");
        return false;
    }
    PVRVek* pvr = PVRVek::instance();
    try {
        for (int i = 0; i < passes.GetRowCount(); ++i, passes.NextRow()) {
            const int id = passes.GetInt(L"ID");
            const std::wstring old = pvr ? GetKivMediumIdFromSeasonPassId(id) : std::wstring();
            HeldVariant input, inner, output, codes;
            // The request takes a list of parameters whose single element is itself a list of IDs,
            // hence two nested arrays of length one.
            VUtil::CreateArray(inner.v, VT_VARIANT, 1);
            VUtil::PutElement_wstring(inner.v, 0, old);
            VUtil::CreateArray(input.v, VT_VARIANT, 1);
            VUtil::PutElement_VARIANT(input.v, 0, inner.v);
            logDebug(L"%ls", VUtil::dumpVariant(L"ChangeMediumIds proplist", input.v).c_str());
            if (pvr)
                pvr->satellite().Request(L"any", L"ChangeMediaId", input.v, &output.v, VEK_NOFLAGS, &codes.v);
            logDebug(L"%ls", VUtil::dumpVariant(L"ChangeMediumIds OutParams", output.v).c_str());
            // No satellite serves the change: the identifiers stay as they are.
            if (!(output.v.vt & VT_ARRAY) || VUtil::GetArrayLengthEmpty(output.v) == 0)
                continue;
            // The reply is nested like the request: element 0 holds the list of new IDs, and its
            // element 0 belongs to the one ID sent.
            HeldVariant ids;
            VUtil::GetElement_VARIANT(output.v, 0, ids.v);
            const std::wstring changed = VUtil::GetElementWString(ids.v, 0);
            logDebug(L"ChangeMediumIds newMediumIds %ls", changed.c_str());
            AssignKivMediumId(id, changed);
            // The kivPassId attribute carries the medium ID of the pass, not its number in the
            // table, so it has to follow the change.
            UpdateSchedulesFromPass(id, L"kivPassId", changed);
        }
    } catch (const VekException& e) {
        logError(L"SeasonPasses::ChangeMediumIds: %ls", e.getMessage());
        return false;
    }
    return true;
}

// Replaces thumbnail IDs that begin with RT by the path of a .jpg file. Returns false if the media
// list cannot be fetched, which includes having no PVRVek instance; a failure on a single medium
// is only logged.
bool SeasonPasses::UpgradeThumbnails()
{
    logInfo(L"SeasonPasses::UpgradeThumbnails: starting");
    logDebug(L"GetMediaFromSource");
    PVRVek* pvr = PVRVek::instance();
    try {
        HeldVariant input, names, output, codes;
        // Of the four parameters only 0 and 3 are set here; 3 lists the extra attributes wanted
        // for each medium.
        VUtil::CreateArray(input.v, VT_VARIANT, 4);
        VUtil::PutElement_wstring(input.v, 0, L"PVR");
        VUtil::CreateArray(names.v, VT_VARIANT, 1);
        VUtil::PutElement_wstring(names.v, 0, L"thumbnailId");
        VUtil::PutElement_VARIANT(input.v, 3, names.v);
        const LONG sent =
            pvr ? pvr->satellite().Request(L"any", L"GetMediaFromSource", input.v, &output.v, VEK_NOFLAGS, &codes.v)
                : -1;
        // Thrown to reach the handler at the end, so a refused request and a library exception
        // share one exit. Past this point pvr is not null, since a null one gives -1.
        if (sent != 0)
            throw VekException(L"KivMediaV2 GetMediaFromSource failed");
        HeldVariant media;
        if (output.v.vt & VT_ARRAY)
            VUtil::GetElement_VARIANT(output.v, 0, media.v);
        // A reply without an array counts as no media, and the upgrade then ends successfully.
        const LONG count = (media.v.vt & VT_ARRAY) ? VUtil::GetArrayLength(media.v) : 0;
        for (LONG i = 0; i < count; ++i) {
            // An inner handler, so one bad entry does not keep the rest from being upgraded.
            try {
                HeldVariant medium;
                VUtil::GetElement_VARIANT(media.v, i, medium.v);
                const std::wstring id = VUtil::GetElementWString(medium.v, 2);
                const std::wstring thumbnail = VUtil::GetElementWString(medium.v, 3);
                // A match also guarantees two characters, so substr(2) below cannot throw: "RT123"
                // gives "123", and "RT" alone gives an empty string.
                if (thumbnail.compare(0, 2, L"RT") != 0)
                    continue;
                const std::wstring path = GetPathFromId(thumbnail.substr(2)) + L".jpg";
                HeldVariant set, out, setCodes;
                VUtil::CreateArray(set.v, VT_VARIANT, 3);
                VUtil::PutElement_wstring(set.v, 0, id);
                VUtil::PutElement_wstring(set.v, 1, path);
                VUtil::PutElement_bool(set.v, 2, false);
                pvr->satellite().Request(L"any", L"SetThumbnailUrl", set.v, &out.v, VEK_NOFLAGS, &setCodes.v);
            } catch (const VekException& e) {
                logError(L"SeasonPasses::UpgradeThumbnails: %ls", e.getMessage());
            }
        }
    } catch (const VekException& e) {
        logError(L"SeasonPasses::UpgradeThumbnails: %ls", e.getMessage());
        return false;
    }
    logInfo(L"SeasonPasses::UpgradeThumbnails: done");
    return true;
}

// Drops the planned schedules of a pass and plans again in the background. The lambda takes the
// two references instead of this, and builds its own SeasonPasses, so the calling object may be
// gone by then; the checker and the schedules must outlive the work.
void SeasonPasses::StartReplan(int passId)
{
    SeasonPassChecker& checker = m_checker;
    Schedules& schedules = m_schedules;
    checker.RunDetached([&checker, &schedules, passId] {
        // Gives a stop request the chance to end the work before anything is deleted.
        if (checker.WaitForStop(100))
            return;
        // Must precede the check, so that planning starts without the old open schedules.
        SeasonPasses(schedules, checker).RemoveSchedulesForPass(passId);
        try {
            checker.CheckForNewEpisodes();
        } catch (const VekException& e) {
            logError(L"SeasonPasses re-plan: %ls", e.getMessage());
        }
    });
}

void SeasonPasses::StartSettings(int passId, const std::wstring& name, const std::wstring& value)
{
    // The strings are captured by value because the caller's may no longer exist when the work
    // runs.
    m_checker.RunDetached([passId, name, value] { UpdateSchedulesFromPass(passId, name, value); });
}
