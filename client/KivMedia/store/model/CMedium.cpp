#include "kiv/store/CMedium.h"

#include "kiv/store/CMediumProperty.h"

#include "kiv/search/CSorting.h"
#include "kiv/store/AutoReleaseConnection.h"
#include "kiv/store/DBConnection.h"
#include "kiv/store/DBStatement.h"
#include "kiv/store/RandomText.h"
#include "kiv/store/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/OleAuto.h"

#include <cwchar>
#include <vector>

namespace {

constexpr const wchar_t* kIdOfString = L"SELECT m.MediumID FROM Mediums AS m WHERE m.MediumIDStr=? ";
constexpr const wchar_t* kStringOfId = L"SELECT m.MediumIDStr FROM Mediums AS m WHERE m.MediumID=? ";
constexpr const wchar_t* kByPath =
    L"SELECT m.MediumID AS DBMediumID, m.MediumIDStr FROM\nMediums AS m, MediumPropMap AS mpm, Property AS p, "
    L"PropValue AS pv, PropName AS pn\nWHERE m.MediumID = mpm.MediumID AND mpm.PropID = p.PropID AND pn.Text=? AND "
    L"p.PropNameID=pn.PropNameID AND pv.Text=? AND p.PropValueID=pv.PropValueID\n";
constexpr const wchar_t* kInsert = L"INSERT INTO `Mediums`(`MediumIDstr`) VALUES (?)";
constexpr const wchar_t* kAvailable = L"UPDATE `Mediums` SET Available=? WHERE MediumID=?";
constexpr const wchar_t* kRating = L"SELECT pv.Text FROM Medium_rating AS m, PropValue AS pv WHERE\nm.MediumID=? AND "
                                   L"m.PropValueID=pv.PropValueID";
constexpr const wchar_t* kMediaType = L"SELECT pv.Text FROM Medium_mediaType AS m, PropValue AS pv WHERE\nm.MediumID=? "
                                      L"AND m.PropValueID=pv.PropValueID";
constexpr const wchar_t* kMap =
    L"INSERT OR REPLACE INTO `MediumPropMap`(`MediumID`,`PropID`, `PropNameID`) VALUES (?,?,?)";
constexpr const wchar_t* kUnmap = L"DELETE FROM `MediumPropMap` WHERE MediumID=? AND PropID=? ";
constexpr const wchar_t* kRename = L"UPDATE Mediums SET MediumIDStr=? WHERE MediumID=?";
constexpr const wchar_t* kRenameShares = L"UPDATE ShareMap SET MediumIDStr=? WHERE MediumIDStr=?";
constexpr const wchar_t* kPropsOfName =
    L"SELECT p.PropID FROM MediumPropMap AS mpm, Property AS p, PropName AS pn WHERE mpm.MediumID=? AND "
    L"p.PropID=mpm.PropID AND pn.Text=? AND p.PropNameID=pn.PropNameID";

std::wstring newId()
{
    CStdStr<wchar_t> id;
    id.Format(L"K%ls", randomString(7, 0).c_str());
    return std::move(id);
}

} // namespace

CMedium::CMedium(AutoReleaseConnection* holder, const std::wstring& idString) : m_idString(idString), m_holder(holder)
{
}

CMedium::CMedium(AutoReleaseConnection* holder) : m_holder(holder) {}

CMedium::CMedium(AutoReleaseConnection* holder, int64_t mediumId) : m_id(mediumId), m_holder(holder) {}

CMedium::CMedium(const std::wstring& path, AutoReleaseConnection* holder, const std::wstring& idString)
    : m_idString(idString), m_path(path), m_holder(holder)
{
    retrieveIds(path);
}

CMedium::~CMedium() = default;

int64_t CMedium::getDBId()
{
    if (m_id > 0 || m_idString.empty())
        return m_id;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kIdOfString);
        statement.BindText(1, m_idString);
        if (statement.Step())
            m_id = statement.ColumnInt64(0);
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CMedium::getDBId : statement threw exception : %ls\n kivID %ls ID %lld", e.getMessage().c_str(),
                 m_idString.c_str(), static_cast<long long>(m_id));
    }
    return m_id;
}

std::wstring CMedium::getKivId()
{
    if (!m_idString.empty() || m_id <= 0)
        return m_idString;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kStringOfId);
        statement.BindInt64(1, m_id);
        if (statement.Step())
            m_idString = statement.ColumnText(0);
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CMedium::getKivId : statement threw exception : %ls\n kivID %ls ID %lld", e.getMessage().c_str(),
                 m_idString.c_str(), static_cast<long long>(m_id));
    }
    return m_idString;
}

void CMedium::retrieveIds(const std::wstring& path)
{
    if (!getKivId().empty() || getDBId() > 0)
        return;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kByPath);
        statement.BindText(1, L"path");
        statement.BindText(2, path);
        if (statement.Step()) {
            m_id = statement.ColumnInt64(0);
            m_idString = statement.ColumnText(1);
        }
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CMedium::retrieveIds : statement threw exception : %ls\n kivID %ls ID %lld", e.getMessage().c_str(),
                 m_idString.c_str(), static_cast<long long>(m_id));
    }
}

int32_t CMedium::addToDB()
{
    try {
        if (m_idString.empty()) {
            CMedium probe(m_holder, newId());
            while (probe.getDBId() > 0)
                probe = CMedium(m_holder, newId());
            m_idString = probe.m_idString;
        }
        DBStatement statement = m_holder->connection->GetStatement(kInsert);
        statement.BindText(1, m_idString);
        statement.Step();
        statement.Reset();
        m_id = m_holder->connection->LastInsertRowId();
        return 0;
    } catch (const SQLException& e) {
        logError(L"*** CMedium::addToDB : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

int32_t CMedium::linkWithUser(bool available)
{
    if (getDBId() <= 0)
        return E_FAIL;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kAvailable);
        statement.BindInt(1, available ? 1 : 0);
        statement.BindInt64(2, m_id);
        statement.Step();
        statement.Reset();
        return 1;
    } catch (const SQLException& e) {
        logError(L"*** CMedium::linkWithUser : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

bool CMedium::isFav()
{
    bool fav = false;
    try {
        DBStatement rating = m_holder->connection->GetStatement(kRating);
        rating.BindInt64(1, getDBId());
        while (!fav && rating.Step())
            fav = std::wcstol(rating.ColumnText(0).c_str(), nullptr, 10) > 0;
        rating.Reset();
        if (fav)
            return true;
        DBStatement type = m_holder->connection->GetStatement(kMediaType);
        type.BindInt64(1, getDBId());
        while (!fav && type.Step())
            fav = type.ColumnText(0).find(L"custom") != std::wstring::npos;
        type.Reset();
    } catch (const SQLException& e) {
        logError(L"CMedium::isFav : statement threw exception %ls", e.getMessage().c_str());
    }
    return fav;
}

int32_t CMedium::addPropMediumMap(int64_t propId, int64_t propNameId)
{
    if (getDBId() <= 0)
        return 0;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kMap);
        statement.BindInt64(1, m_id);
        statement.BindInt64(2, propId);
        statement.BindInt64(3, propNameId);
        statement.Step();
        statement.Reset();
        return 0;
    } catch (const SQLException& e) {
        logError(L"*** CMediumManager::addPropMediumMap : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

int32_t CMedium::removePropMap(int64_t propId)
{
    if (getDBId() <= 0)
        return 0;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kUnmap);
        statement.BindInt64(1, m_id);
        statement.BindInt64(2, propId);
        statement.Step();
        statement.Reset();
        return 0;
    } catch (const SQLException& e) {
        logError(L"*** CMedium::removePropMap : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

int32_t CMedium::updateKivMediumId(const std::wstring& newIdString)
{
    const std::wstring old = getKivId();
    if (old.empty() || getDBId() <= 0)
        return 0;
    if (CMedium(m_holder, newIdString).getDBId() > 0) {
        logError(L"CMediumManager::updateKivMediumId %ls : new medium Id %ls already exists !!!", old.c_str(),
                 newIdString.c_str());
        return E_FAIL;
    }
    try {
        DBStatement rename = m_holder->connection->GetStatement(kRename);
        rename.BindText(1, newIdString);
        rename.BindInt64(2, m_id);
        rename.Step();
        rename.Reset();
        DBStatement shares = m_holder->connection->GetStatement(kRenameShares);
        shares.BindText(1, newIdString);
        shares.BindText(2, old);
        shares.Step();
        shares.Reset();
        m_idString = newIdString;
        return 0;
    } catch (const SQLException& e) {
        logError(L"CMediumManager::updateKivMediumId %ls : statement threw exception %ls !!!", old.c_str(),
                 e.getMessage().c_str());
        return E_FAIL;
    }
}

std::wstring CMedium::getProperty(const std::wstring& name)
{
    CMediumProperty property(std::wstring(), name, m_holder);
    return property.getValue(getKivId());
}

std::wstring CMedium::getPropertyValue(CMediumProperty& property)
{
    return property.getValue(getKivId());
}

bool CMedium::derived(const std::wstring& name, const std::wstring& value, std::wstring& derivedName,
                      std::wstring& derivedValue)
{
    // A text that is not a number reads as 0, as the indexing code's atoi did.
    const long long number = std::wcstoll(value.c_str(), nullptr, 10);
    if (name == L"duration") {
        derivedName = L"durationType";
        derivedValue = number > 3600000 ? L"long" : number > 900000 ? L"medium" : L"short";
    } else if (name == L"width") {
        derivedName = L"sizeType";
        derivedValue = number > 640 ? L"large" : number > 160 ? L"medium" : L"small";
    } else if (name == L"year") {
        derivedName = L"yearDecade";
        derivedValue = value.empty() ? std::wstring() : value.substr(0, value.size() - 1) + L"0s";
    } else {
        return false;
    }
    return true;
}

int32_t CMedium::addProperty(CMediumProperty& property)
{
    if (property.addToDB() != 0) {
        logError(L"********* CMedium::addProperty : Failed to add property : %ls %ls", property.getName().c_str(),
                 property.getValue().c_str());
        return E_FAIL;
    }
    if (addPropMediumMap(property.getID(), property.getPropNameID()) != 0) {
        logError(L"********* CMedium::addProperty : Failed to add map ! : %lld %ls %ls",
                 static_cast<long long>(getDBId()), property.getName().c_str(), property.getValue().c_str());
        return E_FAIL;
    }
    std::wstring name;
    std::wstring value;
    if (derived(property.getName(), property.getValue(), name, value)) {
        CMediumProperty grouping(value, name, m_holder);
        setProperty(grouping);
    }
    return 0;
}

int32_t CMedium::setProperty(CMediumProperty& property)
{
    const std::wstring value = property.getValue();
    if (value.empty())
        return 0;
    if (getDBId() <= 0) {
        logError(L"CMedium::setProperty : this medium %ls doesn't exist", getKivId().c_str());
        return E_FAIL;
    }
    const std::wstring name = property.getName();
    if (name.empty() || name.find(L'.') != std::wstring::npos) {
        logError(L"CMedium::setProperty : error param : propName \"%ls\" propValue \"%ls\"", name.c_str(),
                 value.c_str());
        return E_FAIL;
    }
    if (name != L"tags" && property.isPresent(m_id))
        return 0;
    const int32_t result = addProperty(property);
    if (CSorting::isSortedProperty(name)) {
        CSorting sorting(*m_holder, name, m_id, property.getPropValueID());
        sorting.addToDB();
    }
    return result;
}

int32_t CMedium::setPropertyValue(const std::wstring& name, const std::wstring& value)
{
    CMediumProperty property(value, name, m_holder);
    return setProperty(property);
}

int32_t CMedium::updateProperty(CMediumProperty& newProperty, CMediumProperty* oldProperty, bool removeThumbnail)
{
    if (getDBId() <= 0) {
        logError(L"CMedium::updateProperty : this medium %ls doesn't exist", getKivId().c_str());
        return E_FAIL;
    }
    CMediumProperty empty(std::wstring(), newProperty.getName(), m_holder);
    CMediumProperty& old = oldProperty ? *oldProperty : empty;
    const std::wstring oldValue = old.getValue().empty() ? getPropertyValue(old) : old.getValue();
    if (oldValue == newProperty.getValue())
        return 0;
    if (!oldValue.empty()) {
        CMediumProperty stored(oldValue, old.getName(), m_holder);
        deleteProperty(stored, removeThumbnail);
    }
    return setProperty(newProperty);
}

int32_t CMedium::updatePropertyValue(const std::wstring& name, const std::wstring& value, CMediumProperty* oldProperty,
                                     bool removeThumbnail)
{
    CMediumProperty property(value, name, m_holder);
    return updateProperty(property, oldProperty, removeThumbnail);
}

int32_t CMedium::deleteProperty(CMediumProperty& property, bool removeThumbnail)
{
    int32_t result = 0;
    if (getDBId() > 0 && property.getID() > 0) {
        std::wstring name;
        std::wstring value;
        if (derived(property.getName(), property.getValue(), name, value)) {
            CMediumProperty grouping(value, name, m_holder);
            deleteProperty(grouping, removeThumbnail);
        }
        if (CSorting::isSortedProperty(property.getName())) {
            CSorting sorting(*m_holder, property.getName(), m_id, property.getPropValueID());
            sorting.removeFromDB();
        }
    }
    if (removePropMap(property.getID()) != 0) {
        logWarn(L"CMedium::deleteProperty : failed to remove property from MediumPropMap");
        result = E_FAIL;
    }
    if (property.removeFromDB(removeThumbnail) != 0) {
        logWarn(L"CMedium::deleteProperty : failed to remove property from database");
        result = E_FAIL;
    }
    return result;
}

int32_t CMedium::deleteProperty(int64_t propId, bool removeThumbnail)
{
    if (getDBId() <= 0) {
        logError(L"CMedium::deleteProperty : this medium %ls doesn't exist", getKivId().c_str());
        return E_FAIL;
    }
    CMediumProperty property(propId, m_holder);
    return deleteProperty(property, removeThumbnail);
}

int32_t CMedium::deleteProperties(const std::wstring& name)
{
    if (getDBId() <= 0)
        return 0;
    std::vector<int64_t> ids;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kPropsOfName);
        statement.BindInt64(1, m_id);
        statement.BindText(2, name);
        while (statement.Step())
            ids.push_back(statement.ColumnInt64(0));
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CMedium::deleteProperties : statement threw exception %ls", e.getMessage().c_str());
    }
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        deleteProperty(*it, true);
    return 0;
}
