// A recording's description for clients that name it by its library
// identifier: name/value pairs from its Schedules row.

#include "kiv/pvr/Schedules.h"

#include "kiv/pvr/DVR.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"
#include "kiv/vek/VekException.h"

#include <cwctype>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

/// Adds the pair when its value, trimmed of white space, is not empty.
void addNonEmptyInfo(Pairs& pairs, const wchar_t* name, const std::wstring& value)
{
    size_t first = 0;
    size_t last = value.size();
    while (first < last && std::iswspace(value[first]))
        ++first;
    while (last > first && std::iswspace(value[last - 1]))
        --last;
    if (first < last)
        pairs.emplace_back(name, value.substr(first, last - first));
}

std::wstring durationText(int seconds)
{
    if (seconds < 60)
        return std::to_wstring(seconds) + L" sec";
    return std::to_wstring((static_cast<int64_t>(seconds) + 59) / 60) + L" min";
}

/// The candidate pairs of a row under the names given in table order.
Pairs describe(const SQLite& row, const wchar_t* const (&names)[10], bool withSubtitle)
{
    const std::wstring values[] = {
        row.GetString(L"FilePath"),
        DVR::GetRecordingMimetype(row.GetString(L"ChannelMimetype")),
        row.GetString(L"Name"),
        row.GetString(L"ChannelName"),
        row.GetString(L"EpisodeTitle"),
        row.GetString(L"EpisodeUrl"),
    };
    Pairs pairs;
    for (size_t i = 0; i < 6; ++i)
        addNonEmptyInfo(pairs, names[i], values[i]);
    if (withSubtitle)
        addNonEmptyInfo(pairs, L"Subtitle", row.GetString(L"Subtitle"));
    addNonEmptyInfo(pairs, names[6], row.GetString(L"Category"));
    addNonEmptyInfo(pairs, names[7], row.GetString(L"Description"));
    addNonEmptyInfo(pairs, names[8], row.GetString(L"StartTime"));
    addNonEmptyInfo(pairs, names[9], durationText(row.GetInt(L"Duration")));
    return pairs;
}

const wchar_t* const kInfoNames[10] = {L"Medium", L"Mimetype", L"Name",        L"Channel",    L"Title",
                                       L"Url",    L"Genre",    L"Description", L"Start Time", L"Duration"};
const wchar_t* const kListNames[10] = {L"path", L"mimeType", L"title",       L"channel",   L"subTitle",
                                       L"url",  L"genre",    L"description", L"startTime", L"duration"};

/// The Schedules row of a recording's identifier; a season pass's
/// identifier names no recording, even when a schedule has the pass's ID.
bool selectRecording(SQLite& db, const std::wstring& mediumId)
{
    const int id = PVRVek::instance() ? GetScheduleIdFromKivMediumId(mediumId) : 0;
    return db.RunQuery(L"SELECT * FROM Schedules WHERE ID = ?", {id}, L"Schedules::GetFilenameFromID");
}

void putPairs(VARIANT& out, const Pairs& pairs, LONG extra)
{
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(pairs.size()) + extra);
    for (size_t i = 0; i < pairs.size(); ++i)
        VUtil::PutPair(out, static_cast<LONG>(i), pairs[i].first, pairs[i].second);
}

} // namespace

int Schedules::GetFileInfoFromID(const std::wstring& mediumId, VARIANT& out)
{
    SQLite db;
    if (!selectRecording(db, mediumId))
        return SQLite::kStatementFailed;
    if (db.GetRowCount() == 0)
        return kNoSuchSchedule;
    const Pairs pairs = describe(db, kInfoNames, true);
    const int position = db.FindIndex(L"PlayPosition") < 0 ? 0 : db.GetInt(L"PlayPosition");
    logDebug(L"Schedules::GetFileInfoFromID: PlayPosition found = %d", position);
    VariantClear(&out);
    putPairs(out, pairs, 1);
    VUtil::PutPair_long(out, static_cast<LONG>(pairs.size()), L"PlayPosition", position);
    return 0;
}

int Schedules::GetFileListInfoFromID(const VARIANT& input, VARIANT& out)
{
    try {
        HeldVariant ids;
        VUtil::GetElement_VARIANT(input, 1, ids.v);
        if (!(ids.v.vt & VT_ARRAY))
            throw VekInvalidParameterException(L"element 1 is no list of identifiers");
        const LONG count = VUtil::GetArrayLengthEmpty(ids.v);
        VariantClear(&out);
        VUtil::CreateArray(out, VT_VARIANT, count);
        for (LONG i = 0; i < count; ++i) {
            SQLite db;
            if (!selectRecording(db, VUtil::GetElementWString(ids.v, i)))
                return SQLite::kStatementFailed;
            if (db.GetRowCount() == 0)
                continue;
            HeldVariant item;
            putPairs(item.v, describe(db, kListNames, false), 0);
            VUtil::PutElement_VARIANT(out, i, item.v);
        }
        return 0;
    } catch (const VekException& e) {
        logDebug(L"GetFileListInfoFromId error: %ls", e.getMessage());
        return -1;
    }
}
