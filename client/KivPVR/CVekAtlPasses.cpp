// The satellite's services of season passes and of the media library's
// edits: a client's new pass, and the changes and deletions of schedules and
// passes that the media library hands back through its update callback.

#include "kiv/pvr/CVekAtl.h"

#include "kiv/pvr/DVR.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/ScheduleValues.h"
#include "kiv/pvr/Schedules.h"
#include "kiv/pvr/SeasonPasses.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ResultCodes.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <exception>

namespace {

/// A text element that may also be empty.
std::wstring optionalText(const VARIANT& list, LONG index)
{
    HeldVariant element;
    VUtil::GetElement_VARIANT(list, index, element.v);
    if (element.v.vt == VT_EMPTY || element.v.vt == VT_NULL)
        return std::wstring();
    return VUtil::GetElementWString(list, index);
}

bool parkedOrWaiting(const std::wstring& status)
{
    return status == L"DVRSTATE_SCHEDULED" || status == L"DVRSTATE_SKIP" || status == L"DVRSTATE_CONFLICT";
}

bool refusedProperty(const std::wstring& name)
{
    return name == L"path" || name == L"mimeType" || name == L"mediaType" || name == L"channel" ||
           name == L"channelId";
}

/// Writes start, end, duration, file and status of a schedule row.
bool writeTimes(const Schedule& s)
{
    SQLite db;
    return db.RunQuery(L"UPDATE Schedules SET StartTime = ?, EndTime = ?, Duration = ?, FilePath = ?, Status = ? "
                       L"WHERE ID = ?",
                       {FormatTime3(s.StartTime), FormatTime3(s.StartTime + s.Duration), s.Duration, s.FilePath,
                        s.Status, s.ID},
                       L"UpdateMedium");
}

} // namespace

int CVekAtl::addKivPass(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    const LONG count = VUtil::GetArrayLength(parameters);
    if (count < 8)
        throw VekInvalidParameterException(L"AddKivPass takes 8 or 14 elements");
    const std::wstring user = VUtil::GetElementWString(parameters, 0);
    const bool restrict = VUtil::GetElement_boolLenient(parameters, 1);
    const int mode = static_cast<int>(VUtil::GetElement_long(parameters, 2));
    const std::wstring quality = VUtil::GetElementWString(parameters, 3);
    const int keepUntil = static_cast<int>(VUtil::GetElement_long(parameters, 4));
    const int guideType = static_cast<int>(VUtil::GetElement_long(parameters, 5));
    const int priority = static_cast<int>(VUtil::GetElement_longOrZero(parameters, 6));
    const std::wstring scheduleMedium = optionalText(parameters, 7);
    const int scheduleId = scheduleMedium.empty() ? 0 : GetLocalIdFromKivMediumIdSilent(scheduleMedium);
    int64_t start = 0;
    int duration = 0;
    std::wstring channelName, channel, programName, category;
    if (count >= 14) {
        start = LocalWallClockToTime(VUtil::GetDateElement(parameters, 8));
        duration = static_cast<int>(VUtil::GetElement_long(parameters, 9) / 1000);
        channelName = VUtil::GetElementWString(parameters, 10);
        channel = VUtil::GetElementWString(parameters, 11);
        programName = VUtil::GetElementWString(parameters, 12);
        category = VUtil::GetElementWString(parameters, 13);
    }
    if (!m_owner)
        return E_PENDING;
    m_owner->schedules().waitForInitialization(kStartWaitMs);

    // The channel is looked up as the user who gets the schedules; without
    // that user, or when the look-up fails, nothing is added.
    std::wstring mime, path, thumbnailId, rating, tags, mediaType;
    if (!channel.empty()) {
        if (user.empty())
            return kRefused;
        const int info = GetMediumInfo(user, channel, mime, path, thumbnailId, rating, tags, mediaType);
        if (info < 0 || mime.empty()) {
            const int code = GetMediumFromId(user, channel, mime);
            if (code != 0)
                return code;
        }
    }
    SeasonPasses passes(m_owner->schedules(), m_owner->checker());
    const int added =
        scheduleId > 0
            ? passes.AddPassFromSchedule(scheduleId, thumbnailId, restrict, mode, quality, keepUntil, guideType,
                                         priority, result)
            : passes.Add(user, start, duration, channelName, channel, thumbnailId, rating, tags, programName, category,
                         mime, restrict, mode, quality, keepUntil, guideType, priority, result, 0);
    if (added == SeasonPasses::kExists)
        return 112;
    if (added == SeasonPasses::kFailed)
        return 102;
    if (added == SeasonPasses::kWithdrawn)
        return 101;
    if (result) {
        VariantClear(result);
        VUtil::CreateArray(*result, VT_VARIANT, 2);
        VUtil::PutElement_wstring(*result, 0, GetKivMediumIdFromSeasonPassId(added));
    }
    m_owner->schedules().RearmRecordingTimer();
    return 0;
}

int CVekAtl::updateMedium(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    try {
        logDebug(L"%ls", VUtil::dumpVariant(L"UpdateMedium InParams", parameters).c_str());
        const LONG operation = VUtil::GetElement_longOrZero(parameters, 0);
        const std::wstring id = VUtil::GetElementWString(parameters, 1);
        std::vector<std::pair<std::wstring, std::wstring>> properties;
        if (operation == 0) {
            HeldVariant list;
            VUtil::GetElement_VARIANT(parameters, 2, list.v);
            const LONG count = (list.v.vt & VT_ARRAY) ? VUtil::GetArrayLength(list.v) : 0;
            for (LONG i = 0; i < count; ++i) {
                HeldVariant pair;
                VUtil::GetElement_VARIANT(list.v, i, pair.v);
                properties.emplace_back(VUtil::GetElementWString(pair.v, 0), VUtil::GetElementWString(pair.v, 1));
            }
        }
        if (operation != 0 && operation != 1)
            return 0;
        const int type = GetType(id);
        const int localId = m_owner ? GetLocalIdFromKivMediumIdSilent(id) : 0;
        if (type == 1)
            return updateSchedule(localId, operation, properties);
        if (type == 3)
            return updatePass(localId, operation, properties);
        return 0;
    } catch (const VekException& e) {
        logError(L"UpdateMedium %ls", e.getMessage());
        return kRefused;
    } catch (const std::exception& e) {
        logError(L"UpdateMedium %s", e.what());
        return kRefused;
    } catch (...) {
        logError(L"UpdateMedium ");
        return kRefused;
    }
}

int CVekAtl::updateSchedule(int scheduleId, int operation,
                            const std::vector<std::pair<std::wstring, std::wstring>>& properties)
{
    Schedule s(scheduleId);
    if (s.ID == 0 || !m_owner)
        return 0;
    Schedules& schedules = m_owner->schedules();
    if (operation == 1) {
        schedules.RemoveSchedule(s.ID, false, false);
        return 0;
    }
    int64_t newStart = -1;
    int newDuration = -1;
    for (const auto& [name, value] : properties) {
        if (refusedProperty(name))
            return kRefused;
        if (name == L"thumbnailId" || name == L"kivPassId")
            return 0;
        if (name == L"title")
            Schedule::Update(s.ID, L"Name", value);
        else if (name == L"subTitle")
            Schedule::Update(s.ID, L"Subtitle", value);
        else if (name == L"genre")
            Schedule::Update(s.ID, L"Category", value);
        else if (name == L"description")
            Schedule::Update(s.ID, L"Description", value);
        else if (name == L"startTime") {
            // A running or finished recording keeps its time and its file.
            if (!parkedOrWaiting(s.Status))
                return kRefused;
            newStart = GetTime2(value);
            if (newStart < 0)
                return kRefused;
            s.Status = L"DVRSTATE_SCHEDULED";
        } else if (name == L"duration") {
            if (!parkedOrWaiting(s.Status))
                return kRefused;
            const int seconds = pvrWtoi(value) / 1000;
            if (seconds <= 0)
                return kRefused;
            newDuration = seconds;
        } else if (name == L"keepUntil") {
            Schedule::Update(s.ID, L"KeepUntil", KeepUntilFromName(value));
        } else if (name == L"pvrState") {
            if (value == L"skip") {
                if (s.Status != L"DVRSTATE_SCHEDULED" && s.Status != L"DVRSTATE_CONFLICT")
                    return kRefused;
                Schedule::Update(s.ID, L"Status", std::wstring(L"DVRSTATE_SKIP"));
                s.Status = L"DVRSTATE_SKIP";
                schedules.UpdateConflicts(s.ID);
            } else if (value == L"schedule") {
                if (s.Status != L"DVRSTATE_SKIP" && s.Status != L"DVRSTATE_CONFLICT")
                    return kRefused;
                Schedule::Update(s.ID, L"Status", std::wstring(L"DVRSTATE_SCHEDULED"));
                s.Status = L"DVRSTATE_SCHEDULED";
                schedules.SkipConflictingSchedules(s.ID);
            } else {
                return kRefused;
            }
        }
    }
    if (newStart < 0 && newDuration < 0)
        return 0;

    const Schedule old(s.ID);
    if (newStart >= 0)
        s.StartTime = newStart;
    if (newDuration >= 0)
        s.Duration = newDuration;
    s.EndTime = s.StartTime + s.Duration;
    std::wstring file;
    try {
        file = DVR::ConstructUniqueFileName(s.ChannelMimetype, s.ChannelName, s.Name, s.StartTime, 0);
    } catch (const VekException& e) {
        logError(L"UpdateMedium %ls", e.getMessage());
    }
    if (file.empty())
        return Schedules::kDuplicate;
    s.FilePath = file;
    if (!writeTimes(s))
        return kRefused;
    HeldVariant out;
    const int checked = schedules.Add(s.User, s.ChannelName, s.ChannelMimetype, s.Channel, L"", L"", L"", s.StartTime,
                                      s.Duration, s.Name, s.Category, s.Description, s.Quality, s.Tuner, s.Subtitle,
                                      s.KeepUntil, 0, L"", 0, &out.v, true, s.ID);
    if (checked != 0) {
        // The re-check refused the new time: the row and the library get the old one back.
        writeTimes(old);
        Schedule restored(old.ID);
        restored.AddMedium(1);
        return kRefused;
    }
    Schedule changed(s.ID);
    changed.AddMedium(1);
    return 0;
}

int CVekAtl::updatePass(int passId, int operation, const std::vector<std::pair<std::wstring, std::wstring>>& properties)
{
    SQLite row;
    if (!m_owner || !row.RunQuery(L"SELECT * FROM SeasonPasses WHERE ID = ?", {passId}, L"UpdateMedium") ||
        row.GetRowCount() != 1)
        return 0;
    SeasonPasses passes(m_owner->schedules(), m_owner->checker());
    if (operation == 1) {
        passes.RemoveSeasonPass(passId, true);
        return 0;
    }
    auto set = [passId](const wchar_t* column, const SqlValue& value) {
        SQLite db;
        db.RunQuery(std::wstring(L"UPDATE SeasonPasses SET ") + column + L" = ? WHERE ID = ?", {value, passId},
                    L"UpdateMedium");
    };
    for (const auto& [name, value] : properties) {
        if (refusedProperty(name))
            return kRefused;
        if (name == L"thumbnailId" || name == L"title")
            return 0;
        if (name == L"genre") {
            set(L"Category", value);
            passes.StartSettings(passId, name, value);
            return 0;
        }
        if (name == L"keepUntil") {
            set(L"KeepUntil", KeepUntilFromName(value));
            passes.StartSettings(passId, name, value);
            return 0;
        }
        if (name == L"rating") {
            passes.StartSettings(passId, name, value);
            return 0;
        }
        if (name == L"startTime") {
            const int64_t start = GetTime2(value);
            if (start < 0)
                return kRefused;
            set(L"StartDate", FormatTime3(start));
        } else if (name == L"duration") {
            const int seconds = pvrWtoi(value) / 1000;
            if (seconds <= 0)
                return kRefused;
            set(L"Duration", seconds);
        } else if (name == L"scheduleMode") {
            set(L"ScheduleMode", ScheduleModeFromText(value));
        } else if (name == L"restrictOneChannel") {
            set(L"RestrictToOneChannel", pvrWtoi(value));
        } else if (name == L"searchTVGuide") {
            set(L"GuideType", pvrWtoi(value));
        } else if (name == L"tags") {
        } else if (name == L"priority") {
            int wanted = pvrWtoi(value);
            if (wanted < 1)
                return kRefused;
            if (wanted == row.GetInt(L"Priority"))
                return 0;
            const int ranked = SeasonPasses::GetNextPriority() - 1;
            const bool lowered = wanted > ranked;
            if (lowered)
                wanted = ranked;
            if (!SeasonPasses::MovePass(passId, wanted))
                return kRefused;
            passes.StartReplan(passId);
            if (lowered)
                AddPassToKivMedia(passId, L"", L"", L"");
            return 0;
        } else {
            continue;
        }
        passes.StartReplan(passId);
        return 0;
    }
    return 0;
}
