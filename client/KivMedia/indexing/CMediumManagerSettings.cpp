// The medium manager's per-user settings, access counts and node refresh.
#include "kiv/indexing/CMediumManager.h"

#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CNode.h"
#include "kiv/store/CPlaylist.h"
#include "kiv/store/CUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/store/MediaTextHelpers.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"

#include <ctime>
#include <cwchar>

namespace {

std::wstring valueOf(const VectorInfo_s& map, const wchar_t* name)
{
    const auto found = map.find(name);
    return found == map.end() ? std::wstring() : found->second;
}

int decimalAt(const std::wstring& text, std::size_t at) { return (text[at] - L'0') * 10 + (text[at + 1] - L'0'); }

} // namespace

/// The logins a setting command writes: the map's login, else every login of the library.
static std::vector<std::wstring> settingTargets(const VectorInfo_s& map)
{
    const auto login = map.find(L"kivLogin");
    if (login != map.end()) return {login->second};
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    return manager ? manager->getUsers() : std::vector<std::wstring>();
}

int32_t CMediumManager::setUserSetting(VectorInfo_s& map)
{
    const std::wstring value = valueOf(map, L"SETTING_VALUE");
    const std::wstring name = valueOf(map, L"SETTING_NAME");
    if (value.empty() || name.empty()) {
        logError(L" *** CMediumManager::setUserSetting : value or name empty !!");
        return E_FAIL;
    }
    for (const std::wstring& login : settingTargets(map))
        if (MediaAutoReleaseConnection* holder = getConnection(login))
            CUser(login, L"", L"", L"", L"").setSetting(*holder, name, value);
    return 0;
}

int32_t CMediumManager::deleteUserSetting(VectorInfo_s& map)
{
    const std::wstring name = valueOf(map, L"SETTING_NAME");
    if (name.empty()) {
        logError(L" *** CMediumManager::deleteUserSetting : name empty !!");
        return E_FAIL;
    }
    for (const std::wstring& login : settingTargets(map))
        if (MediaAutoReleaseConnection* holder = getConnection(login))
            CUser(login, L"", L"", L"", L"").deleteSetting(*holder, name);
    return 0;
}

bool CMediumManager::isRepeatedAccess(const std::wstring& previous, const std::wstring& now)
{
    // "YYYY-MM-DD hh:mm:ss": the date and hour first, then minutes and seconds.
    if (previous.size() < 19 || now.size() < 19 || previous.compare(0, 14, now, 0, 14) != 0) return false;
    for (const std::size_t at : {14u, 15u, 17u, 18u})
        if (previous[at] < L'0' || previous[at] > L'9' || now[at] < L'0' || now[at] > L'9') return false;
    const int before = decimalAt(previous, 14) * 60 + decimalAt(previous, 17);
    const int after = decimalAt(now, 14) * 60 + decimalAt(now, 17);
    return after - before < 15;
}

int32_t CMediumManager::onUpdateCounts(VectorInfo_s& map)
{
    const int track = static_cast<int>(std::wcstol(valueOf(map, L"trackNumber").c_str(), nullptr, 10));
    return updateCounts(valueOf(map, L"kivLogin"), valueOf(map, L"kivMediumId"), valueOf(map, L"playlistId"), track,
                        false);
}

int32_t CMediumManager::updateCounts(const std::wstring& login, const std::wstring& mediumId,
                                     const std::wstring& playlistId, int trackNumber, bool dontCount)
{
    MediaAutoReleaseConnection* holder = getConnection(login);
    if (!holder) {
        logError(L"CMediumManager::updateCounts : no database for login '%ls' !!!", login.c_str());
        return E_FAIL;
    }
    CMedium medium(holder, mediumId);
    if (mediumId.empty() || medium.getDBId() <= 0) {
        logError(L"CMediumManager::updateCounts : unknown medium '%ls' !!!", mediumId.c_str());
        return E_FAIL;
    }
    const bool inPlaylist = !playlistId.empty() && trackNumber >= 0;
    CPlaylist playlist(holder, playlistId);
    if (inPlaylist && playlist.getDBId() <= 0) {
        logError(L"CMediumManager::updateCounts : unknown playlist '%ls' !!!", playlistId.c_str());
        return E_FAIL;
    }
    const std::wstring now(formatLocalDateTime(static_cast<int64_t>(std::time(nullptr))).c_str());
    const std::wstring previous = medium.getProperty(L"lastAccessTime");
    int32_t result = medium.updatePropertyValue(L"lastAccessTime", now, nullptr, true);
    if (result < 0) {
        logError(L"CMediumManager::updateCounts : update accessTime failed !!!");
        return result;
    }
    if (isRepeatedAccess(previous, now)) return 0;
    if (dontCount) return result;
    const int count = static_cast<int>(std::wcstol(medium.getProperty(L"totalAccessCount").c_str(), nullptr, 10));
    result = medium.updatePropertyValue(L"totalAccessCount", std::to_wstring(count + 1), nullptr, true);
    if (result < 0) {
        logError(L"CMediumManager::updateCounts : update accessCount failed !!!");
        return result;
    }
    if (inPlaylist) {
        result = playlist.updatePropertyValue(L"currentPlaylistIndex", std::to_wstring(trackNumber), nullptr, true);
        if (result < 0) {
            logError(L"CMediumManager::updateCounts : update currentPlaylistIndex failed !!!");
            return result;
        }
        // Playback past the second track moves the playlist's time, not its count.
        result = updateCounts(login, playlistId, std::wstring(), -1, trackNumber > 1);
    }
    return result;
}

int32_t CMediumManager::onUpdateShareCounts(VectorInfo_s& map)
{
    const int64_t shareUser = static_cast<int32_t>(std::wcstol(valueOf(map, L"shareUserID").c_str(), nullptr, 10));
    const int count = static_cast<int>(std::wcstol(valueOf(map, L"shareAccessCounts").c_str(), nullptr, 10));
    return updateShareCounts(valueOf(map, L"kivLogin"), shareUser, valueOf(map, L"kivMediumId"), count,
                             valueOf(map, L"shareLastAccessTimes"));
}

int32_t CMediumManager::updateShareCounts(const std::wstring& login, int64_t shareUserId, const std::wstring& mediumId,
                                          int accessCount, const std::wstring& lastAccessTime)
{
    MediaAutoReleaseConnection* holder = getConnection(login);
    if (!holder) {
        logError(L"CMediumManager::updateShareCounts : no database for login '%ls' !!!", login.c_str());
        return E_FAIL;
    }
    CMedium medium(holder, mediumId);
    if (mediumId.empty() || medium.getDBId() <= 0) {
        logError(L"CMediumManager::updateShareCounts : unknown medium '%ls' !!!", mediumId.c_str());
        return E_FAIL;
    }
    try {
        DBConnection& connection = *holder->connection;
        std::wstring previous;
        DBStatement select =
            connection.GetStatement(L"SELECT LastAccessTime FROM `ShareMap` WHERE MediumIDStr=? AND ShareUserID=?");
        select.BindText(1, mediumId);
        select.BindInt64(2, shareUserId);
        if (select.Step()) previous = select.ColumnText(0);
        select.Reset();
        if (isRepeatedAccess(previous, lastAccessTime)) return 1;
        DBStatement update = connection.GetStatement(
            L"UPDATE `ShareMap` SET AccessCount=?, LastAccessTime=? WHERE MediumIDStr=? AND ShareUserID=?");
        update.BindInt(1, accessCount);
        update.BindText(2, lastAccessTime);
        update.BindText(3, mediumId);
        update.BindInt64(4, shareUserId);
        update.Step();
        update.Reset();
        const int count =
            static_cast<int>(std::wcstol(medium.getProperty(L"totalShareAccessCount").c_str(), nullptr, 10));
        medium.updatePropertyValue(L"totalShareAccessCount", std::to_wstring(count + 1), nullptr, true);
        return 0;
    } catch (const SQLException& e) {
        logError(L"CMediumManager::updateCounts : statement 2 threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

int32_t CMediumManager::onUpdateNode(VectorInfo_s& map)
{
    return updateNode(static_cast<int32_t>(std::wcstol(valueOf(map, L"UPDATE_NODE").c_str(), nullptr, 10)));
}

int32_t CMediumManager::updateNode(int64_t nodeId)
{
    // The node's stored text is indexed again; a node built from its key alone
    // has no text of its own to store.
    for (MediaAutoReleaseConnection* holder : getConnections()) CNode(holder, nodeId, 0).updateWordMap();
    return 0;
}
