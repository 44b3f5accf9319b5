// The application's playlist operations: create (new, overwrite, update),
// delete, clear, add media, move a track and delete tracks. Every change
// runs in one exclusive transaction of the login's file and leaves the
// positions of the playlist gap-free from 0.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/store/MediaTextHelpers.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/store/CPlaylist.h"
#include "kiv/store/CThumbnail.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/ResultCodes.h"

#include <cinttypes>
#include <ctime>
#include <cwchar>
#include <vector>

namespace {

/// The five kinds in the order of the counting rules, then their sum.
enum Kind { Audio, Video, Photo, Tv, Document, KindCount };
const wchar_t* const kCountNames[KindCount] = {L"audioCount", L"videoCount", L"photoCount", L"tvCount",
                                               L"documentCount"};

struct Counts {
    long long n[KindCount] = {0, 0, 0, 0, 0};
};

bool has(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

long long number(const std::wstring& text) { return text.empty() ? 0 : std::wcstoll(text.c_str(), nullptr, 10); }

std::wstring now() { return formatLocalDateTime(static_cast<int64_t>(std::time(nullptr))); }

std::wstring beforeFirstDot(const std::wstring& text) { return text.substr(0, text.find(L'.')); }

std::unique_ptr<MediaAutoReleaseConnection> connectionFor(const std::wstring& login)
{
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder || !holder->connection) throw VekAccessDeniedException();
    return holder;
}

/// Begins the exclusive transaction or, with the operation's line, throws 403.
void begin(MediaAutoReleaseConnection& holder, const wchar_t* failure)
{
    if (!holder.connection->BeginTransaction()) {
        logError(L"%ls", failure);
        throw VekAccessDeniedException();
    }
}

/// A medium is a playlist only by its own marks: its path is "playlist.<id>"
/// or its media type names a playlist. Any other medium is no playlist, so
/// that no playlist service ever changes or deletes a song or a picture.
bool isPlaylist(CMedium& medium, const std::wstring& id)
{
    if (medium.getDBId() <= 0) return false;
    return medium.getProperty(L"path") == L"playlist." + id || has(medium.getProperty(L"mediaType"), L"playlist");
}

/// Counts one track by the kind rules; a nested playlist adds its own counts.
void countTrack(CMedium& medium, Counts& counts)
{
    const std::wstring type = medium.getProperty(L"mediaType");
    if (has(type, L"playlist")) {
        for (int k = 0; k < KindCount; ++k) counts.n[k] += number(medium.getProperty(kCountNames[k]));
    } else if (has(type, L"audio")) {
        ++counts.n[Audio];
    } else if (has(type, L"video")) {
        ++counts.n[Video];
    } else if (has(type, L"photo")) {
        ++counts.n[Photo];
    } else if (has(type, L"tv")) {
        ++counts.n[Tv];
    } else {
        ++counts.n[Document];
    }
}

/// Stores the five counts and their sum, in the order clients read them.
void storeCounts(CMedium& playlist, const Counts& counts)
{
    const wchar_t* const order[] = {L"audioCount", L"videoCount", L"photoCount", L"documentCount", L"tvCount"};
    const Kind kinds[] = {Audio, Video, Photo, Document, Tv};
    long long total = 0;
    for (int i = 0; i < 5; ++i) {
        playlist.updatePropertyValue(order[i], std::to_wstring(counts.n[kinds[i]]), nullptr, false);
        total += counts.n[kinds[i]];
    }
    playlist.updatePropertyValue(L"trackCount", std::to_wstring(total), nullptr, false);
}

/// The texts of a media list (VT_EMPTY: none). An element that is not a text
/// logs its operation's line and throws the parameter exception on.
std::vector<std::wstring> mediaIds(const VARIANT& media, const wchar_t* operation)
{
    std::vector<std::wstring> ids;
    if (media.vt == VT_EMPTY) return ids;
    try {
        const LONG n = VUtil::GetArrayLength(media);
        for (LONG i = 0; i < n; ++i) ids.push_back(VUtil::GetElementStdStr(media, i));
    } catch (const VekInvalidParameterException& e) {
        logError(L"%ls threw exception : %ls", operation, e.getMessage());
        throw;
    }
    return ids;
}

} // namespace

int32_t CKivMediaApp::PlaylistCreate(const std::wstring& login, std::wstring& playlistId, const std::wstring& title,
                                     const VARIANT& media, const VARIANT& properties, const std::wstring& mediaType,
                                     int32_t overwrite)
{
    const uint32_t started = kiv::platform::GetTickCount();
    auto holder = connectionFor(login);
    DBConnection& connection = *holder->connection;
    begin(*holder, L"CKivMediaApp::PlaylistCreate : can't get access to database !!!!");
    // The scoped connection rolls back whatever leaves this block by an exception.
    std::wstring id = playlistId;
    CPlaylist playlist(holder.get(), id);
    bool exists = !id.empty() && playlist.getDBId() > 0;
    if (exists && !isPlaylist(playlist, id)) {
        // The id names a medium that is no playlist: neither overwritten nor updated.
        logError(L"CKivMediaApp::PlaylistCreate : playlist %ls %ls already exists and overwrite flag is not set !",
                 title.c_str(), id.c_str());
        connection.RollbackTransaction();
        if (overwrite == 2) throw VekInvalidParameterException(L"");
        throw KivAlreadyExistingException();
    }
    if (overwrite == 0 && exists) {
        logError(L"CKivMediaApp::PlaylistCreate : playlist %ls %ls already exists and overwrite flag is not set !",
                 title.c_str(), id.c_str());
        connection.RollbackTransaction();
        throw KivAlreadyExistingException();
    }
    if (overwrite == 2) {
        if (id.empty()) {
            logError(L"CKivMediaApp::PlaylistCreate : trying to update a playlist but the mediumId is missing");
            connection.RollbackTransaction();
            throw VekInvalidParameterException(L"");
        }
        if (!exists) {
            logError(L"CKivMediaApp::PlaylistCreate : trying to update a playlist but the playlist %ls is not found",
                     id.c_str());
            connection.RollbackTransaction();
            throw VekInvalidParameterException(L"");
        }
    }
    // Every track is checked before anything is written, so that a bad list
    // leaves no playlist behind.
    std::vector<std::wstring> ids;
    try {
        ids = mediaIds(media, L"PlaylistCreate");
    } catch (const VekException&) {
        connection.RollbackTransaction();
        throw;
    }
    std::vector<CMedium> tracks;
    for (const std::wstring& each : ids) {
        CMedium track(holder.get(), each);
        if (each.empty() || track.getDBId() <= 0) {
            logError(L"PlaylistCreate : The medium does not exist");
            connection.RollbackTransaction();
            throw VekNotFoundException();
        }
        tracks.push_back(track);
    }
    if (id.empty()) {
        id = L"K" + generateRandomString(7, 0);
        playlist = CPlaylist(holder.get(), id);
        exists = false;
    }
    const std::wstring path = L"playlist." + id;
    if (exists) {
        playlist.linkWithUser(true);
        playlist.removeMapping();
        playlist.updatePropertyValue(L"lastModified", now(), nullptr, false);
    } else {
        if (playlist.addToDB() < 0) {
            logError(L"********* CKivMediaApp::PlayListCreate : Failed to add medium !!!");
            connection.RollbackTransaction();
            throw VekException();
        }
        playlist.linkWithUser(true);
        const std::wstring stamp = now();
        playlist.updatePropertyValue(L"lastModified", stamp, nullptr, false);
        playlist.updatePropertyValue(L"creationDate", stamp, nullptr, false);
    }
    if (overwrite != 2) {
        CThumbnail thumbnail(holder.get());
        thumbnail.setPath(path);
        playlist.setThumbnail(thumbnail);
        const std::wstring type = mediaType.empty() ? L"playlist" : mediaType;
        struct Field {
            const wchar_t* name;
            const wchar_t* label;  // as the failure line names it
            std::wstring value;
        };
        const Field fields[] = {{L"title", L"title", title},
                                {L"path", L"path", path},
                                {L"source", L"source", L"web"},
                                {L"mediaType", L"mediatype", type}};
        for (const Field& field : fields)
            if (playlist.updatePropertyValue(field.name, field.value, nullptr, false) < 0)
                logError(L"********* CKivMediaApp::PlayListCreate : failed to add %ls !!!", field.label);
        playlist.setMediaType(type);
        if (properties.vt != VT_EMPTY) {
            try {
                const LONG n = VUtil::GetArrayLength(properties);
                for (LONG i = 0; i < n; ++i) {
                    std::wstring name, value;
                    VUtil::GetPair(properties, i, name, value);
                    if (!name.empty()) playlist.updatePropertyValue(name, value, nullptr, false);
                }
            } catch (const VekInvalidParameterException& e) {
                connection.RollbackTransaction();
                logWarn(L"PlaylistCreate : Inparams malformed : %ls", e.getMessage());
                throw;
            }
        }
    }
    Counts counts;
    const int64_t playlistRow = playlist.getDBId();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        countTrack(tracks[i], counts);
        try {
            DBStatement statement = connection.GetStatement(
                L"INSERT OR REPLACE INTO `PlaylistMap`(`PlaylistID`,`MediumID`, `Position`) VALUES (?,?,?)");
            statement.BindInt64(1, playlistRow);
            statement.BindInt64(2, tracks[i].getDBId());
            statement.BindInt64(3, static_cast<int64_t>(i));
            statement.Step();
            statement.Reset();
        } catch (const SQLException& e) {
            logError(L"*** KivMedia::PlayListCreate : statement threw exception : %ls", e.getMessage().c_str());
            connection.RollbackTransaction();
            throw VekException();
        }
    }
    storeCounts(playlist, counts);
    if (!connection.CommitTransaction()) {
        logError(L"CKivMediaApp::PlaylistCreate : can't get access to database !!!!");
        throw VekException();
    }
    playlistId = id;
    if (isDebugLogEnabled())
        logDebug(L"CKivMediaApp::PlaylistCreate : time elapsed in ms: %d", static_cast<int>(kiv::platform::GetTickCount() - started));
    return 0;
}

int32_t CKivMediaApp::PlaylistDelete(const std::wstring& login, const std::wstring& playlistId)
{
    auto holder = connectionFor(login);
    DBConnection& connection = *holder->connection;
    CPlaylist playlist(holder.get(), playlistId);
    if (!isPlaylist(playlist, playlistId)) {
        logError(L"CKivMediaApp::PlaylistDelete : playlist doesn't exists !!!");
        throw VekNotFoundException();
    }
    begin(*holder, L"CKivMediaApp::PlaylistDelete : can't get access to database !!!!");
    if (playlist.removeMapping() < 0) {
        connection.RollbackTransaction();
        throw VekException();
    }
    connection.CommitTransaction();
    begin(*holder, L"CKivMediaApp::PlaylistDelete : can't get access to database !!!!");
    if (playlist.removeFromDB(L"forceDeletion", 0) < 0) {
        connection.RollbackTransaction();
        throw VekException();
    }
    connection.CommitTransaction();
    return 0;
}

int32_t CKivMediaApp::PlaylistClear(const std::wstring& login, const std::wstring& playlistId)
{
    auto holder = connectionFor(login);
    CPlaylist playlist(holder.get(), playlistId);
    if (!isPlaylist(playlist, playlistId)) {
        logError(L"CKivMediaApp::PlaylistClear : playlist doesn't exists !!!");
        throw VekNotFoundException();
    }
    begin(*holder, L"CKivMediaApp::PlaylistClear : can't get access to database !!!!");
    playlist.removeMapping();
    // An empty playlist shows no tracks of any kind.
    playlist.resetCounts();
    playlist.updatePropertyValue(L"lastModified", now(), nullptr, false);
    holder->connection->CommitTransaction();
    return 0;
}

int32_t CKivMediaApp::PlaylistAddMedia(const std::wstring& login, const std::wstring& playlistId,
                                       const VARIANT& media, int32_t& position)
{
    auto holder = connectionFor(login);
    DBConnection& connection = *holder->connection;
    CPlaylist playlist(holder.get(), playlistId);
    if (!isPlaylist(playlist, playlistId)) {
        logError(L"CKivMediaApp::PlaylistAddMedia() : playlist doesn't exists !!!");
        throw VekNotFoundException();
    }
    begin(*holder, L"CKivMediaApp::PlaylistAddMedia() : can't get access to database !!!!");
    // The whole list is read and every medium found before the first entry
    // is written: a bad element changes nothing (the holder rolls back when
    // an exception leaves).
    const std::vector<std::wstring> ids = mediaIds(media, L"PlaylistAddMedia");
    std::vector<CMedium> tracks;
    for (const std::wstring& each : ids) {
        CMedium track(holder.get(), each);
        if (each.empty() || track.getDBId() <= 0) {
            logError(L"CKivMediaApp::PlaylistAddMedia() : medium %ls doesn't exists !!!", each.c_str());
            connection.RollbackTransaction();
            throw VekNotFoundException();
        }
        tracks.push_back(track);
    }
    const std::wstring kind = beforeFirstDot(playlist.getProperty(L"mediaType"));
    Counts counts;
    for (int k = 0; k < KindCount; ++k) counts.n[k] = number(playlist.getProperty(kCountNames[k]));
    if (isDebugLogEnabled())
        logDebug(L"[CKivMediaApp::PlaylistAddMedia] adding %d tracks to the playlist", static_cast<int>(ids.size()));
    // A position past the end appends: entries never stand beyond a gap.
    const int32_t size = playlist.getTracksCount();
    if (position > size) position = size;
    bool mixed = false;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (m_stopping.load()) {
            // Nothing half-done is kept while the library stops.
            connection.RollbackTransaction();
            logDebug(L"[CKivMediaApp::PlaylistAddMedia] committing...");
            return E_ABORT;
        }
        countTrack(tracks[i], counts);
        if (!mixed && kind != L"playlist" && kind != beforeFirstDot(tracks[i].getProperty(L"mediaType"))) {
            playlist.updatePropertyValue(L"mediaType", L"playlist", nullptr, false);
            mixed = true;
        }
        playlist.addTrack(tracks[i].getDBId(), position >= 0 ? position + static_cast<int32_t>(i) : -1);
    }
    storeCounts(playlist, counts);
    playlist.updatePropertyValue(L"lastModified", now(), nullptr, false);
    connection.CommitTransaction();
    return 0;
}

int32_t CKivMediaApp::PlaylistChangePosition(const std::wstring& login, const std::wstring& playlistId,
                                             int32_t& from, int32_t& to)
{
    auto holder = connectionFor(login);
    CPlaylist playlist(holder.get(), playlistId);
    if (!isPlaylist(playlist, playlistId)) {
        logError(L"CKivMediaApp::PlaylistChangePosition() : playlist doesn't exists !!!");
        throw VekNotFoundException();
    }
    // Positions count from 1 here: 0 or less names no track.
    if (from < 1 || to < 1) {
        logError(L"CKivMediaApp::PlaylistChangePosition() : There is no track at position %" PRId64 " !!!",
                 static_cast<int64_t>(from < 1 ? from : to));
        throw VekInvalidParameterException(L"");
    }
    --from;
    --to;
    // The length is read inside the transaction, so that no other change
    // slips between the check and the move (a refusal rolls back).
    begin(*holder, L"CKivMediaApp::PlaylistChangePosition() : can't get access to database !!!!");
    const int64_t n = playlist.getTracksCount();
    if (from >= n) {
        logError(L"CKivMediaApp::PlaylistChangePosition() : There is no track at position %" PRId64 " !!!",
                 static_cast<int64_t>(from) + 1);
        throw VekInvalidParameterException(L"");
    }
    if (to >= n) {
        logError(L"CKivMediaApp::PlaylistChangePosition() : Can't move track to position %" PRId64
                 ", playlist is only %" PRId64 " tracks long !!!",
                 static_cast<int64_t>(to) + 1, n);
        throw VekInvalidParameterException(L"");
    }
    const int64_t medium = playlist.getTrackId(from);
    playlist.removeTrack(from);
    playlist.addTrack(medium, to > from ? to + 1 : to);
    playlist.rePosition(2);
    playlist.updatePropertyValue(L"lastModified", now(), nullptr, false);
    holder->connection->CommitTransaction();
    return 0;
}

int32_t CKivMediaApp::playlistDeleteMedia(MediaAutoReleaseConnection& holder, const std::wstring&,
                                          const std::wstring& playlistId, const std::vector<int32_t>& positions)
{
    CPlaylist playlist(&holder, playlistId);
    if (!isPlaylist(playlist, playlistId)) {
        logError(L"CKivMediaApp::playlistDeleteMedia() : playlist doesn't exists !!!");
        return 404;
    }
    for (int32_t position : positions) playlist.removeTrack(position);
    playlist.rePosition(static_cast<int32_t>(positions.size()));
    playlist.updatePropertyValue(L"lastModified", now(), nullptr, false);
    playlist.updateCounts();
    return 0;
}

int32_t CKivMediaApp::PlaylistDeleteMedia(const std::wstring& login, const std::wstring& playlistId,
                                          const std::vector<int32_t>& positions)
{
    auto holder = connectionFor(login);
    begin(*holder, L"CKivMediaApp::PlaylistDeleteMedia() : can't get access to database !!!!");
    const int32_t result = playlistDeleteMedia(*holder, login, playlistId, positions);
    if (result != 0) {
        holder->connection->RollbackTransaction();
        // An id that names no playlist answers as in every other playlist service.
        if (result == 404) throw VekNotFoundException();
        throw VekException();
    }
    holder->connection->CommitTransaction();
    return 0;
}
