#include "ScheduleOverlap.h"

#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/TimeFormats.h"

bool TakesPartInConflicts(const std::wstring& channelMimetype)
{
    return channelMimetype.compare(0, 10, L"video/x-tv") == 0 || channelMimetype == kInputDevice;
}

std::vector<int64_t> SamplePoints(int64_t start, int64_t duration)
{
    std::vector<int64_t> points;
    for (int64_t t = start + 60; t - start < duration; t += 300)
        points.push_back(t);
    return points;
}

bool LoadOverlapping(std::vector<Schedule>& rows, const std::wstring& channelMimetype, const std::wstring& channel,
                     int64_t start, int64_t end, int excludeId, const wchar_t* statuses, int owner)
{
    const std::wstring s = FormatTime3(start);
    const std::wstring e = FormatTime3(end);
    std::wstring statement =
        L"SELECT * FROM Schedules WHERE ((StartTime >= ? AND StartTime < ?) OR (EndTime > ? AND EndTime <= ?) OR "
        L"(StartTime <= ? AND EndTime > ?)) AND ChannelMimetype = ? AND ID <> ? AND (Status IN ";
    statement += statuses;
    statement += owner > 0 ? L" OR Owner = ?)" : L" OR ? = 0)";
    const bool device = channelMimetype == kInputDevice;
    if (device)
        statement += L" AND Channel = ?";
    SQLite db;
    const bool ran = device ? db.RunQuery(statement, {s, e, s, e, s, e, channelMimetype, excludeId,
                                                      owner > 0 ? SqlValue(std::to_wstring(owner)) : SqlValue(1),
                                                      channel},
                                          L"CheckForScheduleConflicts")
                            : db.RunQuery(statement, {s, e, s, e, s, e, channelMimetype, excludeId,
                                                      owner > 0 ? SqlValue(std::to_wstring(owner)) : SqlValue(1)},
                                          L"CheckForScheduleConflicts");
    if (!ran)
        return false;
    rows.clear();
    for (int i = 0; i < db.GetRowCount(); ++i, db.NextRow()) {
        Schedule q;
        q.ReadRow(db);
        rows.push_back(q);
    }
    return true;
}
