#include "kiv/store/CPlaylist.h"

#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"

#include <cwchar>
#include <vector>

namespace {

constexpr const wchar_t* kCount = L"SELECT COUNT(position) FROM `PlaylistMap` WHERE PlaylistID=?";
constexpr const wchar_t* kAt = L"SELECT MediumID FROM `PlaylistMap` WHERE PlaylistID=? AND Position=?";
constexpr const wchar_t* kStore =
    L"INSERT OR REPLACE INTO `PlaylistMap`(`PlaylistID`,`MediumID`, `Position`) VALUES (?,?,?)";
// The run [position, free) moves up by one in two steps through negative
// positions, so the unique (PlaylistID, Position) never sees two rows at once.
constexpr const wchar_t* kShiftOut =
    L"UPDATE `PlaylistMap` SET Position=-(Position+1) WHERE PlaylistID=? AND Position>=? AND Position<?";
constexpr const wchar_t* kShiftBack = L"UPDATE `PlaylistMap` SET Position=-Position WHERE PlaylistID=? AND Position<0";
constexpr const wchar_t* kDeleteAt = L"DELETE FROM `PlaylistMap` WHERE PlaylistID=? AND Position=?";
constexpr const wchar_t* kIdStrAt = L"SELECT MediumIDStr FROM `Mediums` AS m, `PlaylistMap` AS pm WHERE PlaylistID=? "
                                    L"AND Position=? AND m.MediumID=pm.MediumID";
constexpr const wchar_t* kTracks = L"SELECT pm.Position, m.MediumIDStr FROM `PlaylistMap` AS pm, Mediums AS m WHERE "
                                   L"pm.PlaylistID=? AND m.MediumID=pm.MediumID ORDER BY Position";
constexpr const wchar_t* kEntries = L"SELECT MediumID FROM `PlaylistMap` WHERE PlaylistID=? ORDER BY Position";
constexpr const wchar_t* kClear = L"DELETE FROM `PlaylistMap` WHERE PlaylistID=?";

const wchar_t* const kCounters[] = {L"audioCount", L"videoCount", L"photoCount",
                                    L"documentCount", L"tvCount", L"trackCount"};

bool has(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

std::wstring decimal(int value)
{
    CStdStr<wchar_t> text;
    text.Format(L"%d", value);
    return std::move(text);
}

} // namespace

CPlaylist::~CPlaylist() = default;

int32_t CPlaylist::addTrack(int64_t mediumId, int32_t position)
{
    const int64_t id = getDBId();
    if (id <= 0) {
        logError(L"CPlaylist::addTrack() : Playlist does not exist !!!");
        return 0;
    }
    try {
        auto& connection = *holder()->connection;
        if (position < 0) {
            DBStatement count = connection.GetStatement(kCount);
            count.BindInt64(1, id);
            position = count.Step() ? count.ColumnInt(0) : 0;
            count.Reset();
        } else {
            // The first free position at or after position ends the run to move.
            DBStatement at = connection.GetStatement(kAt);
            int64_t free = position;
            for (;;) {
                at.BindInt64(1, id);
                at.BindInt64(2, free);
                const bool occupied = at.Step();
                at.Reset();
                if (!occupied)
                    break;
                ++free;
            }
            if (free > position) {
                DBStatement out = connection.GetStatement(kShiftOut);
                out.BindInt64(1, id);
                out.BindInt64(2, position);
                out.BindInt64(3, free);
                out.Step();
                out.Reset();
                DBStatement back = connection.GetStatement(kShiftBack);
                back.BindInt64(1, id);
                back.Step();
                back.Reset();
            }
        }
        DBStatement store = connection.GetStatement(kStore);
        store.BindInt64(1, id);
        store.BindInt64(2, mediumId);
        store.BindInt64(3, position);
        store.Step();
        store.Reset();
    } catch (const SQLException& e) {
        logError(L"CPlaylist::addTrack() : statement threw exception : %ls", e.getMessage().c_str());
    }
    return 0;
}

int32_t CPlaylist::removeTrack(int32_t position)
{
    const int64_t id = getDBId();
    if (id <= 0) {
        logError(L"CPlaylist::removeTrack() : Playlist does not exist !!!");
        return 0;
    }
    try {
        DBStatement statement = holder()->connection->GetStatement(kDeleteAt);
        statement.BindInt64(1, id);
        statement.BindInt64(2, position);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CPlaylist::removeTrack() : statement threw exception : %ls", e.getMessage().c_str());
    }
    return 0;
}

int64_t CPlaylist::removeNextTrack(int32_t first, int32_t window)
{
    const int64_t id = getDBId();
    if (id <= 0) {
        logError(L"CPlaylist::removeNextTrack() : Playlist does not exist !!!");
        return 0;
    }
    try {
        DBStatement at = holder()->connection->GetStatement(kAt);
        for (int64_t position = first; position <= static_cast<int64_t>(first) + window; ++position) {
            at.BindInt64(1, id);
            at.BindInt64(2, position);
            const bool occupied = at.Step();
            const int64_t medium = occupied ? at.ColumnInt64(0) : 0;
            at.Reset();
            if (!occupied)
                continue;
            DBStatement remove = holder()->connection->GetStatement(kDeleteAt);
            remove.BindInt64(1, id);
            remove.BindInt64(2, position);
            remove.Step();
            remove.Reset();
            return medium;
        }
    } catch (const SQLException& e) {
        logError(L"CPlaylist::removeNextTrack() : statement threw exception : %ls", e.getMessage().c_str());
    }
    return 0;
}

int32_t CPlaylist::rePosition(int32_t window)
{
    if (getDBId() <= 0) {
        logError(L"CPlaylist::rePosition() : Playlist does not exist !!!");
        return 0;
    }
    int32_t position = 0;
    int64_t medium = removeNextTrack(0, window);
    while (medium != 0) {
        addTrack(medium, position);
        ++position;
        medium = removeNextTrack(position, window);
    }
    return 0;
}

int32_t CPlaylist::getTracksCount()
{
    const int64_t id = getDBId();
    if (id <= 0)
        return 0;
    try {
        DBStatement statement = holder()->connection->GetStatement(kCount);
        statement.BindInt64(1, id);
        const int32_t count = statement.Step() ? statement.ColumnInt(0) : 0;
        statement.Reset();
        return count;
    } catch (const SQLException& e) {
        logError(L"CPlaylist::getTracksCount() : statement threw exception : %ls", e.getMessage().c_str());
        return 0;
    }
}

int64_t CPlaylist::getTrackId(int32_t position)
{
    const int64_t id = getDBId();
    if (id <= 0)
        return 0;
    try {
        DBStatement statement = holder()->connection->GetStatement(kAt);
        statement.BindInt64(1, id);
        statement.BindInt64(2, position);
        const int64_t medium = statement.Step() ? statement.ColumnInt64(0) : 0;
        statement.Reset();
        return medium;
    } catch (const SQLException& e) {
        logError(L"CPlaylist::getTrackId() : statement threw exception : %ls", e.getMessage().c_str());
        return 0;
    }
}

std::wstring CPlaylist::getTrackIdStr(int32_t position)
{
    const int64_t id = getDBId();
    if (id <= 0)
        return std::wstring();
    try {
        DBStatement statement = holder()->connection->GetStatement(kIdStrAt);
        statement.BindInt64(1, id);
        statement.BindInt64(2, position);
        std::wstring medium = statement.Step() ? statement.ColumnText(0) : std::wstring();
        statement.Reset();
        return medium;
    } catch (const SQLException& e) {
        logError(L"CPlaylist::getTrackId() : statement threw exception : %ls", e.getMessage().c_str());
        return std::wstring();
    }
}

int32_t CPlaylist::getTracks(std::map<int64_t, std::wstring>& tracks)
{
    const int64_t id = getDBId();
    if (id <= 0)
        return 0;
    try {
        DBStatement statement = holder()->connection->GetStatement(kTracks);
        statement.BindInt64(1, id);
        while (statement.Step())
            tracks[statement.ColumnInt64(0)] = statement.ColumnText(1);
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CPlaylist::getTracks() : statement threw exception : %ls", e.getMessage().c_str());
    }
    return 0;
}

int32_t CPlaylist::updateCounts()
{
    const int64_t id = getDBId();
    if (id <= 0) {
        logError(L"CPlaylist::updateCounts() : didn't find playlist %ls", getKivId().c_str());
        return 0;
    }
    try {
        std::vector<int64_t> entries;
        DBStatement statement = holder()->connection->GetStatement(kEntries);
        statement.BindInt64(1, id);
        while (statement.Step())
            entries.push_back(statement.ColumnInt64(0));
        statement.Reset();
        int audio = 0, video = 0, photo = 0, tv = 0, document = 0;
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            CMedium entry(holder(), *it);
            const std::wstring type = entry.getProperty(L"mediaType");
            auto stored = [&entry](const wchar_t* name) {
                return static_cast<int>(std::wcstol(entry.getProperty(name).c_str(), nullptr, 10));
            };
            if (has(type, L"playlist")) {
                audio += stored(L"audioCount");
                video += stored(L"videoCount");
                photo += stored(L"photoCount");
                tv += stored(L"tvCount");
                document += stored(L"documentCount");
            } else if (has(type, L"audio")) {
                ++audio;
            } else if (has(type, L"video")) {
                ++video;
            } else if (has(type, L"photo")) {
                ++photo;
            } else if (has(type, L"tv")) {
                ++tv;
            } else {
                ++document;
            }
        }
        const int values[] = {audio, video, photo, document, tv, audio + video + photo + document + tv};
        for (int i = 0; i < 6; ++i)
            updatePropertyValue(kCounters[i], decimal(values[i]), nullptr, true);
    } catch (const SQLException& e) {
        logError(L"CPlaylist::updateCounts() : statement threw exception : %ls", e.getMessage().c_str());
    }
    return 0;
}

int32_t CPlaylist::resetCounts()
{
    if (getDBId() <= 0) {
        logError(L"CPlaylist::resetCounts() : didn't find playlist %ls", getKivId().c_str());
        return 0;
    }
    try {
        for (const wchar_t* counter : kCounters)
            updatePropertyValue(counter, L"0", nullptr, true);
    } catch (const SQLException& e) {
        logError(L"CPlaylist::resetCounts() : statement threw exception : %ls", e.getMessage().c_str());
    }
    return 0;
}

int32_t CPlaylist::removeMapping()
{
    const int64_t id = getDBId();
    if (id <= 0) {
        logError(L"CPlaylist::removeMapping() : Playlist does not exist !!!");
        return 0;
    }
    resetCounts();
    try {
        DBStatement statement = holder()->connection->GetStatement(kClear);
        statement.BindInt64(1, id);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CPlaylist::removeMapping() : statement threw exception : %ls", e.getMessage().c_str());
    }
    return 0;
}

int32_t CPlaylist::getMediaTypeCount(const std::wstring& type)
{
    if (getDBId() <= 0)
        return 0;
    const wchar_t* counter = has(type, L"audio")      ? L"audioCount"
                             : has(type, L"video")    ? L"videoCount"
                             : has(type, L"photo")    ? L"photoCount"
                             : has(type, L"document") ? L"documentCount"
                             : has(type, L"tv")       ? L"tvCount"
                                                      : L"trackCount";
    return static_cast<int32_t>(std::wcstol(getProperty(counter).c_str(), nullptr, 10));
}
