#include "kiv/store/CShareUser.h"

#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/LoginQuery.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/store/MediaAutoReleaseConnection.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/store/MediaTextHelpers.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <ctime>
#include <memory>

namespace {

const wchar_t* const kDirect =
    L"SELECT AccessCount, LastAccessTime, sm.MediumIDStr FROM `ShareMap` AS sm WHERE sm.MediumIDStr=? AND "
    L"sm.ShareUserID=? LIMIT 1";
const wchar_t* const kThroughPlaylist =
    L"SELECT AccessCount, LastAccessTime, sm.MediumIDStr FROM `ShareMap` AS sm, `PlaylistMap` AS pm, `Mediums` AS m, "
    L"`Mediums` AS m2 WHERE m.MediumIDStr=? AND pm.MediumID=m.MediumID AND m2.MediumID=pm.PlaylistID AND "
    L"sm.MediumIDStr=m2.MediumIDStr AND sm.ShareUserID=? LIMIT 1";
const wchar_t* const kAsThumbnail =
    L"SELECT sm.MediumIDStr, AccessCount, LastAccessTime FROM `ShareMap` AS sm, `Mediums` AS m, MediumPropMap AS mpm, "
    L"Property AS p, PropValue AS pv, PropName AS pn WHERE pv.Text=? AND p.PropValueID=pv.PropValueID AND pn.Text=? "
    L"AND p.PropNameID=pn.PropNameID AND mpm.PropID=p.PropID AND m.MediumID=mpm.MediumID AND "
    L"sm.MediumIDStr=m.MediumIDStr AND sm.ShareUserID=? UNION SELECT sm.MediumIDStr, AccessCount, LastAccessTime "
    L"FROM `ShareMap` AS sm, `Mediums` AS m, `Mediums` AS m2, `PlaylistMap` AS pm, MediumPropMap AS mpm, Property AS "
    L"p, PropValue AS pv, PropName AS pn WHERE pv.Text=? AND p.PropValueID=pv.PropValueID AND pn.Text=? AND "
    L"p.PropNameID=pn.PropNameID AND mpm.PropID=p.PropID AND m.MediumID=mpm.MediumID AND pm.MediumID=m.MediumID AND "
    L"m2.MediumID=pm.PlaylistID AND sm.MediumIDStr=m2.MediumIDStr AND sm.ShareUserID=? LIMIT 1";
const wchar_t* const kOfType =
    L" AND MediumIDStr IN (\nSELECT m.MediumIDStr FROM Mediums AS m, MediumPropMap AS mpm, Property AS p, PropName AS "
    L"pn, PropValue AS pv WHERE\npn.Text=? AND p.PropNameID=pn.PropNameID AND pv.Text LIKE ? AND "
    L"p.PropValueID=pv.PropValueID AND mpm.PropID=p.PropID AND m.MediumID=mpm.MediumID )";

/// The first column of the first row of a count, with the id bound first and
/// the filter (when not empty) after "mediaType".
int32_t countOf(MediaAutoReleaseConnection& holder, const std::wstring& sql, int64_t id, const std::wstring& filter)
{
    DBStatement statement = holder.connection->GetStatement(filter.empty() ? sql : sql + kOfType);
    statement.BindInt64(1, id);
    if (!filter.empty()) {
        statement.BindText(2, L"mediaType");
        statement.BindText(3, filter);
    }
    const int32_t value = statement.Step() ? statement.ColumnInt(0) : 0;
    statement.Reset();
    return value;
}

} // namespace

CShareUser::CShareUser(const std::wstring& login, const std::wstring& publicKey, const std::wstring& contactEmail)
    : login(login), PersonPublicKey(publicKey), ContactEmail(contactEmail)
{
}

CShareUser CShareUser::CShareUser_byId(const std::wstring& login, int64_t id)
{
    CShareUser user(login, std::wstring(), std::wstring());
    user.ShareUserID = id;
    return user;
}

CShareUser::~CShareUser() = default;

int64_t CShareUser::getID()
{
    if (ShareUserID > 0 || PersonPublicKey.empty()) return ShareUserID;
    try {
        if (auto stored = LoginQuery::readOne<int64_t>(
                login, L"SELECT ShareUserID FROM `ShareUsers` WHERE PersonPublicKey=? ", PersonPublicKey))
            ShareUserID = *stored;
    } catch (const SQLException& e) {
        logError(L"CShareUser::getID : statement threw exception : %ls", e.getMessage().c_str());
    }
    return ShareUserID;
}

std::wstring CShareUser::getPublicKey()
{
    if (!PersonPublicKey.empty() || getID() <= 0) return PersonPublicKey;
    try {
        if (auto stored = LoginQuery::readOne<std::wstring>(
                login, L"SELECT PersonPublicKey FROM `ShareUsers` WHERE ShareUserID=? ", ShareUserID))
            PersonPublicKey = *stored;
    } catch (const SQLException& e) {
        logError(L"CShareUser::getPublicKey : statement threw exception : %ls", e.getMessage().c_str());
    }
    return PersonPublicKey;
}

int32_t CShareUser::addToDB(MediaAutoReleaseConnection& holder)
{
    try {
        if (getID() > 0) {
            DBStatement statement =
                holder.connection->GetStatement(L"UPDATE `ShareUsers` SET ContactEmail=? WHERE ShareUserID=? ");
            statement.BindText(1, ContactEmail);
            statement.BindInt64(2, ShareUserID);
            statement.Step();
            statement.Reset();
            return 0;
        }
        if (PersonPublicKey.empty()) {
            logError(L"CShareUser::addToDB : public key empty !");
            return E_FAIL;
        }
        DBStatement statement = holder.connection->GetStatement(
            L"INSERT OR REPLACE INTO `ShareUsers`(`PersonPublicKey`,`ContactEmail`) VALUES(?,?)");
        statement.BindText(1, PersonPublicKey);
        statement.BindText(2, ContactEmail);
        statement.Step();
        statement.Reset();
        ShareUserID = holder.connection->LastInsertRowId();
        return 0;
    } catch (const SQLException& e) {
        // The caller must learn that nothing was stored.
        logError(L"CShareUser::addToDB : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

int32_t CShareUser::removeFromDB(MediaAutoReleaseConnection& holder)
{
    if (getID() <= 0) return 0;
    int step = 1;
    try {
        DBStatement user = holder.connection->GetStatement(L"DELETE FROM `ShareUsers` WHERE ShareUserID=? ");
        user.BindInt64(1, ShareUserID);
        user.Step();
        user.Reset();
        step = 2;
        DBStatement shares = holder.connection->GetStatement(L"DELETE FROM `ShareMap` WHERE ShareUserID=? ");
        shares.BindInt64(1, ShareUserID);
        shares.Step();
        shares.Reset();
        return 0;
    } catch (const SQLException& e) {
        if (step == 1) logError(L"CShareUser::removeFromDB : statement threw exception : %ls", e.getMessage().c_str());
        else logError(L"CShareUser::removeFromDB : statement 2 threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

int32_t CShareUser::addMedium(MediaAutoReleaseConnection& holder, const std::wstring& mediumId,
                              const std::wstring& shareDate)
{
    if (getID() <= 0) return E_FAIL;
    try {
        DBStatement select = holder.connection->GetStatement(
            L"SELECT MediumIDStr FROM ShareMap WHERE MediumIDStr=? AND ShareUserID=? LIMIT 1");
        select.BindText(1, mediumId);
        select.BindInt64(2, ShareUserID);
        const bool shared = select.Step();
        select.Reset();
        if (shared) {
            DBStatement renew = holder.connection->GetStatement(
                L"UPDATE `ShareMap` SET ShareDate=?, AccessCount=0, LastAccessTime='' WHERE MediumIDStr=? AND "
                L"ShareUserID=? ");
            renew.BindText(1, shareDate);
            renew.BindText(2, mediumId);
            renew.BindInt64(3, ShareUserID);
            renew.Step();
            renew.Reset();
            return 1;
        }
        DBStatement insert = holder.connection->GetStatement(
            L"INSERT INTO `ShareMap`(`MediumIDStr`, `ShareUserID`, `AccessCount`, `LastAccessTime`, `ShareDate`) "
            L"VALUES(?,?,0, '', ?)");
        insert.BindText(1, mediumId);
        insert.BindInt64(2, ShareUserID);
        insert.BindText(3, shareDate);
        insert.Step();
        insert.Reset();
        return 0;
    } catch (const SQLException& e) {
        // Reporting "shared" for a share that was not written would mislead the caller.
        logError(L"CShareUser::addMedium : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

int32_t CShareUser::removeMedium(MediaAutoReleaseConnection& holder, const std::wstring& mediumId)
{
    if (getID() <= 0) return E_FAIL;
    try {
        DBStatement remove =
            holder.connection->GetStatement(L"DELETE FROM `ShareMap` WHERE MediumIDStr=? AND ShareUserID=?");
        remove.BindText(1, mediumId);
        remove.BindInt64(2, ShareUserID);
        remove.Step();
        remove.Reset();
        return 0;
    } catch (const SQLException& e) {
        logError(L"CShareUser::removeMedium : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

std::list<std::wstring> CShareUser::mediumTexts(const VARIANT& mediumIds)
{
    VUtil::checkType(mediumIds, static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT), L"CShareUser media");
    std::list<std::wstring> texts;
    const LONG count = VUtil::GetArrayLength(mediumIds);
    for (LONG i = 0; i < count; ++i) {
        VARIANT element;
        VariantInit(&element);
        VUtil::GetElement_VARIANT(mediumIds, i, element);
        if (element.vt != VT_BSTR) {
            VariantClear(&element);
            throw VekInvalidParameterException(L"CShareUser media: an element is not a text");
        }
        texts.emplace_back(element.bstrVal ? element.bstrVal : L"");
        VariantClear(&element);
    }
    return texts;
}

int32_t CShareUser::addMedia(MediaAutoReleaseConnection& holder, const VARIANT& mediumIds,
                             const std::wstring& shareDate)
{
    if (getID() <= 0) return E_FAIL;
    const std::list<std::wstring> texts = mediumTexts(mediumIds);
    int32_t result = 1;
    bool failed = false;
    for (const std::wstring& text : texts) {
        const int32_t code = addMedium(holder, text, shareDate);
        if (code < 0) failed = true;
        else result &= code;
    }
    return failed ? E_FAIL : result;
}

int32_t CShareUser::removeMedia(MediaAutoReleaseConnection& holder, const VARIANT& mediumIds)
{
    if (getID() <= 0) return E_FAIL;
    for (const std::wstring& text : mediumTexts(mediumIds)) removeMedium(holder, text);
    return 0;
}

bool CShareUser::isMediumShared(const std::wstring& mediumId, bool count)
{
    const int64_t id = getID();
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder) return false;
    bool shared = false;
    int32_t accessCount = 0;
    std::wstring rowMedium = mediumId;
    try {
        DBStatement direct = holder->connection->GetStatement(kDirect);
        direct.BindText(1, mediumId);
        direct.BindInt64(2, id);
        if (direct.Step()) {
            shared = true;
            accessCount = direct.ColumnInt(0);
        }
        direct.Reset();
    } catch (const SQLException& e) {
        logError(L"CShareUser::isMediumShared : statement threw exception %ls", e.getMessage().c_str());
    }
    if (!shared) {
        try {
            DBStatement playlist = holder->connection->GetStatement(kThroughPlaylist);
            playlist.BindText(1, mediumId);
            playlist.BindInt64(2, id);
            if (playlist.Step()) {
                shared = true;
                accessCount = playlist.ColumnInt(0);
                rowMedium = playlist.ColumnText(2);
            }
            playlist.Reset();
        } catch (const SQLException& e) {
            logError(L"CShareUser::isMediumShared : statement threw exception %ls", e.getMessage().c_str());
        }
    }
    if (!shared) {
        try {
            DBStatement thumbnail = holder->connection->GetStatement(kAsThumbnail);
            for (int base : {0, 3}) {
                thumbnail.BindText(base + 1, mediumId);
                thumbnail.BindText(base + 2, L"thumbnailId");
                thumbnail.BindInt64(base + 3, id);
            }
            if (thumbnail.Step()) {
                shared = true;
                accessCount = thumbnail.ColumnInt(1);
            }
            thumbnail.Reset();
        } catch (const SQLException& e) {
            logError(L"CShareUser::isMediumShared : statement threw exception %ls", e.getMessage().c_str());
        }
    }
    if (shared && count) {
        VectorInfo_s update;
        update[L"UPDATE_SHARE_COUNTS"] = L"UPDATE_SHARE_COUNTS";
        update[L"shareAccessCounts"] = std::to_wstring(accessCount + 1);
        update[L"kivMediumId"] = rowMedium;
        update[L"shareUserID"] = std::to_wstring(id);
        update[L"kivLogin"] = login;
        update[L"shareLastAccessTimes"] = formatLocalDateTime(static_cast<int64_t>(std::time(nullptr)));
        pushPropertyQueueIfChanged(update, nullptr, nullptr);
    }
    return shared;
}

void CShareUser::getCounts(MediaAutoReleaseConnection& holder, std::wstring& mediaType, int32_t& total,
                           int32_t& neverAccessed)
{
    if (!mediaType.empty()) {
        bool word = false;
        for (const wchar_t* known : {L"audio", L"video", L"photo", L"document"}) {
            if (mediaType.find(known) != std::wstring::npos) {
                mediaType = known;
                word = true;
                break;
            }
        }
        const std::size_t dot = mediaType.find(L'.');
        if (!word && dot != std::wstring::npos && dot >= 1) mediaType.resize(dot);
    }
    const std::wstring filter = mediaType.empty() ? std::wstring() : L"shared." + mediaType + L"%";
    const int64_t id = getID();
    try {
        total += countOf(holder, L"SELECT COUNT(*) FROM ShareMap WHERE ShareUserID=? ", id, filter);
        neverAccessed += countOf(holder, L"SELECT COUNT(*) FROM ShareMap WHERE ShareUserID=? AND AccessCount=0", id, filter);
    } catch (const SQLException& e) {
        logError(L"CShareUser::getCounts : statement threw exception %ls", e.getMessage().c_str());
    }
}

VARIANT CShareUser::getCountsArray(MediaAutoReleaseConnection& holder, const std::wstring& mediaType)
{
    std::wstring type = mediaType;
    int32_t total = 0;
    int32_t neverAccessed = 0;
    getCounts(holder, type, total, neverAccessed);
    VARIANT result;
    VariantInit(&result);
    VUtil::CreateVariantArray(result, 3);
    VUtil::PutElement_wstring(result, 0, type);
    VUtil::PutElement_long(result, 1, total);
    VUtil::PutElement_long(result, 2, neverAccessed);
    return result;
}

VARIANT CShareUser::getMediaByType()
{
    VARIANT result;
    VariantInit(&result);
    auto holder = MediaAutoReleaseConnection::forLogin(login);
    if (!holder) return result;
    VUtil::CreateVariantArray(result, 4);
    LONG index = 0;
    for (const wchar_t* type : {L"audio", L"video", L"photo", L"document"}) {
        VARIANT counts = getCountsArray(*holder, type);
        VUtil::PutElement_VARIANT(result, index++, counts);
        VariantClear(&counts);
    }
    return result;
}

std::list<CShareUser*> CShareUser::GetUsers(MediaAutoReleaseConnection& holder)
{
    std::list<CShareUser*> users;
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    const std::wstring owner = manager ? manager->getUser(holder) : std::wstring();
    try {
        DBStatement statement =
            holder.connection->GetStatement(L"SELECT ShareUserID, PersonPublicKey, ContactEmail FROM ShareUsers");
        while (statement.Step())
            users.push_back(new CShareUser(owner, statement.ColumnText(1), statement.ColumnText(2)));
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CShareUser::GetUsers() : statement threw exception : %ls", e.getMessage().c_str());
    }
    return users;
}
