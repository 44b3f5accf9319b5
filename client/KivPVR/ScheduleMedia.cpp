// How schedules and season passes appear in the media library: their
// entries (lists of name/value pairs) and the AddMedium/AddMedia requests
// that bring back the entries' identifiers.

#include "kiv/pvr/Schedule.h"

#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/ScheduleValues.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <climits>
#include <functional>
#include <vector>

namespace {

/// One name/value pair of an entry, written once the entry's length is known.
struct Property {
    std::wstring name;
    std::wstring text;
    // Decides which of the two values putProperties writes; the other one is ignored.
    bool isNumber{false};
    LONG number{0};
};

Property text(const wchar_t* name, const std::wstring& value) { return {name, value, false, 0}; }
Property number(const wchar_t* name, int64_t value)
{
    // The comparison happens on the 64-bit value, before the cast, so a large value sticks at the
    // limit instead of wrapping to a negative number. A duration of 2,200,000 s is 2,200,000,000
    // ms and goes out as 2,147,483,647.
    const LONG clamped = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<LONG>(value);
    return {name, std::wstring(), true, clamped};
}

// The array is created at its final length and filled by index, so optional properties have to be
// pushed before this call. A property's position in the vector is its position in the entry.
void putProperties(VARIANT& list, const std::vector<Property>& properties)
{
    VUtil::CreateArray(list, VT_VARIANT, static_cast<LONG>(properties.size()));
    for (size_t i = 0; i < properties.size(); ++i) {
        const Property& p = properties[i];
        if (p.isNumber)
            VUtil::PutPair_long(list, static_cast<LONG>(i), p.name, p.number);
        else
            VUtil::PutPair(list, static_cast<LONG>(i), p.name, p.text);
    }
}

/// Moves from into to (to's old value is cleared).
void moveVariant(VARIANT& from, VARIANT& to)
{
    // The assignment copies only the VARIANT structure, so both sides then refer to the same
    // array. Clearing the target first frees its old content, and re-initialising the source
    // without clearing it leaves the array with a single owner. The two arguments must be
    // different variants.
    VariantClear(&to);
    to = from;
    VariantInit(&from);
}

/// Sends an AddMedium request; element 0 of the answer (the identifier) goes
/// to store. A bus error or a missing identifier throws before anything is stored.
void sendAddMedium(const VARIANT& entry, const VARIANT& users, int flag,
                   const std::function<void(const std::wstring&)>& store)
{
    HeldVariant input, output, codes;
    // Slots of the request: 0 the source name, 1 the entry, 2 the users, 3 the flag. Slot 2 is
    // left unwritten when the caller passes an empty variant.
    VUtil::CreateArray(input.v, VT_VARIANT, 4);
    VUtil::PutElement_wstring(input.v, 0, L"PVR");
    VUtil::PutElement_VARIANT(input.v, 1, entry);
    if (users.vt != VT_EMPTY)
        VUtil::PutElement_VARIANT(input.v, 2, users);
    VUtil::PutElement_long(input.v, 3, flag);
    PVRVek::instance()->satellite().Request(L"any", L"AddMedium", input.v, &output.v, VEK_NOFLAGS, &codes.v);
    // An empty answer would erase the identifier that the row holds.
    const std::wstring id = VUtil::GetElementWString(output.v, 0);
    if (id.empty())
        logError(L"AddMedium: the media library gave no identifier");
    else
        store(id);
    // The return code is looked at after the identifier has been dealt with: a non-zero code is
    // logged and does not undo what store wrote.
    const int code = VUtil::GetSingleRetcode(codes.v);
    if (code != 0)
        logError(L"AddMedium vek request error: %x", static_cast<unsigned>(code));
}

} // namespace

// Builds the entry without sending it. The result reaches the caller's variant only in the last
// step, so after a VekException it still holds what it held before; with ID 0 it is cleared.
// AddMedium relies on this when it starts with an empty variant and tests for VT_EMPTY afterwards.
void Schedule::AddMediumPrepare(VARIANT& entry)
{
    if (ID == 0) {
        logError(L"AddMediumPrepare will not addmedium id 0");
        VariantClear(&entry);
        return;
    }
    try {
        const bool haveInstance = PVRVek::instance() != nullptr;
        logDebug(L"AddMedium %ls", haveInstance ? GetKivMediumIdFromScheduleId(ID).c_str() : L"");
        // GetThumbnailEntry is asked only for a video schedule that has no ThumbnailId of its own.
        // A MIME type shorter than five characters, or an empty one, simply compares unequal.
        const bool thumbnail =
            !ThumbnailId.empty() || (ChannelMimetype.compare(0, 5, L"video") == 0 && GetThumbnailEntry(ID));
        const std::wstring mediaType = (IsWaitingStatus(Status) ? L"schedule." : L"") + GetMediaType(ChannelMimetype);
        // The end is computed from start and duration; the EndTime field is used only when that
        // sum is not positive. A start of 1000 with a duration of 1800 gives 2800, while the
        // duration property becomes 1,800,000 because it is sent in milliseconds.
        const int64_t end = StartTime + Duration;
        // The order matters: AddMedia takes the path from element 1 of each entry, so "path" must
        // stay second in this list. New properties belong further down.
        std::vector<Property> properties = {
            text(L"kivMediumId", GetMediumId(ID)),
            text(L"path", FilePath),
            text(L"mimeType", ChannelMimetype),
            text(L"mediaType", mediaType),
            text(L"title", Name + L" " + FormatTime4(StartTime)),
            text(L"channel", ChannelName),
            text(L"subTitle", Subtitle),
            text(L"genre", Category),
            text(L"description", Description),
            text(L"startTime", FormatTime2(StartTime)),
            text(L"endTime", FormatTime2(end > 0 ? end : EndTime)),
            number(L"duration", Duration < 0 ? 0 : static_cast<int64_t>(Duration) * 1000),
            text(L"sourceSatellite", L"TzPVR"),
            text(L"keepUntil", KeepUntilName(KeepUntil)),
            text(L"channelId", Channel),
            text(L"updateCallback", L"UpdateMedium"),
            text(L"pvrState", GetPvrState(Status)),
        };
        // The size travels as text because number() would cap it at 2,147,483,647, just under 2
        // GiB.
        if (FileSize != 0)
            properties.push_back(text(L"size", std::to_wstring(FileSize)));
        // Owner holds the season pass ID as decimal text and is empty for a schedule that belongs
        // to no pass; SetOwner and ClearOwner write it that way.
        if (!Owner.empty())
            properties.push_back(text(L"kivPassId", GetKivMediumIdFromSeasonPassId(pvrWtoi(Owner))));
        // The schedule's own ThumbnailId wins; otherwise an identifier is made from the schedule
        // ID, which is done only while a PVRVek instance exists. Without one the pair is sent with
        // an empty text.
        if (thumbnail)
            properties.push_back(text(L"thumbnailId", !ThumbnailId.empty() ? ThumbnailId
                                                      : haveInstance       ? MakeScheduleMediumId(ID)
                                                                           : std::wstring()));
        if (!IsPlannedStatus(Status))
            properties.push_back(text(L"creationDate", FormatTime2(StartTime)));
        if (!Rating.empty())
            properties.push_back(text(L"rating", Rating));
        if (!Tags.empty())
            properties.push_back(text(L"tags", Tags));
        HeldVariant list;
        putProperties(list.v, properties);
        logDebug(L"AddMedium PVR State %ls", GetPvrState(Status).c_str());
        moveVariant(list.v, entry);
    } catch (const VekException& e) {
        logError(L"Schedule::AddMedium: %ls", e.getMessage());
    }
}

void Schedule::AddMedium(int flag)
{
    if (ID == 0) {
        logError(L"AddMediumPrepare will not addmedium id 0");
        return;
    }
    if (!PVRVek::instance())
        return;
    HeldVariant entry;
    AddMediumPrepare(entry.v);
    // An entry that could not be built is not sent.
    if (entry.v.vt == VT_EMPTY)
        return;
    try {
        HeldVariant users;
        VUtil::CreateArray(users.v, VT_VARIANT, 1);
        VUtil::PutElement_wstring(users.v, 0, User);
        // The lambda captures this plain number, and the identifier is written to the row with
        // that ID, not into this object.
        const int id = ID;
        sendAddMedium(entry.v, users.v, flag, [id](const std::wstring& kivMediumId) {
            Schedule::AssignKivMediumId(id, kivMediumId);
        });
    } catch (const VekException& e) {
        logError(L"Schedule::AddMedium: %ls", e.getMessage());
    }
}

// Sends many entries in one request and matches the returned identifiers to them by position.
// Unlike AddMedium, it finds the rows to update by file path rather than by ID.
void Schedule::AddMedia(const VARIANT& entries, int flag)
{
    try {
        const LONG count = VUtil::GetArrayLengthEmpty(entries);
        if (count <= 0)
            return;
        // Paths are collected before the request, so an entry that cannot be read throws before
        // anything is sent.
        std::vector<std::wstring> paths;
        for (LONG i = 0; i < count; ++i) {
            HeldVariant entry, pair;
            VUtil::GetElement_VARIANT(entries, i, entry.v);
            // Element 1 of an entry is its path pair, and element 1 of that pair is the value,
            // after the name.
            VUtil::GetElement_VARIANT(entry.v, 1, pair.v);
            paths.push_back(VUtil::GetElementWString(pair.v, 1));
        }
        if (!PVRVek::instance())
            return;
        HeldVariant input, output, codes, ids;
        VUtil::CreateArray(input.v, VT_VARIANT, 4);
        VUtil::PutElement_wstring(input.v, 0, L"PVR");
        VUtil::PutElement_VARIANT(input.v, 1, entries);
        VUtil::PutElement_long(input.v, 3, flag);
        PVRVek::instance()->satellite().Request(L"any", L"AddMedia", input.v, &output.v, VEK_NOFLAGS, &codes.v);
        VUtil::GetElement_VARIANT(output.v, 0, ids.v);
        // Position is the only link between entries and identifiers. If three entries bring back
        // two identifiers, none is stored, since it is unknown which entry was left out.
        if (VUtil::GetArrayLength(ids.v) == count) {
            // Every identifier is read before the first is stored.
            std::vector<std::wstring> given;
            for (LONG i = 0; i < count; ++i)
                given.push_back(VUtil::GetElementWString(ids.v, i));
            for (LONG i = 0; i < count; ++i)
                AssignKivMediumId(paths[static_cast<size_t>(i)], given[static_cast<size_t>(i)]);
        }
        const int code = VUtil::GetSingleRetcode(codes.v);
        if (code != 0)
            logError(L"AddMedia vek request error: %x", static_cast<unsigned>(code));
    } catch (const VekException& e) {
        logError(L"Schedule::AddMedia: %ls", e.getMessage());
    }
}

// Thumbnail, rating and tags come from the caller; the rest is read from the pass's row, which
// must exist exactly once. Failures are logged and not reported to the caller.
void AddPassToKivMedia(int passId, const std::wstring& thumbnailId, const std::wstring& rating,
                       const std::wstring& tags)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT * FROM SeasonPasses WHERE ID = ?", {passId}, L"AddPassToKivMedia") ||
        db.GetRowCount() != 1) {
        logError(L"AddPassToKivMedia: pass %d is not in db", passId);
        return;
    }
    if (!PVRVek::instance())
        return;
    try {
        const std::wstring mime = db.GetString(L"ChannelMimetype");
        // Here element 1 is the media type and the path comes later, so this entry does not have
        // the layout that AddMedia reads.
        std::vector<Property> properties = {
            text(L"kivMediumId", GetKivMediumIdFromSeasonPassId(passId)),
            text(L"mediaType", GetSeasonPassMediaType(mime)),
            text(L"channel", db.GetString(L"ChannelName")),
            text(L"channelId", db.GetString(L"ChannelMedium")),
            text(L"scheduleMode", ScheduleModeToText(db.GetInt(L"ScheduleMode"))),
            number(L"restrictOneChannel", db.GetInt(L"RestrictToOneChannel")),
            text(L"keepUntil", KeepUntilName(db.GetInt(L"KeepUntil"))),
            text(L"startTime", FormatTime2(db.GetColumnTime(L"StartDate"))),
            number(L"duration", static_cast<int64_t>(db.GetInt(L"Duration")) * 1000),
            text(L"title", db.GetString(L"ProgramName")),
            text(L"genre", db.GetString(L"Category")),
            text(L"path", MakeSeasonPassMediumId(passId)),
            text(L"sourceSatellite", L"TzPVR"),
            text(L"updateCallback", L"UpdateMedium"),
            number(L"searchTVGuide", db.GetInt(L"GuideType")),
            number(L"priority", db.GetInt(L"Priority")),
        };
        if (!thumbnailId.empty())
            properties.push_back(text(L"thumbnailId", thumbnailId));
        if (!rating.empty())
            properties.push_back(text(L"rating", rating));
        // "news  sport" with two blanks gives the words "news" and "sport" and three pairs:
        // "news", "sport" and an empty one.
        if (!tags.empty()) {
            // One pair per blank plus one; words run out into empty texts.
            std::vector<std::wstring> words;
            size_t blanks = 0;
            std::wstring word;
            for (const wchar_t c : tags) {
                if (c != L' ') {
                    word += c;
                    continue;
                }
                ++blanks;
                if (!word.empty())
                    words.push_back(word);
                word.clear();
            }
            // The last word has no blank after it, so the loop has not stored it yet.
            if (!word.empty())
                words.push_back(word);
            // There can be at most one word more than there are blanks, so this count covers every
            // word.
            for (size_t i = 0; i <= blanks; ++i)
                properties.push_back(text(L"tags", i < words.size() ? words[i] : std::wstring()));
        }
        HeldVariant entry, noUsers;
        putProperties(entry.v, properties);
        // noUsers is never filled, which makes sendAddMedium skip the users slot. The callback
        // runs only for a non-empty identifier and uses its own SQLite object, apart from the one
        // that read the row.
        sendAddMedium(entry.v, noUsers.v, 1, [passId](const std::wstring& kivMediumId) {
            SQLite update;
            if (!update.RunQuery(L"UPDATE SeasonPasses SET KivMediumId = ? WHERE ID = ?", {kivMediumId, passId},
                                 L"AssignKivMediumId"))
                logError(L"SeasonPasses::AssignKivMediumId: SQL error for pass %d", passId);
            logDebug(L"AddPassToKivMedia, kivMediumId %ls", kivMediumId.c_str());
        });
    } catch (const VekException& e) {
        logError(L"Schedule::AddMedium: %ls", e.getMessage());
    }
}
