/*
 * Keeps one medium of a library in the database: its row in Mediums, its properties, and the
 * containers, sort rows and shares that follow from them. A medium is known by row id or by id
 * string, and the missing one is looked up on demand and kept in the object. Property writes run
 * from setProperty or replaceValue through storeProperty and addProperty, which store and link the
 * value before the container and sort row follow. deleteProperty undoes this in an order that
 * still finds the keys it needs. Many SQL errors are logged here and turned into a return code, so
 * callers have to look at it.
 */
#include "kiv/store/CMedium.h"

#include "kiv/store/CMediumProperty.h"

#include "kiv/store/CContainer.h"
#include "kiv/store/CThumbnail.h"

#include "kiv/store/CSorting.h"
#include "kiv/store/KivMediaAppLink.h"
#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBKeyCache.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/foundation/RandomText.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/vek/VUtil.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/OleAuto.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <sqlite3.h>

#include <cwchar>
#include <optional>
#include <set>
#include <vector>

namespace {

constexpr const wchar_t* kIdOfString = L"SELECT m.MediumID FROM Mediums AS m WHERE m.MediumIDStr=? ";
constexpr const wchar_t* kStringOfId = L"SELECT m.MediumIDStr FROM Mediums AS m WHERE m.MediumID=? ";
// Finds media by a property name and the exact text of its value, through the link tables. More
// than one medium can match; retrieveIds takes the first row.
constexpr const wchar_t* kByPath =
    L"SELECT m.MediumID AS DBMediumID, m.MediumIDStr FROM\nMediums AS m, MediumPropMap AS mpm, Property AS p, "
    L"PropValue AS pv, PropName AS pn\nWHERE m.MediumID = mpm.MediumID AND mpm.PropID = p.PropID AND pn.Text=? AND "
    L"p.PropNameID=pn.PropNameID AND pv.Text=? AND p.PropValueID=pv.PropValueID\n";
// SQLite ignores case in column names, so MediumIDstr is the same column as MediumIDStr in the
// other queries.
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
// ShareMap refers to a medium by its id string, not its row id, so a rename has to reach it too.
constexpr const wchar_t* kRenameShares = L"UPDATE ShareMap SET MediumIDStr=? WHERE MediumIDStr=?";
constexpr const wchar_t* kPropsOfName =
    L"SELECT p.PropID FROM MediumPropMap AS mpm, Property AS p, PropName AS pn WHERE mpm.MediumID=? AND "
    L"p.PropID=mpm.PropID AND pn.Text=? AND p.PropNameID=pn.PropNameID";

#define KIV_TABS18 L"\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
// Containers of one media type that the medium belongs to through ContainerMap rows with the given
// Flatten value; leaveContainers binds 1.
constexpr const wchar_t* kFlattenedOfType =
    L"SELECT DISTINCT c.ContainerID FROM Containers AS c, ContainerMap AS cm " KIV_TABS18
    L"WHERE c.ContainerID=cm.ContainerID AND cm.MediumID=? AND cm.Flatten=? " KIV_TABS18
    L"AND c.MediaTypeID IN (SELECT DISTINCT PropValue.PropValueID From PropValue, Containers " KIV_TABS18
    L"WHERE Containers.MediaTypeID=PropValue.PropValueID AND PropValue.Text = ?)";
#undef KIV_TABS18
constexpr const wchar_t* kDeleteShares = L"DELETE FROM ShareMap WHERE MediumIDStr=? ";
constexpr const wchar_t* kContainersOf = L"SELECT ContainerID FROM `ContainerMap` WHERE MediumID=?";
constexpr const wchar_t* kDeleteMemberships = L"DELETE FROM `ContainerMap` WHERE MediumID=? ";
constexpr const wchar_t* kStillUsed = L"SELECT DISTINCT ContainerID FROM `ContainerMap` WHERE ContainerID=?";
// Appended once for each container after the first: three containers give three placeholders,
// which must equal the number of values bound.
constexpr const wchar_t* kStillUsedMore = L" OR ContainerID=?";
constexpr const wchar_t* kDeleteRow = L"DELETE FROM `Mediums` WHERE MediumID=? ";
// Sweeps the whole library, not just one medium's containers. NOT IN is never true while the inner
// list holds a NULL, so a NULL ContainerID in ContainerMap would stop the deletion.
constexpr const wchar_t* kDeleteEmptyContainers =
    L"DELETE FROM `Containers` WHERE ContainerID NOT IN (SELECT ContainerID FROM ContainerMap)";
constexpr const wchar_t* kPropsOf = L"SELECT PropID FROM `MediumPropMap` WHERE MediumID=? ";
constexpr const wchar_t* kDeleteLinks = L"DELETE FROM `MediumPropMap` WHERE MediumID=? ";

/// A deferred removal waits this long after the medium was first stamped.
constexpr int64_t kDeleteTimeOut = 1209600;

/// Runs a statement that only binds the medium's row id.
void runForMedium(AutoReleaseConnection* holder, const wchar_t* sql, int64_t mediumId)
{
    // An SQLException passes to the caller; removeFromDB calls this inside its guard.
    DBStatement statement = holder->connection->GetStatement(sql);
    statement.BindInt64(1, mediumId);
    statement.Step();
    statement.Reset();
}

/// Appends the first column of every row of a statement that only binds the
/// medium's row id; what was read stays when a step throws.
void idsForMedium(AutoReleaseConnection* holder, const wchar_t* sql, int64_t mediumId, std::vector<int64_t>& ids)
{
    DBStatement statement = holder->connection->GetStatement(sql);
    statement.BindInt64(1, mediumId);
    while (statement.Step())
        ids.push_back(statement.ColumnInt64(0));
    statement.Reset();
}

/// The value of the medium's media-type property when that property is stored.
std::optional<CPropValue> storedMediaType(CMedium& medium, AutoReleaseConnection* holder)
{
    const std::wstring text = medium.getProperty(L"mediaType");
    if (text.empty())
        return std::nullopt;
    CMediumProperty type(text, L"mediaType", holder);
    // A property without a row of its own counts as no media type, since containers are built on
    // the stored value.
    if (type.getID() <= 0)
        return std::nullopt;
    return type.getPropValue();
}

// Makes a candidate id string, K followed by random text. Nothing here checks that it is free;
// addToDB does.
std::wstring newId()
{
    CStdStr<wchar_t> id;
    id.Format(L"K%ls", randomString(7, 0).c_str());
    return std::move(id);
}

} // namespace

// Runs no query: the row id is looked up at the first getDBId. The holder is kept by pointer and
// has to outlive the medium.
CMedium::CMedium(AutoReleaseConnection* holder, const std::wstring& idString) : m_idString(idString), m_holder(holder)
{
}

// For a medium still to be inserted; addToDB then makes up its id string.
CMedium::CMedium(AutoReleaseConnection* holder) : m_holder(holder) {}

// The row id is taken as given, without a check that the row exists.
CMedium::CMedium(AutoReleaseConnection* holder, int64_t mediumId) : m_id(mediumId), m_holder(holder) {}

CMedium::CMedium(const std::wstring& path, AutoReleaseConnection* holder, const std::wstring& idString)
    : m_idString(idString), m_path(path), m_holder(holder)
{
    // With a non-empty idString this returns at once, and the path is merely kept in the object.
    retrieveIds(path);
}

CMedium::~CMedium() = default;

// Returns the cached row id or looks it up by id string. A miss is not remembered, so a medium
// inserted later is found by the next call. An SQL error is logged and looks like a miss to the
// caller.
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

// The counterpart of getDBId: fills the id string from the row id. The text is empty when neither
// id is known, when the row is gone or when the query fails.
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

void CMedium::resetPath(const std::wstring& path)
{
    // Both ids must be cleared first, or retrieveIds would find one of them and keep the object on
    // the old medium.
    m_id = 0;
    m_idString.clear();
    m_path = path;
    retrieveIds(path);
}

void CMedium::retrieveIds(const std::wstring& path)
{
    // The path decides just when neither id is known. An id string that the database does not hold
    // also stops here and stays in place for addToDB.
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

// Inserts the row and takes over its key. A given id string is used without a look-up; an empty
// one is replaced by a generated one.
int32_t CMedium::addToDB()
{
    try {
        if (m_idString.empty()) {
            CMedium probe(m_holder, newId());
            // Draws again while the candidate already belongs to a medium.
            while (probe.getDBId() > 0)
                probe = CMedium(m_holder, newId());
            m_idString = probe.m_idString;
        }
        DBStatement statement = m_holder->connection->GetStatement(kInsert);
        statement.BindText(1, m_idString);
        statement.Step();
        statement.Reset();
        // Read directly after the insert, because a later insert on this connection would change
        // the value.
        m_id = m_holder->connection->LastInsertRowId();
        // Tells the key cache that this medium has no properties yet, which lets lacksInBatch
        // answer without reading the medium's links.
        if (DBKeyCache* keys = m_holder->connection->keyCache())
            keys->addFreshMedium(m_id);
        return 0;
    } catch (const SQLException& e) {
        logError(L"*** CMedium::addToDB : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

// Sets the Available flag. Success is 1 here, not the 0 of the neighbouring methods, and a medium
// without a row gives E_FAIL.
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

// A medium is a favourite when one of its ratings reads as a number above 0 or one of its media
// types contains "custom". A rating of "3" is enough; "0" and "abc" are not. An SQL error is
// logged and leaves the result found so far.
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

// Links a stored property to the medium. Without a medium row it writes nothing and still returns
// 0, so 0 alone does not prove a link.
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
        // Without this, lacksInBatch would go on calling the name missing for a fresh medium, and
        // getProperty would return empty for the value just linked.
        if (DBKeyCache* keys = m_holder->connection->keyCache())
            keys->linkedName(m_id, propNameId);
        return 0;
    } catch (const SQLException& e) {
        logError(L"*** CMediumManager::addPropMediumMap : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
}

// Removes the link alone; the property's own row is left to deleteProperty. The key cache is not
// told, which costs no more than a query: a name still marked as linked sends the reader to the
// database.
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
    // The medium's present id counts as taken too, so renaming it to itself ends in E_FAIL.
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
        // Changed after both updates went through; on an exception the object keeps the old
        // string.
        m_idString = newIdString;
        return 0;
    } catch (const SQLException& e) {
        logError(L"CMediumManager::updateKivMediumId %ls : statement threw exception %ls !!!", old.c_str(),
                 e.getMessage().c_str());
        return E_FAIL;
    }
}

// True means certainly without a value; false means the database has to be asked. Certainty needs
// a key cache on the connection and a medium that addToDB registered there as fresh, because
// another medium may have links the cache has not seen.
bool CMedium::lacksInBatch(const std::wstring& name)
{
    DBKeyCache* keys = m_holder && m_holder->connection ? m_holder->connection->keyCache() : nullptr;
    if (!keys || m_id <= 0 || !keys->isFreshMedium(m_id))
        return false;
    // A name without a row has no value anywhere.
    CPropName propName(m_holder, name);
    const int64_t nameId = propName.getID();
    return nameId <= 0 || !keys->hasLinkedName(m_id, nameId);
}

std::wstring CMedium::getProperty(const std::wstring& name)
{
    if (lacksInBatch(name))
        return std::wstring();
    CMediumProperty property(std::wstring(), name, m_holder);
    return property.getValue(getKivId());
}

std::wstring CMedium::getPropertyValue(CMediumProperty& property)
{
    // The value given is the answer, as the property's own reading has it.
    const std::wstring own = property.getValue();
    if (own.empty() && lacksInBatch(property.getName()))
        return std::wstring();
    return property.getValue(getKivId());
}

// Works out the grouping value that goes with a property, and returns false for names that have
// none. The limits belong to the lower group: duration 3600000 is medium and 3600001 long, width
// 160 is small and 161 medium.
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
        // The last character gives way to "0s": "1987" is cut to "198" and becomes "1980s".
        // Without the check an empty year would come out as "0s".
        derivedValue = value.empty() ? std::wstring() : value.substr(0, value.size() - 1) + L"0s";
    } else {
        return false;
    }
    return true;
}

// Stores the property row first, since the link needs its key, then the link, then the grouping
// value. The recursion through setProperty ends after one level, because durationType, sizeType
// and yearDecade derive nothing.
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
        // Its result is not passed on: when the grouping fails, the property itself stays stored
        // and the method returns 0.
        setProperty(grouping);
    }
    return 0;
}

// The first value of a name wins: once a property is present, setting it again returns 0 and
// changes nothing, except for tags. To change a value, use updateProperty or replaceValue.
int32_t CMedium::setProperty(CMediumProperty& property) { return storeProperty(property, true); }

// The common path of setProperty and replaceValue; unlessNamed keeps a value that is already
// present. An empty value stores nothing and counts as success.
int32_t CMedium::storeProperty(CMediumProperty& property, bool unlessNamed)
{
    const std::wstring value = property.getValue();
    if (value.empty())
        return 0;
    if (getDBId() <= 0) {
        logError(L"CMedium::setProperty : this medium %ls doesn't exist", getKivId().c_str());
        return E_FAIL;
    }
    const std::wstring name = property.getName();
    // An empty name or one with a dot is refused before a row is written.
    if (name.empty() || name.find(L'.') != std::wstring::npos) {
        logError(L"CMedium::setProperty : error param : propName \"%ls\" propValue \"%ls\"", name.c_str(),
                 value.c_str());
        return E_FAIL;
    }
    if (unlessNamed && name != L"tags" && property.isPresent(m_id))
        return 0;
    // Comes before the container and sort steps, which work with the keys of the stored value.
    const int32_t result = addProperty(property);
    enterContainers(property);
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

// Swaps one value for another. Without oldProperty the present value is read by name, and equal
// values end with 0. The old value has to be deleted before the new one is set, or setProperty
// would find the name taken and keep it. An empty new value therefore just deletes the old one.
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
        // Built anew from the text: old may carry a name without a value, and then its own key
        // would not be that of the stored row.
        CMediumProperty stored(oldValue, old.getName(), m_holder);
        // Grouping values follow along: changing year 1987 to 1994 removes yearDecade 1980s here,
        // and setProperty then adds 1990s.
        deleteProperty(stored, removeThumbnail);
    }
    return setProperty(newProperty);
}

// Replaces one given value of a name that may have several; updateProperty would not store the new
// value next to a remaining one. Storing is tried even if the removal failed, and either failure
// gives E_FAIL.
int32_t CMedium::replaceValue(CMediumProperty& old, CMediumProperty& fresh)
{
    if (getDBId() <= 0) {
        logError(L"CMedium::replaceValue : this medium %ls doesn't exist", getKivId().c_str());
        return E_FAIL;
    }
    const int32_t removed = deleteProperty(old, true);
    // Stored whatever other value of the name the medium holds (a list
    // property's), and also when it holds this one already: the link stays
    // one, and the sort row and the folders name the new value.
    const int32_t stored = storeProperty(fresh, false);
    return removed != 0 || stored != 0 ? E_FAIL : 0;
}

int32_t CMedium::updatePropertyValue(const std::wstring& name, const std::wstring& value, CMediumProperty* oldProperty,
                                     bool removeThumbnail)
{
    CMediumProperty property(value, name, m_holder);
    return updateProperty(property, oldProperty, removeThumbnail);
}

// Takes a value off the medium together with its grouping, container entry, sort row and link, and
// the property itself last. The container and sort steps come before the unlinking because they
// still look up the stored media type and keys.
int32_t CMedium::deleteProperty(CMediumProperty& property, bool removeThumbnail)
{
    int32_t result = 0;
    if (getDBId() > 0 && property.getID() > 0) {
        std::wstring name;
        std::wstring value;
        if (derived(property.getName(), property.getValue(), name, value)) {
            CMediumProperty grouping(value, name, m_holder);
            // One level deep, since a grouping name derives nothing. Deleting duration 1000000
            // takes durationType medium with it.
            deleteProperty(grouping, removeThumbnail);
        }
        try {
            leaveContainers(property);
        } catch (const SQLException&) {
            logError(L"CMedium::deleteProperty : statement threw exception");
            // Stops before the link is touched, so the property stays on the medium.
            return E_FAIL;
        }
        if (CSorting::isSortedProperty(property.getName())) {
            CSorting sorting(*m_holder, property.getName(), m_id, property.getPropValueID());
            sorting.removeFromDB();
        }
    }
    // Reached for a property without a row as well; the delete then matches nothing and counts as
    // success.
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

// Removes the medium's values of one name. The keys are gathered and the statement reset before
// the deletions change the tables it reads. After a read error the keys found so far are still
// deleted, and the result is 0 either way.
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

// Puts the medium into the container that a property and the media type name together. mediaType
// and virtualPath may come in either order: whichever is stored second finds the other and does
// the work. Other folder names are entered just when mediaType is already stored.
void CMedium::enterContainers(CMediumProperty& property)
{
    const std::wstring name = property.getName();
    if (name == L"mediaType") {
        const std::wstring virtualPath = getProperty(L"virtualPath");
        if (virtualPath.empty())
            return;
        CMediumProperty level(virtualPath, L"virtualPath", m_holder);
        CContainer container(m_holder, level, property.getPropValue());
        // The container is stored before the medium is attached to it.
        container.addToDB(&m_id);
        container.addMedium(&m_id);
        return;
    }
    // This compare ignores case, unlike the one for mediaType above. CContainer::Find decides for
    // names other than virtualPath.
    if (!equalsNoCaseInLocale(name, L"virtualPath") && !CContainer::Find(name, m_holder))
        return;
    const std::optional<CPropValue> mediaType = storedMediaType(*this, m_holder);
    if (!mediaType)
        return;
    CContainer container(m_holder, property, *mediaType);
    container.addToDB(&m_id);
    container.addMedium(&m_id);
}

// The counterpart of enterContainers, with one difference: a removed mediaType takes the medium
// out of the flattened containers of that type, not just the virtualPath one. An SQLException is
// left to deleteProperty, which then keeps the link.
void CMedium::leaveContainers(CMediumProperty& property)
{
    const std::wstring name = property.getName();
    if (name == L"mediaType") {
        std::vector<int64_t> containers;
        DBStatement statement = m_holder->connection->GetStatement(kFlattenedOfType);
        statement.BindInt64(1, m_id);
        statement.BindInt(2, 1);
        statement.BindText(3, property.getValue());
        while (statement.Step())
            containers.push_back(statement.ColumnInt64(0));
        // Reset before removeMedium changes the memberships this query was reading.
        statement.Reset();
        for (auto it = containers.rbegin(); it != containers.rend(); ++it) {
            CContainer container(m_holder, *it);
            container.removeMedium(&m_id);
        }
        return;
    }
    const std::optional<CPropValue> mediaType = storedMediaType(*this, m_holder);
    if (!mediaType)
        return;
    CContainer container(m_holder, property, *mediaType);
    // A container without a row has no member to remove.
    if (container.getID() > 0)
        container.removeMedium(&m_id);
}

// Records in the property thumbnailId which medium serves as this one's thumbnail. A photo, or a
// thumbnail that is its own picture, points to the medium itself; otherwise resolveMedium has to
// supply one. If none comes out, nothing is stored and the result is 0.
int32_t CMedium::setThumbnail(CThumbnail& thumbnail)
{
    if (getDBId() <= 0)
        return 0;
    thumbnail.setOwnerDBId(m_id);
    // The getKivId call also fills m_idString, which is used directly below.
    thumbnail.setKivId(getKivId());
    // Looks at the member m_mediaType, not at the stored mediaType property.
    if (m_mediaType.find(L"photo") != std::wstring::npos || thumbnail.isOwnPicture()) {
        thumbnail.setMediumDBId(m_id);
        thumbnail.setMediumIdStr(m_idString);
    } else if (thumbnail.resolveMedium() < 0) {
        logError(L" CMedium::setThumbnail : add thumbnail to DB failed !!! %lld %ls", static_cast<long long>(m_id),
                 m_idString.c_str());
    }
    if (thumbnail.getMediumDBId() <= 0)
        return 0;
    // A replaced thumbnail medium stays: other owners may still show it.
    return updatePropertyValue(L"thumbnailId", thumbnail.getMediumIdStr(), nullptr, false);
}

// Asks the satellite that a medium came from whether an operation on it is allowed; 0 means yes.
// No question is sent for a medium without source or callback, or when the requester is the
// source. Any other result, be it the code of a failed request or the satellite's refusal, means
// no.
int32_t CMedium::getAuthorization(IKivMediaApp* app, int32_t operation, const std::wstring& requester,
                                  const VARIANT* attributes, const std::wstring& login)
{
    const std::wstring source = getProperty(L"sourceSatellite");
    const std::wstring callback = getProperty(L"updateCallback");
    if (source.empty() || source == requester || callback.empty())
        return 0;

    HeldVariant parameters;
    HeldVariant logins;
    HeldVariant result;
    HeldVariant codes;
    // Four elements: operation, id string, attributes and an array with the login. Without
    // attributes element 2 stays as CreateArray left it, so the login keeps its place at 3.
    VUtil::CreateArray(parameters.v, VT_VARIANT, 4);
    VUtil::PutElement_long(parameters.v, 0, operation);
    VUtil::PutElement_wstring(parameters.v, 1, getKivId());
    if (attributes)
        VUtil::PutElement(parameters.v, 2, attributes);
    VUtil::CreateArray(logins.v, VT_VARIANT, 1);
    VUtil::PutElement_wstring(logins.v, 0, login);
    VUtil::PutElement(parameters.v, 3, &logins.v);

    const HRESULT sent = app ? app->vekRequest(source, callback, parameters.v, &result.v, VEK_NOFLAGS, &codes.v)
                             : kivMediaVekRequest(source, callback, parameters.v, &result.v, VEK_NOFLAGS, &codes.v);
    if (sent < 0)
        return sent;
    // The bus answers one reply per destination; the one destination's is the answer.
    HeldVariant reply;
    if (result.v.vt == (VT_ARRAY | VT_VARIANT))
        VUtil::GetElement_VARIANT(result.v, 0, reply.v);
    else
        VariantCopy(&reply.v, &result.v);
    // The reply is expected to be an array of 32-bit integers, whose first element is the answer.
    VUtil::checkType(reply.v, VT_ARRAY | VT_I4, L"CMedium::getAuthorization");
    LONG answer = 0;
    VUtil::GetElement_I4(reply.v, 0, answer);
    if (answer != 0)
        logError(L"CMedium::getAuthorization : denied by satellite %X", static_cast<unsigned>(answer));
    return answer;
}

// The first call stamps the medium with now and returns false; later calls measure from that
// stamp. With a stamp of 1000000, a now of 2209600 is exactly 1209600 later and still false, while
// 2209601 is true. Both times have to use the same clock and unit.
bool CMedium::deleteTimeOutExpired(int64_t now)
{
    if (getDBId() <= 0)
        return false;
    const std::wstring stamp = getProperty(L"deleteTimeOut");
    const long long stamped = std::wcstoll(stamp.c_str(), nullptr, 10);
    if (stamped > 0)
        return now - stamped > kDeleteTimeOut;
    CMediumProperty property(now, L"deleteTimeOut", m_holder);
    // setProperty is enough while there is no stamp; over an existing one it would keep the old
    // text.
    if (stamp.empty())
        setProperty(property);
    else
        // A stamp that is no time would keep the medium forever: stamp anew.
        updateProperty(property, nullptr, true);
    return false;
}

// Removes the medium and what hangs on it, or defers that. For the reason "local" with a non-zero
// now, the medium is marked unavailable and 1 is returned until its time has run out; a now of 0
// removes it at once. Otherwise the result is 0, also for an unknown medium or after a logged SQL
// error.
int32_t CMedium::removeFromDB(const std::wstring& reason, int64_t now)
{
    if (getDBId() <= 0)
        return 0;
    // deleteTimeOutExpired may write a stamp, so it has to stay last in this condition: other
    // removals do not reach it.
    if (reason == L"local" && now != 0 && !deleteTimeOutExpired(now)) {
        linkWithUser(false);
        return 1;
    }
    const long long id = static_cast<long long>(m_id);
    // Each step in its own guard: a failed statement never stops the cascade half-way.
    auto guarded = [id](const wchar_t* line, const auto& step) {
        try {
            step();
        } catch (const SQLException& e) {
            logError(line, e.getMessage().c_str(), id);
        }
    };
    const wchar_t* const kLine = L"CMedium::removeFromDB : statement threw exception : %ls %lld";

    // Runs while the Mediums row still exists, as getKivId may have to read the id string from it.
    guarded(kLine, [&] {
        DBStatement statement = m_holder->connection->GetStatement(kDeleteShares);
        statement.BindText(1, getKivId());
        statement.Step();
        statement.Reset();
    });

    // Containers this medium was the last member of go with its links.
    std::vector<int64_t> members;
    // Read before the memberships go, since afterwards nothing tells which containers the medium
    // was in.
    guarded(kLine, [&] { idsForMedium(m_holder, kContainersOf, m_id, members); });
    std::set<int64_t> containers(members.begin(), members.end());
    guarded(L"CMedi452um::removeFromDB : statement threw exception : %ls %lld",
            [&] { runForMedium(m_holder, kDeleteMemberships, m_id); });
    if (!containers.empty()) {
        // Unknown is not empty: unless the answer is read, keep them all.
        std::set<int64_t> unused;
        guarded(kLine, [&] {
            std::wstring sql = kStillUsed;
            for (size_t i = 1; i < containers.size(); ++i)
                sql += kStillUsedMore;
            DBStatement statement = m_holder->connection->GetStatement(sql);
            int index = 1;
            for (int64_t container : containers)
                statement.BindInt64(index++, container);
            // With containers 4, 7 and 9 and a remaining row for 7, left ends as 4 and 9, the ones
            // to delete.
            std::set<int64_t> left = containers;
            while (statement.Step())
                left.erase(statement.ColumnInt64(0));
            statement.Reset();
            // Last in the step: after an exception unused is still empty, and the swap below then
            // leaves no container to delete by key.
            unused.swap(left);
        });
        containers.swap(unused);
    }
    if (!containers.empty()) {
        CStdStr<wchar_t> list;
        for (int64_t container : containers)
            list.AppendFormat(list.empty() ? L"%lld" : L",%lld", static_cast<long long>(container));
        // Decimal keys only: nothing of the caller's is pasted into the text.
        if (!m_holder->connection->Execute(L"DELETE FROM `Containers` WHERE ContainerID IN (" + list + L")"))
            logError(kLine, kiv::platform::utf8ToWide(sqlite3_errmsg(m_holder->connection->getHandle())).c_str(),
                     id);
    }

    guarded(kLine, [&] { runForMedium(m_holder, kDeleteRow, m_id); });
    // A second attempt in case the first deletion threw; otherwise there is no row left to match.
    guarded(kLine, [&] { runForMedium(m_holder, kDeleteMemberships, m_id); });
    // Has to follow the membership deletions, as it looks for containers without a member row.
    guarded(kLine, [&] {
        DBStatement statement = m_holder->connection->GetStatement(kDeleteEmptyContainers);
        statement.Step();
        statement.Reset();
    });
    // A removed medium leaves no sort records: the media counts read them, and
    // the values they hold would otherwise count as still in use.
    CSorting::removeMedium(*m_holder, m_id);
    std::vector<int64_t> properties;
    // The keys are read before the links are deleted, because the links are what leads from the
    // medium to its properties. The properties themselves are removed after that, when this medium
    // no longer refers to them.
    guarded(L"CMedium::removeFromDB : statement 2 threw exception : %ls %lld",
            [&] { idsForMedium(m_holder, kPropsOf, m_id, properties); });
    guarded(L"CMedium::removeFromDB : statement 3 threw exception : %ls %lld",
            [&] { runForMedium(m_holder, kDeleteLinks, m_id); });
    for (auto it = properties.rbegin(); it != properties.rend(); ++it) {
        CMediumProperty property(*it, m_holder);
        property.removeFromDB(true);
    }
    return 0;
}
