#include "kiv/pvr/Schedule.h"

#include "kiv/pvr/DVR.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/ScheduleValues.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/wmheader/CWMHeaderQuery.h"
#include "kiv/platform/Text.h"

#include <ctime>
#include <cwctype>
#include <vector>

namespace {

// The columns a one-column update may name (the statement is built with it).
const wchar_t* const kColumns[] = {
    L"KivMediumId", L"User",     L"Type",        L"Status",      L"ChannelName", L"ChannelMimetype",
    L"Channel",     L"Owner",    L"StartTime",   L"EndTime",     L"Duration",    L"Name",
    L"Category",    L"EpisodeTitle", L"EpisodeUrl", L"Description", L"FilePath", L"Quality",
    L"Tuner",       L"Subtitle", L"KeepUntil",   L"StartPadding", L"EndPadding", L"PlayPosition",
    L"ThumbnailState"};

bool isColumn(const std::wstring& name)
{
    for (const wchar_t* column : kColumns) {
        if (name == column)
            return true;
    }
    return false;
}

std::wstring trimmed(const std::wstring& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::iswspace(text[first]))
        ++first;
    while (last > first && std::iswspace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::wstring qualityFor(const std::wstring& mime)
{
    return mime.compare(0, 10, L"video/x-tv") == 0 ? L"3" : L"high";
}

// A text attribute as the header stores it: UTF-16 without a terminating null.
void setText(const wchar_t* name, const std::wstring& value)
{
    std::vector<uint8_t> bytes;
    for (const char16_t unit : kiv::platform::wideToUtf16(value)) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    CWMHeaderQuery::SetAttribute(name, CWMHeaderQuery::TYPE_STRING, bytes.data(),
                                 static_cast<uint32_t>(bytes.size()));
}

// A text attribute into field when present: at most 8192 bytes (4096
// characters), up to the first null.
void readText(const wchar_t* name, std::wstring& field)
{
    std::vector<uint8_t> value;
    uint16_t type = 0;
    if (CWMHeaderQuery::GetAttribute(name, value, type) != S_OK)
        return;
    if (value.size() > 8192)
        value.resize(8192);
    std::u16string units;
    for (size_t i = 0; i + 1 < value.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    // A cut that falls inside a surrogate pair drops its first half.
    if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
        units.pop_back();
    field = kiv::platform::utf16ToWide(units);
}

} // namespace

Schedule::Schedule(int id) { Populate(id); }

Schedule::Schedule(const std::wstring& path, const std::wstring& status) { Populate(path, status); }

void Schedule::ReadRow(const SQLite& db)
{
    ID = db.GetInt(L"ID");
    KivMediumId = db.GetString(L"KivMediumId");
    User = db.GetString(L"User");
    Type = db.GetString(L"Type");
    Status = db.GetString(L"Status");
    ChannelName = db.GetString(L"ChannelName");
    ChannelMimetype = db.GetString(L"ChannelMimetype");
    Channel = db.GetString(L"Channel");
    Owner = db.GetString(L"Owner");
    StartTime = db.GetColumnTime(L"StartTime");
    EndTime = db.GetColumnTime(L"EndTime");
    Duration = db.GetInt(L"Duration");
    Name = db.GetString(L"Name");
    Category = db.GetString(L"Category");
    EpisodeTitle = db.GetString(L"EpisodeTitle");
    EpisodeUrl = db.GetString(L"EpisodeUrl");
    Description = db.GetString(L"Description");
    FilePath = db.GetString(L"FilePath");
    // Rows of old versions may lack the column.
    Quality = db.FindIndex(L"Quality") >= 0 ? db.GetString(L"Quality") : qualityFor(ChannelMimetype);
    Tuner = trimmed(db.GetString(L"Tuner"));
    Subtitle = trimmed(db.GetString(L"Subtitle"));
    KeepUntil = db.GetInt(L"KeepUntil");
}

void Schedule::Populate(int id)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT * FROM Schedules WHERE ID = ?", {id}, L"Populate(id)")) {
        ID = 0;
        Duration = 0;
        logError(L"Populate for id %d, SQL failed query", id);
        return;
    }
    if (db.GetRowCount() == 1) {
        ReadRow(db);
        return;
    }
    ID = 0;
    Duration = 0;
    logError(L"Populate for id %d, no such id", id);
}

void Schedule::Populate(const std::wstring& path, const std::wstring& status)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT * FROM Schedules WHERE FilePath = ?", {path}, L"Populate(filename, status)")) {
        ID = 0;
        Duration = 0;
        logError(L"Populate for filename %ls, SQL failed query", path.c_str());
        return;
    }
    if (db.GetRowCount() == 1) {
        ReadRow(db);
        return;
    }
    ID = 0;
    Duration = 0;
    if (db.GetRowCount() == 0)
        logError(L"Populate for filename %ls and status %ls, no such file in DB", path.c_str(), status.c_str());
    else
        logError(L"Populate for filename %ls, file not unique in DB", path.c_str());
}

std::wstring Schedule::FormatStartTime()
{
    if (StartTime < 0)
        StartTime = 0;
    return FormatTime3(StartTime);
}

std::wstring Schedule::FormatEndTime()
{
    if (EndTime < 0)
        EndTime = 0;
    return FormatTime3(EndTime);
}

bool Schedule::Insert()
{
    const std::wstring start = FormatStartTime();
    const std::wstring end = FormatEndTime();
    // A second row of one file would make every look-up by its path fail.
    // The check is part of the one statement, so two threads cannot both
    // pass it; RETURNING tells whether the row went in.
    SQLite db;
    const bool ran = db.RunQuery(
        L"INSERT INTO Schedules (User, ChannelName, ChannelMimetype, Channel, StartTime, Duration, EndTime, Name, "
        L"Category, Description, Quality, Tuner, Subtitle, Status, Owner, FilePath, EpisodeTitle, EpisodeUrl, Type, "
        L"KeepUntil) SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? "
        L"WHERE ? = '' OR NOT EXISTS (SELECT 1 FROM Schedules WHERE FilePath = ?) RETURNING ID",
        {User, ChannelName, ChannelMimetype, Channel, start, Duration, end, Name, Category, Description, Quality,
         Tuner, Subtitle, Status, Owner, FilePath, EpisodeTitle, EpisodeUrl, Type, KeepUntil, FilePath, FilePath},
        L"Schedule::Insert");
    if (!ran)
        return false;
    if (db.GetRowCount() == 0) {
        logWarn(L"WARNING inserting duplicate schedule %ls", FilePath.c_str());
        return false;
    }
    return true;
}

bool Schedule::Update()
{
    const std::wstring start = FormatStartTime();
    const std::wstring end = FormatEndTime();
    SQLite db;
    return db.RunQuery(
        L"UPDATE Schedules SET User = ?, ChannelName = ?, ChannelMimetype = ?, Channel = ?, StartTime = ?, "
        L"Duration = ?, EndTime = ?, Name = ?, Category = ?, Description = ?, Quality = ?, Tuner = ?, Subtitle = ?, "
        L"Status = ?, Owner = ?, FilePath = ?, EpisodeTitle = ?, EpisodeUrl = ?, Type = ?, KeepUntil = ? WHERE ID = ?",
        {User, ChannelName, ChannelMimetype, Channel, start, Duration, end, Name, Category, Description, Quality,
         Tuner, Subtitle, Status, Owner, FilePath, EpisodeTitle, EpisodeUrl, Type, KeepUntil, ID},
        L"Schedule::Update");
}

bool Schedule::Update(int id, const std::wstring& column, const std::wstring& value)
{
    if (!isColumn(column)) {
        logError(L"Schedule::Update: no column %ls", column.c_str());
        return false;
    }
    SQLite db;
    return db.RunQuery(L"UPDATE Schedules SET " + column + L" = ? WHERE ID = ?", {value, id},
                       L"Schedule::Update(id, field, value)");
}

bool Schedule::Update(int id, const std::wstring& column, int value)
{
    if (!isColumn(column)) {
        logError(L"Schedule::Update: no column %ls", column.c_str());
        return false;
    }
    SQLite db;
    return db.RunQuery(L"UPDATE Schedules SET " + column + L" = ? WHERE ID = ?", {value, id},
                       L"Schedule::Update(id, field, value)");
}

bool Schedule::Delete(int id)
{
    SQLite db;
    return db.RunQuery(L"DELETE FROM Schedules WHERE ID = ?", {id}, L"Schedule::Delete");
}

bool Schedule::Delete(const std::wstring& path)
{
    SQLite db;
    return db.RunQuery(L"DELETE FROM Schedules WHERE FilePath = ?", {path}, L"Schedule::Delete");
}

bool Schedule::Delete()
{
    const int64_t limit = static_cast<int64_t>(std::time(nullptr)) - 60;
    SQLite db;
    return db.RunQuery(L"DELETE FROM Schedules WHERE (Status = 'DVRSTATE_DELETED' OR Status = 'DVRSTATE_CONFLICT') "
                       L"AND EndTime < ?",
                       {FormatTime3(limit)}, L"Schedule::Delete");
}

void Schedule::AssignKivMediumId(const std::wstring& path, const std::wstring& kivMediumId)
{
    SQLite db;
    const wchar_t* const statement = L"UPDATE Schedules SET KivMediumId = ? WHERE FilePath = ?";
    if (!db.RunQuery(statement, {kivMediumId, path}, L"UpdateMedium"))
        logError(L"Schedules::AssignKivMediumId: SQL error for %ls", statement);
}

void Schedule::AssignKivMediumId(int id, const std::wstring& kivMediumId)
{
    SQLite db;
    const wchar_t* const statement = L"UPDATE Schedules SET KivMediumId = ? WHERE ID = ?";
    if (!db.RunQuery(statement, {kivMediumId, id}, L"UpdateMedium"))
        logError(L"Schedules::AssignKivMediumId: SQL error for %ls", statement);
}

bool Schedule::SetFileMetadata()
{
    // Only a recording file of the recording folders is rewritten (no link,
    // no file elsewhere that a stored path might name).
    if (!DVR::IsInsideRecordingFolder(FilePath) || CWMHeaderQuery::Open(FilePath, true) != S_OK) {
        logError(L"Schedule::SetFileMetadata couldn't open file %ls", FilePath.c_str());
        return false;
    }
    setText(L"Title", Name);
    setText(L"WM/SubTitle", Subtitle);
    setText(L"WM/Genre", Category);
    setText(L"WM/SubTitleDescription", Description);
    setText(L"WM/MediaStationName", ChannelName);
    setText(L"WM/MediaStationCallSign", ChannelName);
    setText(L"WM/MediaOriginalChannel", Channel);
    if (CWMHeaderQuery::Close() != S_OK) {
        // The header could not be saved: the file is as it was.
        logError(L"Schedule::SetFileMetadata couldn't save file %ls", FilePath.c_str());
        return false;
    }
    return true;
}

bool Schedule::PopulateFromFile(const std::wstring& path, const std::wstring& channelName,
                                const std::wstring& programName, int64_t startTime,
                                const std::wstring& channelMimetype)
{
    FilePath = path;
    Name = programName;
    KeepUntil = 1;
    Owner.clear();
    ChannelName = channelName;
    ChannelMimetype = channelMimetype;
    StartTime = startTime;
    Status = L"DVRSTATE_COMPLETE";
    Quality = qualityFor(channelMimetype);
    Tuner = L"any";
    Type = L"Recovered";
    if (CWMHeaderQuery::Open(path, false) != S_OK) {
        logError(L"Schedule::PopulateFromFile couldn't open file %ls", path.c_str());
        return false;
    }
    std::vector<uint8_t> value;
    uint16_t type = 0;
    if (CWMHeaderQuery::GetAttribute(L"Duration", value, type) == S_OK && value.size() >= 8) {
        uint64_t units = 0;
        for (int i = 7; i >= 0; --i)
            units = (units << 8) | value[static_cast<size_t>(i)];
        Duration = static_cast<int>(units / 10000000);
        EndTime = StartTime + Duration;
    } else {
        Duration = -1;
        EndTime = StartTime;
    }
    readText(L"WM/SubTitle", Subtitle);
    readText(L"WM/Genre", Category);
    readText(L"WM/SubTitleDescription", Description);
    readText(L"WM/MediaOriginalChannel", Channel);
    readText(L"WM/MediaStationName", ChannelName);
    CWMHeaderQuery::Close();
    return true;
}

std::wstring GetPathFromId(const std::wstring& id)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT * FROM Schedules WHERE ID = ?", {pvrWtoi(id)}, L"GetPathFromId") ||
        db.GetRowCount() < 1)
        return std::wstring();
    return db.GetString(L"FilePath");
}

int GetIdFromPath(const std::wstring& path)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT * FROM Schedules WHERE FilePath = ?", {path}, L"GetIdFromPath") ||
        db.GetRowCount() < 1)
        return -1;
    return db.GetInt(L"ID");
}

std::wstring GetMediumId(int id)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT * FROM Schedules WHERE ID = ?", {id}, L"GetMediumId") || db.GetRowCount() != 1)
        return std::wstring();
    return db.GetString(L"KivMediumId");
}

std::wstring GetMediaTypeFromKivMediumId(const std::wstring& kivMediumId)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT * FROM Schedules WHERE KivMediumId = ?", {kivMediumId}, L"GetIdFromPath") ||
        db.GetRowCount() < 1)
        return L"video.recorded";
    const std::wstring mediaType = GetMediaType(db.GetString(L"ChannelMimetype"));
    return IsWaitingStatus(db.GetString(L"Status")) ? L"schedule." + mediaType : mediaType;
}
