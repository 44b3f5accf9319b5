/*
 * Answers which stored schedules compete with a time span for the same tuners, and at which
 * moments that has to be tested. Channel types are first reduced to a tuner kind, so that the two
 * digital names meet in one query. LoadOverlapping then fills a list of rows, and SamplePoints
 * turns such a list into the instants a caller tests with CountsAt. Nothing is kept between calls:
 * the query opens its own SQLite object and the rows belong to the caller.
 */
#include "ScheduleOverlap.h"

#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/TimeFormats.h"

#include <algorithm>

bool TakesPartInConflicts(const std::wstring& channelMimetype)
{
    return channelMimetype.compare(0, 10, L"video/x-tv") == 0 || channelMimetype == kInputDevice;
}

std::wstring TunerKind(const std::wstring& channelMimetype)
{
    return channelMimetype == L"video/x-tv-dvbt" ? L"video/x-tv-atsc" : channelMimetype;
}

std::pair<std::wstring, std::wstring> TunerKindNames(const std::wstring& channelMimetype)
{
    if (TunerKind(channelMimetype) == L"video/x-tv-atsc")
        return {L"video/x-tv-atsc", L"video/x-tv-dvbt"};
    return {channelMimetype, channelMimetype};
}

std::vector<int64_t> SamplePoints(int64_t start, int64_t duration, const std::vector<Schedule>& rows)
{
    // The number of recordings at once only grows where one begins: a span
    // is full when it is full at its own start or at a later start inside
    // it, however short it is.
    std::vector<int64_t> points;
    if (duration <= 0)
        return points;
    points.push_back(start);
    for (const Schedule& q : rows) {
        // Comparing the difference avoids an overflow of start + duration. With start 100 and
        // duration 50, rows starting at 120 and 150 add only 120, since the end is exclusive.
        if (q.StartTime > start && q.StartTime - start < duration)
            points.push_back(q.StartTime);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

bool LoadOverlapping(std::vector<Schedule>& rows, const std::wstring& channelMimetype, const std::wstring& channel,
                     int64_t start, int64_t end, int excludeId, const wchar_t* statuses, int owner)
{
    const std::wstring s = FormatTime3(start);
    const std::wstring e = FormatTime3(end);
    std::wstring statement =
        L"SELECT * FROM Schedules WHERE ((StartTime >= ? AND StartTime < ?) OR (EndTime > ? AND EndTime <= ?) OR "
        L"(StartTime <= ? AND EndTime > ?)) AND ChannelMimetype IN (?, ?) AND ID <> ? AND (Status IN ";
    statement += statuses;
    // Both endings hold one placeholder, so the bound list keeps its length: without an owner the
    // value 1 is bound, and 1 = 0 lets no further row in.
    statement += owner > 0 ? L" OR Owner = ?)" : L" OR ? = 0)";
    const bool device = channelMimetype == kInputDevice;
    if (device)
        statement += L" AND Channel = ?";
    const auto [type, twin] = TunerKindNames(channelMimetype);
    SQLite db;
    const bool ran = device ? db.RunQuery(statement, {s, e, s, e, s, e, type, twin, excludeId,
                                                      owner > 0 ? SqlValue(std::to_wstring(owner)) : SqlValue(1),
                                                      channel},
                                          L"CheckForScheduleConflicts")
                            : db.RunQuery(statement, {s, e, s, e, s, e, type, twin, excludeId,
                                                      owner > 0 ? SqlValue(std::to_wstring(owner)) : SqlValue(1)},
                                          L"CheckForScheduleConflicts");
    if (!ran)
        return false;
    // Cleared only once the query ran: on false the caller's earlier rows are still there.
    rows.clear();
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
        Schedule q;
        q.ReadRow(db);
        rows.push_back(q);
    }
    return true;
}
