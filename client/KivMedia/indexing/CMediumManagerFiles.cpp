// The medium manager's handlers that take media out of the library or follow
// their files: deletion, a file's new path, and a recomputed virtual path.
#include "kiv/indexing/CMediumManager.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"

#include <cwchar>
#include <utility>

namespace {

// Copies the value out and erases the entry, so code that later walks the map no longer meets it.
// When the name is absent, value keeps what it had; the callers pass empty strings and read empty
// as "not given".
bool take(VectorInfo_s& map, const wchar_t* name, std::wstring& value)
{
    const auto found = map.find(name);
    if (found == map.end()) return false;
    value = found->second;
    map.erase(found);
    return true;
}

/// The media whose "path" is the given one, optionally also with the given
/// server name and virtual path; the statement has a fixed text per choice.
std::wstring mediaByPathStatement(bool byServer, bool byVirtualPath)
{
    // The first two placeholders are the property name and value for the path. Each wanted filter
    // appends another name and value pair, server before virtual path, and the binding in
    // deleteMedium has to follow that order.
    std::wstring tables = L"SELECT m.MediumId AS dbMediumID, m.MediumIdStr FROM Mediums AS m, MediumPropMap AS mpm, "
                          L"Property AS p, PropValue AS pv, PropName AS pn";
    std::wstring where = L" WHERE m.MediumID=mpm.MediumID AND mpm.PropID=p.PropID AND p.PropNameID=pn.PropNameID AND "
                         L"p.PropValueID=pv.PropValueID AND pn.Text=? AND pv.Text=?";
    // Numbers the alias sets by the filters really used, not by their position. With only the
    // virtual path wanted, the server is skipped and the virtual path joins through mpm1, p1, pv1
    // and pn1; with both, it gets suffix 2.
    int joins = 0;
    for (bool wanted : {byServer, byVirtualPath}) {
        if (!wanted) continue;
        const std::wstring n = std::to_wstring(++joins);
        tables += L", MediumPropMap AS mpm" + n + L", Property AS p" + n + L", PropValue AS pv" + n +
                  L", PropName AS pn" + n;
        where += L" AND m.MediumID=mpm" + n + L".MediumID AND mpm" + n + L".PropID=p" + n + L".PropID AND p" + n +
                 L".PropNameID=pn" + n + L".PropNameID AND p" + n + L".PropValueID=pv" + n + L".PropValueID AND pn" +
                 n + L".Text=? AND pv" + n + L".Text=?";
    }
    return tables + where + L" ORDER BY m.MediumID";
}

} // namespace

// Removes the media named by id or, without an id, those found by path, in each target database.
// The result is that of the last removal tried, and 0 when nothing matched; earlier failures show
// only in the log.
int32_t CMediumManager::deleteMedium(VectorInfo_s& map, MediaAutoReleaseConnection* connection)
{
    std::wstring path, id, source, virtualPath, login, timeOutText, server;
    take(map, L"path", path);
    take(map, L"kivMediumId", id);
    take(map, L"source", source);
    take(map, L"virtualPath", virtualPath);
    take(map, L"kivLogin", login);
    take(map, L"deleteTimeOut", timeOutText);
    take(map, L"upnpServerName", server);
    // A missing timeout becomes 0, and so does text that does not start with a number.
    const int64_t timeOut = timeOutText.empty() ? 0 : std::wcstoll(timeOutText.c_str(), nullptr, 10);
    // Only the presence of the key counts; its value is not read.
    const bool keepFavourites = map.find(L"KEEP_FAV") != map.end();

    int32_t result = 0;
    // A given connection wins over the login, and without either all open databases are visited. A
    // login with no open database gives an empty list, so the loop does not run and the result
    // stays 0.
    for (MediaAutoReleaseConnection* holder : targets(connection, login)) {
        // The matches are collected first and removed afterwards, so that no row is deleted while
        // the select over the same tables is still being stepped.
        std::vector<std::pair<int64_t, std::wstring>> doomed;
        if (!id.empty()) {
            doomed.emplace_back(0, id);
        } else if (!path.empty()) {
            try {
                DBStatement statement =
                    holder->connection->GetStatement(mediaByPathStatement(!server.empty(), !virtualPath.empty()));
                // The running index mirrors the optional joins: with no server but a virtual path,
                // the latter lands on parameters 3 and 4; with both, on 5 and 6.
                int index = 0;
                statement.BindText(++index, L"path");
                statement.BindText(++index, path);
                if (!server.empty()) {
                    statement.BindText(++index, L"upnpServerName");
                    statement.BindText(++index, server);
                }
                if (!virtualPath.empty()) {
                    statement.BindText(++index, L"virtualPath");
                    statement.BindText(++index, virtualPath);
                }
                while (statement.Step()) doomed.emplace_back(statement.ColumnInt64(0), statement.ColumnText(1));
                statement.Reset();
            } catch (const SQLException& e) {
                // A failed look-up is logged and the loop goes on with whatever was collected
                // before the exception, then with the next database.
                logError(L"CMediumManager::deleteMedium : statement threw exception %ls", e.getMessage().c_str());
            }
        }
        for (const auto& [dbId, idString] : doomed) {
            CMedium medium(holder, idString);
            // An id this database does not know removes nothing and counts nothing.
            if (medium.getDBId() <= 0) {
                logDebug(L"CMediumManager::deleteMedium : no medium %ls", idString.c_str());
                continue;
            }
            // Favourites are checked in each database separately, so the same file can be kept in
            // one and removed from another.
            if (keepFavourites && medium.isFav()) continue;
            // Zero is counted as a deletion and a positive result as an unlink. The sink loop
            // weighs them differently: deletions count towards the commit threshold together with
            // adds and updates, unlinks only past four times that threshold.
            result = medium.removeFromDB(source, timeOut);
            if (result < 0)
                logError(L"CMediumManager::deleteMedium : failed to remove file !!! %ls %ls", path.c_str(),
                         idString.c_str());
            else if (result == 0)
                ++g_filesDeleted;
            else
                ++g_filesUnlinked;
        }
    }
    return result;
}

// Gives the medium stored under the old path the new one in every open database. It fails when no
// database knows the old path or when one of the updates fails, but a failed update does not keep
// the remaining databases from being tried.
int32_t CMediumManager::changeFilePath(VectorInfo_s& map)
{
    std::wstring oldPath, newPath;
    take(map, L"oldPath", oldPath);
    take(map, L"newPath", newPath);
    // A medium never takes an empty path.
    if (oldPath.empty() || newPath.empty()) {
        logError(L"********* CMediumManager::changeFilePath : paths are not present in properties !!!\n%ls\n%ls",
                 oldPath.c_str(), newPath.c_str());
        return E_FAIL;
    }
    // Set once a database knew the old path, even if its update failed; that failure is carried by
    // result.
    bool moved = false;
    int32_t result = S_OK;
    for (MediaAutoReleaseConnection* holder : getConnections()) {
        // Checked between databases, not within one. The flag makes the sink queue its own copy of
        // the map again, which is why the two paths taken above need not be put back here.
        if (g_Shutdown) {
            // Databases already moved are found without the old path on the retry.
            m_stoppedByShutdown = true;
            return E_FAIL;
        }
        // The old record is looked up first: a database that lacks it keeps
        // a record it has under the new path, and the others still move.
        CMedium medium(oldPath, holder, std::wstring());
        if (medium.getDBId() <= 0) continue;
        // A record already stored under the new path has to go, or two media would share that
        // path. The id comparison keeps the medium from deleting itself when both paths lead to
        // the same record.
        CMedium replaced(newPath, holder, std::wstring());
        if (replaced.getDBId() > 0 && replaced.getDBId() != medium.getDBId())
            replaced.removeFromDB(L"forceDeletion", 0);
        if (medium.updatePropertyValue(L"path", newPath, nullptr, true) < 0) {
            logError(L"********* CMediumManager::changeFilePath : path not changed !!!\n%ls\n%ls", oldPath.c_str(),
                     newPath.c_str());
            result = E_FAIL;
        }
        moved = true;
    }
    if (!moved) {
        logError(L"********* CMediumManager::changeFilePath : old path doesn't exist !!!\n%ls", oldPath.c_str());
        return E_FAIL;
    }
    // Counted once per map, however many databases were changed.
    ++g_filesUpdated;
    return result;
}

// Recomputes the virtual path from the stored path and media type. Databases without the medium
// are skipped, and an empty computed path leaves the stored one as it is.
void CMediumManager::updateVirtualPath(const std::wstring& id, MediaAutoReleaseConnection* connection)
{
    CKivMediaApp* app = g_mediaApp.load();
    for (MediaAutoReleaseConnection* holder : targets(connection, std::wstring())) {
        CMedium medium(holder, id);
        if (!app || medium.getDBId() <= 0) continue;
        const std::wstring path = medium.getProperty(L"path");
        const std::wstring type = medium.getProperty(L"mediaType");
        const std::wstring virtualPath = app->computeVirtualPath(*holder, path, type, false);
        if (!virtualPath.empty()) medium.updatePropertyValue(L"virtualPath", virtualPath, nullptr, true);
    }
    // One count per call, not per database; it feeds the link counter that the sink compares with
    // four times the commit threshold.
    ++g_filesLinked;
}

int32_t CMediumManager::onDeleteFile(VectorInfo_s& map) { return deleteMedium(map, nullptr); }

int32_t CMediumManager::onUpdateVirtualPath(VectorInfo_s& map)
{
    // The iterator needs no check, because the dispatch reaches this handler only when the key is
    // in the map and leaves it there. The id is copied before erase invalidates the iterator.
    const auto key = map.find(L"UPDATE_VIRTUALPATH");
    const std::wstring id = key->second;
    map.erase(key);
    updateVirtualPath(id, nullptr);
    return 0;
}
