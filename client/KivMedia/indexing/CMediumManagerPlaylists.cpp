// The medium manager's playlist and web channel commands: a playlist is a
// medium whose order lives in PlaylistMap and whose kind counts are its
// properties; a web channel is a medium found by "channelId" and "mediaType".
#include "kiv/indexing/CMediumManager.h"

#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/MediaSource.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/store/CPlaylist.h"
#include "kiv/store/CThumbnail.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/store/MediaTextHelpers.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <QString>
#include <QUrl>

#include <sys/stat.h>

#include <cwchar>
#include <ctime>
#include <set>
#include <vector>

namespace {

const wchar_t* const kKindCounts[] = {L"audioCount", L"videoCount", L"photoCount", L"tvCount", L"documentCount"};
constexpr int kKinds = 5;

bool take(VectorInfo_s& map, const wchar_t* name, std::wstring& value)
{
    const auto found = map.find(name);
    if (found == map.end()) return false;
    value = found->second;
    map.erase(found);
    return true;
}

std::wstring valueOf(const VectorInfo_s& map, const wchar_t* name)
{
    const auto found = map.find(name);
    return found == map.end() ? std::wstring() : found->second;
}

bool has(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

std::wstring timeText(int64_t t) { return std::wstring(formatLocalDateTime(t).c_str()); }

std::wstring now() { return timeText(static_cast<int64_t>(std::time(nullptr))); }

int countOf(CMedium& medium, const wchar_t* name)
{
    return static_cast<int>(std::wcstol(medium.getProperty(name).c_str(), nullptr, 10));
}

/// Only a regular file is a track on disk (not a device, FIFO or folder).
bool isRegularFile(const std::wstring& path)
{
    struct stat info {};
    return !path.empty() && ::stat(kiv::platform::wideToFileName(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool beginsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

/// The playlist's five kind counts and its track count, changed by what one
/// entry of type contributes (sign +1 for an added entry, -1 for a replaced one).
struct Counts {
    int kind[kKinds]{};
    int tracks{0};

    void read(CMedium& playlist)
    {
        for (int i = 0; i < kKinds; ++i) kind[i] = countOf(playlist, kKindCounts[i]);
        tracks = countOf(playlist, L"trackCount");
    }
    void apply(CMedium& entry, const std::wstring& type, int sign)
    {
        if (has(type, L"playlist")) {
            int sum = 0;
            for (int i = 0; i < kKinds; ++i) {
                kind[i] += sign * countOf(entry, kKindCounts[i]);
                if (kind[i] < 0) kind[i] = 0;
                sum += kind[i];
            }
            tracks = sum;
            return;
        }
        int index = 4; // documentCount
        if (has(type, L"audio")) index = 0;
        else if (has(type, L"video")) index = 1;
        else if (has(type, L"photo")) index = 2;
        else if (has(type, L"tv")) index = 3;
        kind[index] += sign;
        tracks += sign;
        if (kind[index] < 0) kind[index] = 0;
        if (tracks < 0) tracks = 0;
    }
    void write(CMedium& playlist)
    {
        for (int i = 0; i < kKinds; ++i)
            playlist.updatePropertyValue(kKindCounts[i], std::to_wstring(kind[i]), nullptr, true);
        playlist.updatePropertyValue(L"trackCount", std::to_wstring(tracks), nullptr, true);
    }
};

/// True when the playlist target is among the playlists that playlist lists,
/// directly or through nested ones (a bounded walk of PlaylistMap).
bool listsPlaylist(AutoReleaseConnection* holder, int64_t playlist, int64_t target)
{
    std::vector<int64_t> pending{playlist};
    std::set<int64_t> seen{playlist};
    try {
        DBStatement entries = holder->connection->GetStatement(L"SELECT MediumID FROM `PlaylistMap` WHERE PlaylistID=?");
        while (!pending.empty() && seen.size() < 10000) {
            const int64_t current = pending.back();
            pending.pop_back();
            entries.BindInt64(1, current);
            std::vector<int64_t> ids;
            while (entries.Step()) ids.push_back(entries.ColumnInt64(0));
            entries.Reset();
            for (const int64_t id : ids) {
                if (id == target) return true;
                if (seen.insert(id).second && has(CMedium(holder, id).getProperty(L"mediaType"), L"playlist"))
                    pending.push_back(id);
            }
        }
    } catch (const SQLException& e) {
        logError(L"CMediumManager::addPlayListTrack : statement threw exception : %ls", e.getMessage().c_str());
    }
    return false;
}

/// The MediumIDStr of the first medium whose properties hold every (name, value) pair; empty without one.
std::wstring findChannel(MediaAutoReleaseConnection& holder, const wchar_t* sql,
                         const std::vector<std::wstring>& bindings)
{
    try {
        DBStatement statement = holder.connection->GetStatement(sql);
        for (std::size_t i = 0; i < bindings.size(); ++i) statement.BindText(static_cast<int>(i + 1), bindings[i]);
        const std::wstring id = statement.Step() ? statement.ColumnText(0) : std::wstring();
        statement.Reset();
        return id;
    } catch (const SQLException& e) {
        logError(L"CMediumManager::addWebChannel : statement threw exception %ls", e.getMessage().c_str());
        return std::wstring();
    }
}

const wchar_t* const kChannelOfType =
    L"SELECT DISTINCT MediumIDStr FROM Mediums WHERE MediumID IN (\n"
    L" SELECT m.MediumID\n"
    L" FROM Mediums as m, MediumPropMap AS mpp, Property AS p, PropValue AS pv, PropName AS pn, MediumPropMap AS "
    L"mpp2, Property AS p2, PropValue AS pv2, PropName AS pn2\n"
    L" WHERE m.MediumID = mpp.MediumID\n"
    L" AND mpp.PropID = p.PropID\n"
    L" AND p.PropValueID = pv.PropValueID AND p.PropNameID = pn.PropNameID\n"
    L" AND pn.Text=? AND pv.Text=?\n"
    L" AND m.MediumID = mpp2.MediumID\n"
    L" AND mpp2.PropID = p2.PropID\n"
    L" AND p2.PropValueID = pv2.PropValueID AND p2.PropNameID = pn2.PropNameID\n"
    L" AND pn2.Text=? AND pv2.Text=?)\n";

const wchar_t* const kChannel = L"SELECT DISTINCT MediumIDStr FROM Mediums WHERE MediumID IN (\n"
                                L"SELECT mpp.MediumID\n"
                                L"FROM MediumPropMap AS mpp, Property AS p, PropValue AS pv, PropName AS pn\n"
                                L"WHERE mpp.PropID = p.PropID\n"
                                L"AND p.PropValueID = pv.PropValueID AND p.PropNameID = pn.PropNameID\n"
                                L"AND pn.Text=? AND pv.Text=?)\n";

} // namespace

int32_t CMediumManager::addPlayList(VectorInfo_s& map)
{
    std::wstring login;
    take(map, L"kivLogin", login);
    const std::wstring source = valueOf(map, L"source");
    const auto pathEntry = map.find(L"path");
    if (pathEntry == map.end()) {
        logError(L"********* CMediumManager::addPlayList : path not present in properties !!!");
        return E_FAIL;
    }
    const std::wstring path = pathEntry->second;
    IndexingProgress::setCurrentItem(path);
    std::wstring givenId;
    take(map, L"kivMediumId", givenId);
    const std::wstring epoch = timeText(0);

    for (MediaAutoReleaseConnection* holder : targets(nullptr, login)) {
        VectorInfo_s copy = map;
        CPlaylist playlist(path, holder, std::wstring());
        const bool isNew = playlist.getDBId() <= 0;
        if (!isNew) {
            // The date of the first import stays.
            copy[L"importedDate"] = playlist.getProperty(L"importedDate");
        } else {
            copy[L"importedDate"] = now();
            playlist = CPlaylist(holder, givenId);
            if (playlist.addToDB() < 0) {
                logError(L"********* CMediumManager::addPlayList : Failed to add medium %ls\t%ls!!!", path.c_str(),
                         givenId.c_str());
                return E_FAIL;
            }
            if (playlist.linkWithUser(true) < 0) {
                logError(L"********* CMediumManager::addPlayList : Failed to link with user !!!");
                return E_FAIL;
            }
        }
        if (g_Shutdown) {
            m_stoppedByShutdown = true;
            return E_FAIL;
        }
        CThumbnail thumbnail(holder);
        thumbnail.setPath(path);
        std::wstring type = valueOf(copy, L"mediaType");
        if (type.empty()) type = L"playlist.file";
        if (g_Shutdown) {
            m_stoppedByShutdown = true;
            return E_FAIL;
        }
        CMediumProperty typeProperty(type, L"mediaType", holder);
        if (!isNew && playlist.updateProperty(typeProperty, nullptr, true) < 0)
            logError(L"********* CMediumManager::addPlaylist : failed to update property !!!");
        if (isNew && playlist.setProperty(typeProperty) < 0)
            logError(L"********* CMediumManager::addPlaylist : failed to add property !!!");
        thumbnail.setMediaType(type);
        playlist.setMediaType(type);

        if (isNew && copy.find(L"creationDate") == copy.end()) copy[L"creationDate"] = now();
        if (copy.find(L"lastModified") == copy.end()) copy[L"lastModified"] = now();
        // The opening map of a pass: the tracks that follow rebuild the list,
        // so the counts start again from 0 too.
        if (copy[L"lastModified"] == epoch) playlist.removeMapping();

        bool thumbnailFacts = false;
        std::vector<std::wstring> tags;
        for (const auto& [name, value] : copy) {
            if (isPropertyCommandKey(name)) continue;
            if (equalsNoCase(name, L"thumbnailData")) {
                thumbnail.setOwnPicture(!value.empty());
                thumbnailFacts = true;
            } else if (equalsNoCase(name, L"thumbnailDataLen") || equalsNoCase(name, L"forceThumbnailCreation")) {
                thumbnailFacts = true;
            } else if (equalsNoCase(name, L"mediaType")) {
            } else if (equalsNoCase(name, L"tags")) {
                tags.push_back(value);
            } else {
                if (equalsNoCase(name, L"thumbnailUrl")) thumbnail.setPicturePath(value);
                CMediumProperty property(value, name, holder);
                if (playlist.updateProperty(property, nullptr, true) < 0)
                    logError(L"********* CMediumManager::addPlayList : failed to update property !!!");
            }
        }
        for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) playlist.setPropertyValue(L"tags", *tag);
        if ((isNew || thumbnailFacts || equalsNoCase(type, L"photo.file")) && source != L"PVR")
            playlist.setThumbnail(thumbnail);
        ++(isNew ? g_filesAdded : g_filesUpdated);
    }
    IndexingProgress::countProcessedMedium(L"playlist");
    return 0;
}

int32_t CMediumManager::addPlayListTrack(VectorInfo_s& map)
{
    std::wstring login;
    take(map, L"kivLogin", login);
    const auto playlistEntry = map.find(L"playlistPath");
    if (playlistEntry == map.end()) {
        logError(L"********* CMediumManager::addPlaylistTrack : playlistPath not present in properties !!!");
        return E_FAIL;
    }
    const std::wstring playlistPath = playlistEntry->second;

    for (MediaAutoReleaseConnection* holder : targets(nullptr, login)) {
        VectorInfo_s copy = map;
        CPlaylist playlist(playlistPath, holder, std::wstring());
        if (playlist.getDBId() <= 0) {
            logWarn(L"********* CMediumManager::addPlaylistTrack : playlist does not exist: %ls", playlistPath.c_str());
            return E_FAIL;
        }
        if (g_Shutdown) {
            m_stoppedByShutdown = true;
            return E_FAIL;
        }
        std::wstring path;
        if (!take(copy, L"path", path)) continue;
        if (beginsWith(path, L"file://"))
            path = QUrl(QString::fromStdWString(path)).toLocalFile().toStdWString();
        const bool onDisk = isRegularFile(path);
        if (!onDisk) {
            logError(L"********* CMediumManager::addPlayListTrack : Failed to add medium %ls => file doesn't exist!!!",
                     path.c_str());
            if (!beginsWith(path, L"http://") && !beginsWith(path, L"rtsp://") && !beginsWith(path, L"mms://") &&
                !beginsWith(path, L"pnm://") && !beginsWith(path, L"sdp://"))
                return 0;
        }
        CMedium track(path, holder, std::wstring());
        const bool existed = track.getDBId() > 0;
        if (!existed) {
            track = CMedium(holder);
            if (track.addToDB() < 0) {
                logError(L"********* CMediumManager::addPlayListTrack : Failed to add medium %ls!!!", path.c_str());
                return E_FAIL;
            }
            track.setPropertyValue(L"source", L"local.playlist");
        }
        if (track.linkWithUser(true) < 0) {
            logError(L"********* CMediumManager::addPlayListTrack : Failed to link with user !!!");
            return E_FAIL;
        }
        std::wstring positionText;
        if (!take(copy, L"trackPosition", positionText)) {
            logWarn(L"CMediumManager::addPlayListTrack : no position for this track");
            return E_FAIL;
        }
        const int64_t position = static_cast<int32_t>(std::wcstol(positionText.c_str(), nullptr, 10));
        if (track.getDBId() == playlist.getDBId()) {
            // A playlist never lists itself: its counts would feed on themselves.
            logWarn(L"CMediumManager::addPlayListTrack : %ls lists itself", playlistPath.c_str());
            continue;
        }

        std::wstring taken[4];
        const wchar_t* const kTaken[4] = {L"title", L"artist", L"duration", L"isPodcast"};
        for (int i = 0; i < 4; ++i) {
            std::wstring value;
            if (!take(copy, kTaken[i], value)) continue;
            if (i == 3) logDebug(L"CMediumManager::addPlayListTrack : file is not local");
            if (track.getProperty(kTaken[i]).empty()) taken[i] = value;
        }
        if (!existed) {
            const std::wstring stamp = now();
            track.setPropertyValue(L"creationDate", stamp);
            track.setPropertyValue(L"lastModified", stamp);
            track.setPropertyValue(L"path", path);
        }
        if (!taken[0].empty()) {
            track.updatePropertyValue(L"title", taken[0], nullptr, true);
        } else if (track.getProperty(L"title").empty()) {
            std::wstring title = path;
            if (!path.empty() && path[0] == L'/') {
                // A local file is named after its file name without the extension.
                title = path.substr(path.rfind(L'/') + 1);
                const std::size_t dot = title.rfind(L'.');
                if (dot != std::wstring::npos && dot > 0) title.erase(dot);
            }
            track.updatePropertyValue(L"title", title, nullptr, true);
        }
        for (int i = 1; i < 4; ++i)
            if (!taken[i].empty()) track.updatePropertyValue(kTaken[i], taken[i], nullptr, true);
        track.updatePropertyValue(L"playPosition", std::to_wstring(position), nullptr, true);

        std::wstring type = track.getProperty(L"mediaType");
        if (type.empty()) {
            const std::wstring extension = lowerExtension(path);
            type = extension.empty() ? L"audio.file" : GetMediaType(*holder, extension);
            if (!onDisk) {
                const std::size_t file = type.find(L".file");
                if (file != std::wstring::npos) type.replace(file, 5, L".web");
            }
            track.updatePropertyValue(L"mediaType", type, nullptr, true);
        }

        const int64_t previous = playlist.getTrackId(static_cast<int32_t>(position));
        if (previous != track.getDBId()) {
            Counts counts;
            counts.read(playlist);
            if (previous > 0) {
                // The replaced entry no longer counts.
                CMedium old(holder, previous);
                const std::wstring oldType = old.getProperty(L"mediaType");
                if (!has(oldType, L"playlist") || !listsPlaylist(holder, previous, playlist.getDBId()))
                    counts.apply(old, oldType, -1);
            }
            // A nested playlist that lists this one again would make both
            // counts grow with every pass: its counts stay out.
            if (!has(type, L"playlist") || !listsPlaylist(holder, track.getDBId(), playlist.getDBId()))
                counts.apply(track, type, +1);
            counts.write(playlist);
        }
        try {
            DBStatement statement = holder->connection->GetStatement(
                L"INSERT OR REPLACE INTO `PlaylistMap`(`PlaylistID`,`MediumID`, `Position`) VALUES (?,?,?)");
            statement.BindInt64(1, playlist.getDBId());
            statement.BindInt64(2, track.getDBId());
            statement.BindInt64(3, position);
            statement.Step();
            statement.Reset();
        } catch (const SQLException& e) {
            logError(L"*** MediumManager::addPlayListTrack : statement threw exception : %ls", e.getMessage().c_str());
            return E_FAIL;
        }
        if (g_Shutdown) return E_FAIL;
        ++(existed ? g_filesUpdated : g_filesAdded);
    }
    return 0;
}

int32_t CMediumManager::onAddWebChannel(VectorInfo_s& map)
{
    const auto key = map.find(L"ADD_WEBCHANNEL");
    const bool addOnly = key->second == L"ADD_ONLY";
    map.erase(key);
    std::wstring result;
    return addWebChannel(map, result, addOnly);
}

int32_t CMediumManager::addWebChannel(VectorInfo_s& map, std::wstring& result, bool addOnly)
{
    const std::wstring type = valueOf(map, L"mediaType");
    std::wstring login;
    take(map, L"kivLogin", login);
    const auto channel = map.find(L"channelId");
    const std::wstring channelId = channel == map.end() ? std::wstring() : channel->second;
    const bool lookUp = channel != map.end() && !type.empty();
    // The names to clear are taken once, so that every database loses them.
    std::vector<std::wstring> cleared;
    for (auto it = map.begin(); it != map.end();) {
        if (it->second.empty()) {
            cleared.push_back(it->first);
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    std::wstring knownId;
    for (MediaAutoReleaseConnection* holder : targets(nullptr, login)) {
        if (lookUp) {
            const std::wstring found = findChannel(*holder, kChannelOfType, {L"channelId", channelId, L"mediaType", type});
            if (!found.empty()) {
                knownId = found;
                map[L"kivMediumId"] = knownId;
            }
        }
        if (!knownId.empty()) {
            CMedium medium(holder, knownId);
            for (const std::wstring& name : cleared) medium.deleteProperties(name);
        }
        addMedium(map, result, addOnly, holder);
    }
    return 0;
}

int32_t CMediumManager::deleteWebChannel(VectorInfo_s& map)
{
    const auto channel = map.find(L"channelId");
    const bool byChannel = channel != map.end();
    const std::wstring channelId = byChannel ? channel->second : std::wstring();
    std::wstring login;
    take(map, L"kivLogin", login);
    for (MediaAutoReleaseConnection* holder : targets(nullptr, login)) {
        if (byChannel) {
            const std::wstring found = findChannel(*holder, kChannel, {L"channelId", channelId});
            if (!found.empty()) map[L"kivMediumId"] = found;
        }
        // The deletion takes its keys out of the map it is given: each
        // database gets the whole map.
        VectorInfo_s names = map;
        deleteMedium(names, holder);
    }
    return 0;
}
