// The schedule manager's admission of new schedules: the window and the
// file name, the conflict check against the tuners and the other schedules,
// the immediate start of a programme on the air, and the conflict list a
// client asks for.

#include "kiv/pvr/Schedules.h"

#include "kiv/pvr/DVR.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/ScheduleValues.h"
#include "kiv/pvr/TimeFormats.h"
#include "ScheduleOverlap.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace {

void putText(VARIANT* out, const std::wstring& text)
{
    if (!out)
        return;
    VariantClear(out);
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocString(text.c_str());
}

std::wstring mediumIdOf(int id)
{
    return PVRVek::instance() ? GetKivMediumIdFromScheduleId(id) : std::wstring();
}

/// The conflict list: one 8-element array per schedule.
void fillConflictList(VARIANT& out, const std::vector<const Schedule*>& list)
{
    VariantClear(&out);
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
        const Schedule& q = *list[i];
        HeldVariant entry;
        VUtil::CreateArray(entry.v, VT_VARIANT, 8);
        VUtil::PutElement_wstring(entry.v, 0, q.Name);
        VUtil::PutElement_wstring(entry.v, 1, mediumIdOf(q.ID));
        VUtil::PutElement_wstring(entry.v, 2, q.ChannelName);
        VUtil::PutElement_time(entry.v, 3, q.StartTime);
        VUtil::PutElement_time(entry.v, 4, q.EndTime);
        VUtil::PutElement_wstring(entry.v, 5, q.Subtitle);
        VUtil::PutElement_long(entry.v, 6, static_cast<LONG>(q.Duration) * 1000);
        VUtil::PutElement_wstring(entry.v, 7, GetPvrState(q.Status));
        VUtil::PutElement_VARIANT(out, static_cast<LONG>(i), entry.v);
    }
}

/// What the check asks of a schedule that gives way (applied only on success).
enum class GiveWay { Skip, Cancel, Conflict };

} // namespace

int Schedules::priorityOf(const std::wstring& owner)
{
    if (owner.empty())
        return 0;
    const int pass = pvrWtoi(owner);
    if (pass <= 0)
        return 0;
    SQLite db;
    if (!db.RunQuery(L"SELECT Priority FROM SeasonPasses WHERE ID = ?", {pass}, L"GetPriority") ||
        db.GetRowCount() == 0)
        return 0;
    return db.GetInt(L"Priority");
}

int Schedules::CheckForScheduleConflicts(const std::wstring& name, const std::wstring& channel,
                                         const std::wstring& channelMimetype, int64_t startTime, int duration,
                                         VARIANT* conflicts, int excludeId, int priority, bool bump,
                                         bool samePriorityYields, const std::wstring& channelName, bool force,
                                         bool countParked, std::map<int, int>& changed)
{
    const wchar_t* const context = L"CheckForScheduleConflicts";
    try {
        const std::wstring s = FormatTime3(startTime);
        SQLite duplicates;
        if (!duplicates.RunQuery(std::wstring(L"SELECT ID FROM Schedules WHERE Name = ? AND Channel = ? AND "
                                              L"StartTime = ? AND Duration = ? AND Status IN ") +
                                     kDuplicateRelevant + L" AND ID <> ?",
                                 {name, channel, s, duration, excludeId}, context))
            return SQLite::kStatementFailed;
        if (duplicates.GetRowCount() > 0) {
            putText(conflicts, mediumIdOf(duplicates.GetInt(L"ID")));
            return kDuplicate;
        }
        if (!TakesPartInConflicts(channelMimetype))
            return 0;
        const int tuners = channelMimetype == kInputDevice ? 1 : GetTunerCount(channelMimetype);
        if (tuners < 1) {
            logDebug(L"No tuner for %ls, skipping program", channelMimetype.c_str());
            return kNoTuner;
        }
        std::vector<Schedule> rows;
        if (!LoadOverlapping(rows, channelMimetype, channel, startTime, startTime + duration, excludeId,
                             countParked ? kActiveAndParked : kActive, 0))
            return SQLite::kStatementFailed;
        if (rows.empty())
            return 0;

        std::vector<const Schedule*> list;
        std::vector<std::pair<Schedule*, GiveWay>> giveWays;
        bool samePriorityStays = false;
        bool reached = false;
        auto listed = [&list](const Schedule& q) {
            return std::any_of(list.begin(), list.end(), [&q](const Schedule* p) { return p->ID == q.ID; });
        };
        auto add = [&](const Schedule& q) {
            if (!listed(q))
                list.push_back(&q);
        };
        // Making way is decided here and done only when the new schedule is let in.
        auto giveWay = [&](Schedule& q) {
            if (q.Status == L"DVRSTATE_SKIP")
                return;
            giveWays.emplace_back(&q, q.Status == L"DVRSTATE_RECORDING" ? GiveWay::Cancel : GiveWay::Skip);
            q.Status = L"DVRSTATE_SKIP";
        };
        for (const int64_t t : SamplePoints(startTime, duration, rows)) {
            for (Schedule& q : rows) {
                if (!CountsAt(q, t))
                    continue;
                if (q.Owner.empty()) {
                    if (force)
                        giveWay(q);
                    else
                        add(q);
                    continue;
                }
                const int p = priorityOf(q.Owner);
                if (p == priority) {
                    if (samePriorityYields || q.ChannelName != channelName)
                        giveWay(q);
                    else
                        samePriorityStays = true;
                } else if (priority <= 0 || priority > p) {
                    if (force)
                        giveWay(q);
                    else
                        add(q);
                } else if (bump) {
                    if (force) {
                        giveWay(q);
                    } else if (q.Status != L"DVRSTATE_CONFLICT") {
                        giveWays.emplace_back(&q, GiveWay::Conflict);
                        q.Status = L"DVRSTATE_CONFLICT";
                    }
                }
            }
            if (static_cast<int>(list.size()) >= tuners)
                reached = true;
            if (!reached)
                list.clear();
        }
        if (!list.empty()) {
            if (conflicts)
                fillConflictList(*conflicts, list);
            return kConflicts;
        }
        if (samePriorityStays)
            return kSamePriorityStays;
        for (const auto& [q, action] : giveWays) {
            if (action == GiveWay::Cancel)
                CancelSchedule(q->ID);
            else
                Schedule::Update(q->ID, L"Status", action == GiveWay::Skip ? L"DVRSTATE_SKIP" : L"DVRSTATE_CONFLICT");
            changed[q->ID] = 1;
        }
        return 0;
    } catch (const std::exception& e) {
        logError(L"CheckForScheduleConflicts: %s", e.what());
        return -1;
    }
}

void Schedules::reportChanged(const std::map<int, int>& changed)
{
    if (changed.empty() || !PVRVek::instance())
        return;
    HeldVariant entries;
    VUtil::CreateArray(entries.v, VT_VARIANT, static_cast<LONG>(changed.size()));
    LONG i = 0;
    for (const auto& entry : changed) {
        Schedule q(entry.first);
        HeldVariant prepared;
        q.AddMediumPrepare(prepared.v);
        VUtil::PutElement_VARIANT(entries.v, i++, prepared.v);
    }
    Schedule::AddMedia(entries.v, 1);
}

int Schedules::Add(const std::wstring& user, const std::wstring& channelName, const std::wstring& channelMimetype,
                   const std::wstring& channel, const std::wstring& thumbnailId, const std::wstring& rating,
                   const std::wstring& tags, int64_t startTime, int duration, const std::wstring& name,
                   const std::wstring& category, const std::wstring& description, const std::wstring& quality,
                   const std::wstring& tuner, const std::wstring& subtitle, int keepUntil, int recordNow,
                   std::wstring episodeUrl, int force, VARIANT* result, bool isUpdate, int existingId)
{
    logInfo(L"SCHEDULE %ls  channel name: %ls mime: %ls channel: %ls start time: %d duration: %d category: %ls "
            L"description: %ls user: %ls quality: %ls tuner: %ls subTitle %ls keepUntil %d recordNow %d",
            name.c_str(), channelName.c_str(), channelMimetype.c_str(), channel.c_str(), static_cast<int>(startTime),
            duration, category.c_str(), description.c_str(), user.c_str(), quality.c_str(), tuner.c_str(),
            subtitle.c_str(), keepUntil, recordNow);
    const int64_t current = now();
    // A planned programme keeps its end when its start has passed: only the
    // rest of it is on the air. A recording made now lasts its Duration.
    int64_t start = recordNow != 0 ? current : startTime / 60 * 60 + 1;
    const int64_t end = start + duration;
    if (start < current)
        start = current;
    logDebug(L"Times Start %ls %d, Duration %d, Now %d", FormatTimeText(start).c_str(), static_cast<int>(start),
             duration, static_cast<int>(current));
    logDebug(L"End %ls %u, Now %ls %u", FormatTimeText(end).c_str(), static_cast<unsigned>(end),
             FormatTimeText(current).c_str(), static_cast<unsigned>(current));
    // Nothing to record: a negative length, or a planned programme that is
    // over or has no length.
    if (duration < 0 || (recordNow == 0 && (duration == 0 || end <= current))) {
        logWarn(L"Schedules::Add: no time left to record %ls", name.c_str());
        return kNoTimeLeft;
    }
    int remaining = (current >= start && current < end) ? static_cast<int>(end - current) : 0;
    if (recordNow == 1 && channelMimetype.compare(0, 10, L"video/x-tv") != 0)
        remaining = duration;

    Schedule schedule;
    schedule.User = user;
    schedule.ChannelName = channelName;
    schedule.ChannelMimetype = channelMimetype;
    schedule.Channel = channel;
    schedule.StartTime = start;
    schedule.EndTime = end;
    schedule.Duration = duration;
    schedule.Name = name;
    schedule.Category = category;
    schedule.Description = description;
    schedule.Quality = quality;
    schedule.Tuner = tuner;
    schedule.Subtitle = subtitle;
    schedule.EpisodeTitle = subtitle;
    schedule.EpisodeUrl = episodeUrl;
    schedule.KeepUntil = keepUntil;
    schedule.Status = L"DVRSTATE_SCHEDULED";
    schedule.Type = L"Automatic";
    try {
        schedule.FilePath = DVR::ConstructUniqueFileName(channelMimetype, channelName, name, start, 0);
    } catch (const VekException& e) {
        // A channel type that names no recording file.
        logError(L"Schedules::Add: %ls", e.getMessage());
    }
    if (schedule.FilePath.empty())
        return kDuplicate;

    std::map<int, int> changed;
    const int checked = CheckForScheduleConflicts(name, channel, channelMimetype, start,
                                                  static_cast<int>(end - start), result, existingId, 0, force != 0,
                                                  false, std::wstring(), force != 0, false, changed);
    if (checked != 0)
        return checked;
    reportChanged(changed);

    const bool immediate = remaining > 0 || (recordNow != 0 && duration == 0);
    if (!immediate && recordNow != 0 && episodeUrl.empty())
        return kNoTimeLeft;
    int length = 0;
    std::wstring pending;
    if (immediate) {
        const int r = startNow(schedule, remaining, end, isUpdate, length);
        if (r != 0)
            return r;
        pending = schedule.FilePath;
    }
    return storePlain(schedule, pending, isUpdate, existingId, thumbnailId, rating, tags, length, remaining,
                      result);
}

int Schedules::startNow(Schedule& schedule, int remaining, int64_t end, bool isUpdate, int& length)
{
    PVRVek* pvr = PVRVek::instance();
    if (!pvr)
        return 1;
    std::wstring mime, path, thumbnail, rating, tags, mediaType;
    const int found =
        pvr->satellite().GetMediumInfo(schedule.User, schedule.Channel, mime, path, thumbnail, rating, tags, mediaType);
    if (found != 0)
        return found;
    bool rewritten = false;
    if (!path.empty()) {
        const std::wstring url = DVR::ReplaceWildcardInUrl(path, FormatTime3(schedule.StartTime));
        if (url != path) {
            schedule.EpisodeUrl = url;
            rewritten = true;
        }
    }
    if (mime != kInputDevice)
        schedule.EpisodeUrl.clear();
    const int folder = CheckRecordingDirectory(DVR::GetRecordingDirectory(schedule.ChannelMimetype));
    if (folder != 0)
        return folder;
    length = CalculateAppropriateDuration(remaining, schedule.ChannelMimetype, schedule.Channel, schedule.StartTime,
                                          end);
    if (length > 0 && !ClearDiskSpace(DVR::GetRecordingDirectory(schedule.ChannelMimetype), schedule.ChannelMimetype,
                                      length, schedule.Quality))
        return kNoDiskSpace;
    const int64_t current = now();
    schedule.StartTime = current;
    if (!rewritten) {
        schedule.FilePath =
            DVR::ConstructUniqueFileName(schedule.ChannelMimetype, schedule.ChannelName, schedule.Name, current, 0);
        if (schedule.FilePath.empty())
            return kDuplicate;
    } else {
        schedule.EndTime = ((current + length) / 60 + 1) * 60;
    }
    const std::wstring requested = schedule.FilePath;
    AddPendingRecordingFile(requested);
    schedule.Status = L"DVRSTATE_RECORDING";
    schedule.Duration = length;
    if (!isUpdate && !schedule.Insert()) {
        RemovePendingRecordingFile(requested);
        return SQLite::kStatementFailed;
    }
    std::wstring file = requested;
    const int r = DVR::StartScheduleRecording(schedule.User, schedule.EpisodeUrl, schedule.ChannelMimetype, file,
                                              schedule.Channel, length, schedule.Quality, 1,
                                              FormatTime3(schedule.StartTime));
    if (r != 0) {
        SQLite drop;
        drop.RunQuery(L"DELETE FROM Schedules WHERE Status = ? AND FilePath = ?", {schedule.Status, requested},
                      L"Schedules::Add");
        RemovePendingRecordingFile(requested);
        DVR::DeleteRecordingFile(requested);
        logDebug(L"Deleting %ls because recording couldn't start", requested.c_str());
        return r;
    }
    if (file != requested) {
        logInfo(L"Schedules::Add : KSC has changed recording filename to %ls", file.c_str());
        Schedule::Delete(requested);
        DVR::DeleteRecordingFile(requested);
        schedule.FilePath = file;
    }
    schedule.Type = L"Manual";
    return 0;
}

int Schedules::storePlain(Schedule& schedule, const std::wstring& pending, bool isUpdate, int existingId,
                          const std::wstring& thumbnailId, const std::wstring& rating, const std::wstring& tags,
                          int length, int remaining, VARIANT* result)
{
    if (!isUpdate && (schedule.Status != L"DVRSTATE_RECORDING" || schedule.FilePath != pending)) {
        if (!schedule.Insert()) {
            logError(L"Schedules::Add Failed insert %ls %ls", schedule.FilePath.c_str(), pending.c_str());
            RemovePendingRecordingFile(pending);
            return SQLite::kStatementFailed;
        }
    }
    RemovePendingRecordingFile(pending);
    SQLite found;
    const bool ran = isUpdate ? found.RunQuery(L"SELECT * FROM Schedules WHERE ID = ?", {existingId}, L"Schedules::Add")
                              : found.RunQuery(L"SELECT * FROM Schedules WHERE FilePath = ? AND Status = ?",
                                               {schedule.FilePath, schedule.Status}, L"Schedules::Add");
    if (!ran)
        return SQLite::kStatementFailed;
    if (found.GetRowCount() != 1) {
        logError(L"Schedules::Add could not find what I just added %d %ls", found.GetRowCount(),
                 schedule.FilePath.c_str());
        return SQLite::kStatementFailed;
    }
    Schedule stored;
    stored.ReadRow(found);
    if (!isUpdate) {
        stored.ThumbnailId = thumbnailId;
        stored.Rating = rating;
        stored.Tags = tags;
        stored.AddMedium(1);
    }
    RearmRecordingTimer();
    if (length > 0 || remaining > 0) {
        if (PVRVek* pvr = PVRVek::instance())
            pvr->satellite().NotifyStartRecording(stored);
        logDebug(L"Done Notifying start recording");
    }
    putText(result, mediumIdOf(stored.ID));
    return 0;
}

int Schedules::GetConflicts(const std::wstring& kivMediumId, VARIANT* out)
{
    try {
        const Schedule schedule(GetScheduleIdFromKivMediumId(kivMediumId));
        if (schedule.ID == 0)
            return kNoSuchSchedule;
        HeldVariant list;
        std::map<int, int> changed;
        const int r = CheckForScheduleConflicts(schedule.Name, schedule.Channel, schedule.ChannelMimetype,
                                                schedule.StartTime, schedule.Duration, &list.v, schedule.ID, 0, false,
                                                false, std::wstring(), false, true, changed);
        if (list.v.vt != VT_EMPTY && out) {
            VariantClear(out);
            VUtil::CreateArray(*out, VT_VARIANT, 1);
            VUtil::PutElement_VARIANT(*out, 0, list.v);
        }
        return r;
    } catch (const std::exception& e) {
        logError(L"GetConflicts %s", e.what());
        return -1;
    }
}
