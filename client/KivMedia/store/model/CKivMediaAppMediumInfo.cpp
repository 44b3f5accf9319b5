// The application's medium look-ups: what a medium is before a client
// plays, shows or synchronises it.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/store/CPlaylist.h"
#include "kiv/store/CShareUser.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/foundation/ResultCodes.h"

#include <cwctype>
#include <map>

namespace {

/// Name to values, names in ascending order, values in row order.
using PropertyCollection = std::multimap<std::wstring, std::wstring>;

const wchar_t* const kFiveNames[] = {L"mimeType", L"path", L"lastPlayPosition", L"mediaType", L"thumbnailId"};

const wchar_t* const kInfoNames[] = {L"path",     L"mimeType", L"lastPlayPosition", L"streamFormat", L"mediaType",
                                     L"title",    L"artist",   L"album",            L"duration",     L"genre",
                                     L"width",    L"height",   L"bitrate",          L"acodec",       L"vcodec",
                                     L"thumbnailId", L"pvrState"};

const std::wstring kMediumSql = L"SELECT DISTINCT m.MediumID AS dbMediumID, pv.Text AS value, pn.Text AS name\n"
                                L"FROM PropValue AS pv, PropName AS pn, Property AS p, MediumPropMap AS mpm, Mediums AS m\n"
                                L"WHERE\n"
                                L"( pn.text = ? OR pn.Text = ? OR pn.Text = ? OR pn.Text = ? OR pn.Text = ?)\n"
                                L"AND p.PropNameID = pn.PropNameID AND pv.PropValueID = p.PropValueID AND mpm.PropID = "
                                L"p.PropID AND m.MediumID = mpm.MediumID\n"
                                L"AND m.MediumIDStr = ?\n";

std::wstring mediumInfoSql(bool full)
{
    std::wstring sql = L"SELECT DISTINCT m.MediumID AS dbMediumID, pv.Text AS value, pn.Text AS name\n"
                       L"FROM PropValue AS pv, PropName AS pn, Property AS p, MediumPropMap AS mpm, Mediums AS m\n"
                       L"WHERE\n"
                       L"(\tpn.text = ? OR pn.Text = ? OR pn.Text = ?";
    if (full) {
        for (int i = 0; i < 5; ++i) sql += L" OR  pn.text = ?";
        for (int i = 0; i < 9; ++i) sql += L" OR pn.Text = ?";
    }
    sql += L")\n"
           L"AND p.PropNameID = pn.PropNameID AND pv.PropValueID = p.PropValueID AND mpm.PropID = p.PropID AND "
           L"m.MediumID = mpm.MediumID\n"
           L"AND m.MediumIDStr = ? \n";
    return sql;
}

/// Reads the rows of the first row's medium (columns dbMediumID, value, name); false without a row.
bool collect(DBStatement& statement, PropertyCollection& collection)
{
    if (!statement.Step()) return false;
    const int64_t medium = statement.ColumnInt64(0);
    do {
        if (statement.ColumnInt64(0) != medium) break;
        collection.emplace(statement.ColumnText(2), statement.ColumnText(1));
    } while (statement.Step());
    return true;
}

void putPairs(VARIANT* out, const std::vector<std::pair<std::wstring, std::wstring>>& pairs)
{
    HeldVariant answer;
    VUtil::CreateArray(answer.v, VT_VARIANT, static_cast<LONG>(pairs.size()));
    for (std::size_t i = 0; i < pairs.size(); ++i)
        VUtil::PutPair(answer.v, static_cast<LONG>(i), pairs[i].first, pairs[i].second);
    VariantClear(out);
    *out = answer.v;
    VariantInit(&answer.v);
}

std::unique_ptr<MediaAutoReleaseConnection> connectionFor(const std::wstring& login)
{
    // An unknown login throws the manager's not-found exception.
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder) throw VekAccessDeniedException();
    return holder;
}

} // namespace

int32_t CKivMediaApp::getPlaylistKivMediumID(MediaAutoReleaseConnection& holder, std::wstring& id,
                                             std::wstring& playlistId, int32_t& track)
{
    std::size_t sign = id.find(L'#');
    if (sign == std::wstring::npos) sign = id.find(L'-');
    if (sign == std::wstring::npos || sign == 0) return 0;
    int32_t position = 0;
    for (std::size_t i = sign + 1; i < id.size() && std::iswdigit(id[i]) && position < 100000000; ++i)
        position = position * 10 + (id[i] - L'0');
    track = position;
    playlistId = id.substr(0, sign);
    CPlaylist playlist(&holder, playlistId);
    const std::wstring medium = playlist.getTrackIdStr(position);
    if (medium.empty()) {
        logError(L"CKivMediaApp::getPlaylistKivMediumID : playlist %ls track %d not found !!!", playlistId.c_str(),
                 position);
        return E_FAIL;
    }
    id = medium;
    return 0;
}

void CKivMediaApp::checkShared(const std::wstring& login, const std::wstring& id,
                               const std::list<std::wstring>& shareKeys, bool count)
{
    if (shareKeys.empty()) return;
    for (auto it = shareKeys.rbegin(); it != shareKeys.rend(); ++it) {
        CShareUser user(login, *it, std::wstring());
        if (user.isMediumShared(id, count)) return;
    }
    throw VekNotFoundException();
}

void CKivMediaApp::countAccess(const std::wstring& login, const std::wstring& id, const std::wstring& playlistId,
                               int32_t track)
{
    VectorInfo_s map;
    map[L"UPDATE_COUNTS"] = L"UPDATE_COUNTS";
    map[L"kivLogin"] = login;
    map[L"kivMediumId"] = id;
    map[L"playlistId"] = playlistId;
    map[L"trackNumber"] = std::to_wstring(track);
    pushPropertyQueueIfChanged(map, nullptr, nullptr);
    restartCommitThread();
}

int32_t CKivMediaApp::getMediumFromId(const std::wstring& login, const std::wstring& id,
                                      const std::list<std::wstring>& shareKeys, bool countAccessFlag, VARIANT* out)
{
    auto holder = connectionFor(login);
    std::wstring resolved = id, playlistId;
    int32_t track = -1;
    if (getPlaylistKivMediumID(*holder, resolved, playlistId, track) != 0) {
        logError(L"CKivMediaApp::getMediumFromId : getPlaylistKivMediumID failed !");
        throw VekNotFoundException();
    }
    checkShared(login, resolved, shareKeys, countAccessFlag);
    const int32_t result = getMedium(*holder, resolved, out);
    if (result == 0 && shareKeys.empty() && countAccessFlag) countAccess(login, resolved, playlistId, track);
    return result;
}

int32_t CKivMediaApp::getMedium(MediaAutoReleaseConnection& holder, const std::wstring& id, VARIANT* out)
{
    VariantClear(out);
    PropertyCollection collection;
    try {
        DBStatement statement = holder.connection->GetStatement(kMediumSql);
        int index = 1;
        for (const wchar_t* name : kFiveNames) statement.BindText(index++, name);
        statement.BindText(index, id);
        const bool found = collect(statement, collection);
        statement.Reset();
        if (!found) return VEK_R_NOTFOUND;
    } catch (const SQLException& e) {
        // A half-read medium would pass for a complete one.
        logError(L"CKivMediaApp::getMedium : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    HeldVariant answer;
    VUtil::CreateArray(answer.v, VT_VARIANT, 5);
    for (LONG i = 0; i < 5; ++i) {
        auto it = collection.find(kFiveNames[i]);
        if (it != collection.end()) VUtil::PutElement_wstring(answer.v, i, it->second);
    }
    *out = answer.v;
    VariantInit(&answer.v);
    return 0;
}

int32_t CKivMediaApp::getMediumInfo(MediaAutoReleaseConnection& holder, const std::wstring& id, VARIANT* out, bool full)
{
    PropertyCollection collection;
    try {
        DBStatement statement = holder.connection->GetStatement(mediumInfoSql(full));
        int index = 1;
        const int names = full ? 17 : 3;
        for (int i = 0; i < names; ++i) statement.BindText(index++, kInfoNames[i]);
        statement.BindText(index, id);
        const bool found = collect(statement, collection);
        statement.Reset();
        if (!found) return VEK_R_NOTFOUND;
    } catch (const SQLException& e) {
        logError(L"CKivMediaApp::getMediumInfo : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    auto path = collection.find(L"path");
    if (path != collection.end()) pairs.emplace_back(L"path", path->second);
    for (const auto& property : collection)
        if (property.first != L"path") pairs.push_back(property);
    pairs.emplace_back(L"kivMediumId", id);
    putPairs(out, pairs);
    return 0;
}

int32_t CKivMediaApp::getMediumInfoFromId(const std::wstring& login, const std::wstring& id,
                                          const std::list<std::wstring>& shareKeys, bool countAccessFlag, VARIANT* out)
{
    if (isDebugLogEnabled()) logDebug(L"[CKivMediaApp::getMediumInfoFromId] KivMediumId: %ls", id.c_str());
    auto holder = connectionFor(login);
    return getMediumInfoFromId(*holder, login, id, shareKeys, countAccessFlag, out);
}

int32_t CKivMediaApp::getMediumInfoFromId(MediaAutoReleaseConnection& holder, const std::wstring& login,
                                          const std::wstring& id, const std::list<std::wstring>& shareKeys,
                                          bool countAccessFlag, VARIANT* out)
{
    // Disk-file ids are described by the upload file manager.
    if (!id.empty() && id[0] == L'F') {
        FileDescriber describer;
        {
            std::lock_guard<std::mutex> lock(m_filesLock);
            describer = m_fileDescriber;
        }
        return describer ? describer(id, out) : VEK_R_NOTFOUND;
    }
    std::wstring resolved = id, playlistId;
    int32_t track = -1;
    if (getPlaylistKivMediumID(holder, resolved, playlistId, track) != 0) {
        logError(L"CKivMediaApp::getMediumInfoFromId : getPlaylistKivMediumID failed !");
        throw VekNotFoundException();
    }
    checkShared(login, resolved, shareKeys, true);
    const int32_t result = getMediumInfo(holder, resolved, out, true);
    if (result == 0) {
        if (shareKeys.empty() && countAccessFlag) countAccess(login, resolved, playlistId, track);
        return 0;
    }
    if (result == VEK_R_NOTFOUND && resolved.compare(0, 2, L"TC") == 0) return getTvChannel(holder, resolved, out);
    return result;
}

int32_t CKivMediaApp::getTvChannel(MediaAutoReleaseConnection& holder, const std::wstring& id, VARIANT* out)
{
    const std::wstring channel = id.substr(2);
    std::wstring path, mediaType;
    try {
        DBStatement find = holder.connection->GetStatement(
            L"SELECT m.MediumID FROM Mediums AS m, MediumPropMap AS mpm, Property AS p, PropName AS pn, PropValue AS pv, "
            L"MediumPropMap AS mpm2, Property AS p2, PropName AS pn2, PropValue AS pv2 "
            L"WHERE m.Available<>0 AND mpm.MediumID=m.MediumID AND p.PropID=mpm.PropID AND pn.PropNameID=p.PropNameID "
            L"AND pn.Text='mediaType' AND pv.PropValueID=p.PropValueID AND pv.Text GLOB 'tv.channel*' "
            L"AND mpm2.MediumID=m.MediumID AND p2.PropID=mpm2.PropID AND pn2.PropNameID=p2.PropNameID "
            L"AND pn2.Text='channelNumber' AND pv2.PropValueID=p2.PropValueID AND pv2.Text=? COLLATE NOCASE "
            L"GROUP BY m.MediumID LIMIT 1");
        find.BindText(1, channel);
        int64_t medium = 0;
        if (find.Step()) medium = find.ColumnInt64(0);
        find.Reset();
        if (medium > 0) {
            DBStatement read = holder.connection->GetStatement(
                L"SELECT pn.Text AS name, pv.Text AS value \t\tFROM Mediums AS m, PropValue AS pv, PropName AS pn, "
                L"Property AS p, MediumPropMap AS mpm \t\tWHERE m.MediumID IN (?) \t\tAND (pn.Text='path' OR "
                L"pn.Text='mediaType' \t\t) \t\tAND p.PropNameID=pn.PropNameID AND p.PropValueID=pv.PropValueID \t\tAND "
                L"mpm.PropID=p.PropID AND m.MediumID=mpm.MediumID");
            read.BindInt64(1, medium);
            while (read.Step()) {
                if (read.ColumnText(0) == L"path") path = read.ColumnText(1);
                else mediaType = read.ColumnText(1);
            }
            read.Reset();
        }
    } catch (const SQLException& e) {
        // Not the analog default: the channel may well exist.
        logError(L"CKivMediaApp::getMediumInfo : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    if (path.empty() && mediaType.empty()) {
        if (channel.find(L'.') != std::wstring::npos) return VEK_R_NOTFOUND;
        mediaType = L"tv.channel.analog";
        path = L"device://" + mediaType + L"/#/" + channel;
    }
    putPairs(out, {{L"mimeType", L"video/x-tv"},
                   {L"medium", path},
                   {L"kivMediumId", id},
                   {L"mediaType", mediaType},
                   {L"path", path}});
    return 0;
}

int32_t CKivMediaApp::getMediumListInfoFromId(const std::wstring& login, const VARIANT& ids,
                                              const std::list<std::wstring>& shareKeys, bool countAccessFlag,
                                              VARIANT* out)
{
    if (isDebugLogEnabled())
        logDebug(L"[CKivMediaApp::getMediumListInfoFromId] : %ls", VUtil::dumpVariant(L"KivMediumIds", ids).c_str());
    auto holder = connectionFor(login);
    const LONG n = VUtil::GetArrayLength(ids);
    if (n <= 0) throw VekInvalidParameterException(L"");
    HeldVariant answer;
    VUtil::CreateArray(answer.v, VT_VARIANT, n);
    for (LONG i = 0; i < n; ++i) {
        try {
            const std::wstring id = VUtil::GetElementWString(ids, i);
            HeldVariant one;
            getMediumInfoFromId(*holder, login, id, shareKeys, countAccessFlag, &one.v);
            VUtil::PutElement_VARIANT(answer.v, i, one.v);
        } catch (const VekInvalidParameterException&) {
            logError(L"CVekCtl::GetMediumListInfoFromId has invalid parameter");
        } catch (const VekException& e) {
            logError(L"CVekCtl::GetMediumListInfoFromId exception %d", e.getCode());
        }
    }
    VariantClear(out);
    *out = answer.v;
    VariantInit(&answer.v);
    return 0;
}
