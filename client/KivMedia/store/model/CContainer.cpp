/*
 * Keeps a tree of containers in the Containers table, one row for each level of a virtual path or
 * date and a single row for other values, and links media to them in ContainerMap. getID resolves
 * a container's key from name, value and media type; addToDB creates the levels from the top down,
 * the key of one level becoming the parent of the next. removeMedium follows the parents upwards
 * and drops a container whose count is zero. Statement errors in these operations are caught and
 * logged, so callers must look at the returned value.
 */
#include "kiv/store/CContainer.h"

#include "kiv/store/PropertyKinds.h"
#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/store/ContainerJoin.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBKeyCache.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/store/TextCuts.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/OleAuto.h"

#include <vector>

namespace {

constexpr const wchar_t* kFindByKeys =
    L"SELECT ContainerID, ParentID FROM Containers WHERE PropNameID=? AND PropValueID=? AND MediatypeID=? ";
constexpr const wchar_t* kFindLevel = L"SELECT ContainerID FROM Containers WHERE ParentID=? AND PropNameID=? AND "
                                      L"PropValueID=? AND MediatypeID=? ";
// OR IGNORE turns a clash with the unique keys into no change, so the insert itself does not tell
// which row holds the level.
constexpr const wchar_t* kInsertLevel = L"INSERT OR IGNORE INTO Containers (`ParentID`, `PropNameID`, `PropValueID`, "
                                        L"`MediatypeID`) VALUES (?, ?, ?, ?)";
constexpr const wchar_t* kAddMember =
    L"INSERT OR REPLACE INTO ContainerMap (`ContainerID`, `MediumID`, `Flatten`) VALUES (?, ?, ?)";
constexpr const wchar_t* kParentOf = L"SELECT ParentID FROM Containers WHERE ContainerID=? ";
constexpr const wchar_t* kRemoveMember = L"DELETE FROM ContainerMap WHERE ContainerID=? AND MediumID=? ";
// The same key is bound to both parameters: the container's own row goes together with the rows
// directly below it.
constexpr const wchar_t* kDeleteContainer = L"DELETE FROM Containers WHERE ContainerID=? OR ParentID=?";
constexpr const wchar_t* kDeleteMembers = L"DELETE FROM ContainerMap WHERE ContainerID=? ";
// Counts the Flatten=1 rows, as addToDB writes them; the rows addMedium writes carry 0 and are not
// counted.
constexpr const wchar_t* kCount = L"SELECT COUNT(*) FROM ContainerMap WHERE ContainerId=? AND Flatten=1";
constexpr const wchar_t* kFindName = L"SELECT c.ContainerID FROM Containers AS c, PropName AS pn WHERE "
                                     L"c.PropNameID=pn.PropNameID AND pn.Text=? LIMIT 1";

// Needs a holder with an open connection. SQLException passes through to addToDB or addMedium,
// which log it.
void addMember(AutoReleaseConnection* holder, int64_t containerId, int64_t mediumId, int32_t flatten)
{
    DBStatement statement = holder->connection->GetStatement(kAddMember);
    statement.BindInt64(1, containerId);
    statement.BindInt64(2, mediumId);
    statement.BindInt(3, flatten);
    statement.Step();
    statement.Reset();
}

} // namespace

// For a container whose key is known: with a positive id, getID returns it at once and the empty
// name, value and media type are not consulted.
CContainer::CContainer(AutoReleaseConnection* holder, int64_t id)
    : m_holder(holder), m_id(id), m_name(nullptr, std::wstring()), m_value(nullptr, std::wstring()),
      m_mediaType(nullptr, std::wstring())
{
}

// Copies the three parts of the key without searching for the container; getID or addToDB does
// that later.
CContainer::CContainer(AutoReleaseConnection* holder, CMediumProperty& property, const CPropValue& mediaType)
    : m_holder(holder), m_name(property.getPropName()), m_value(property.getPropValue()), m_mediaType(mediaType)
{
}

CContainer::~CContainer() = default;

// A key that was found stays in m_id and saves later queries, while a miss is not remembered and
// is queried again. Without a match m_id comes back as it was, so callers test for a positive
// value.
int64_t CContainer::getID()
{
    if (m_id > 0)
        return m_id;
    if (m_name.getID() <= 0 || !m_holder || !m_holder->connection)
        return m_id;
    // A value or media type without a key is stored first, because the query compares keys. The
    // lookup can therefore write to the database, though it adds no container.
    if (m_value.getID() <= 0)
        m_value.addWithNodes(m_name.getText());
    if (m_mediaType.getID() <= 0)
        m_mediaType.addWithNodes(L"mediaType");
    try {
        DBStatement statement = m_holder->connection->GetStatement(kFindByKeys);
        statement.BindInt64(1, m_name.getID());
        statement.BindInt64(2, m_value.getID());
        statement.BindInt64(3, m_mediaType.getID());
        if (statement.Step()) {
            m_id = statement.ColumnInt64(0);
            m_parentId = statement.ColumnInt64(1);
        }
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CContainer::getID : statement threw exception %ls", e.getMessage().c_str());
    }
    return m_id;
}

// Returns the key of one level, inserting the row when it is missing under this parent, or -1 when
// no row is found even then. Statement errors are left to addToDB.
int64_t CContainer::storeLevel(int64_t parentId, int64_t nameId, int64_t levelId, int64_t mediaTypeId)
{
    DBStatement find = m_holder->connection->GetStatement(kFindLevel);
    find.BindInt64(1, parentId);
    find.BindInt64(2, nameId);
    find.BindInt64(3, levelId);
    find.BindInt64(4, mediaTypeId);
    int64_t id = find.Step() ? find.ColumnInt64(0) : 0;
    find.Reset();
    if (id > 0)
        return id;
    // The three keys alone are unique: a row stored under another parent is
    // this level. Replacing it would re-key a row that members and child
    // levels refer to, so keep it and take its key.
    if (DBKeyCache* keys = m_holder->connection->keyCache())
        keys->forgetContainerNames();
    DBStatement insert = m_holder->connection->GetStatement(kInsertLevel);
    insert.BindInt64(1, parentId);
    insert.BindInt64(2, nameId);
    insert.BindInt64(3, levelId);
    insert.BindInt64(4, mediaTypeId);
    insert.Step();
    insert.Reset();
    // This search leaves the parent out, so it finds the row just inserted as well as one that
    // already stood under another parent.
    DBStatement again = m_holder->connection->GetStatement(kFindByKeys);
    again.BindInt64(1, nameId);
    again.BindInt64(2, levelId);
    again.BindInt64(3, mediaTypeId);
    id = again.Step() ? again.ColumnInt64(0) : -1;
    again.Reset();
    return id;
}

// Stores the levels and leaves m_id at the deepest one. With a positive medium key the medium is
// linked to each stored level with Flatten=1; a null pointer creates the levels alone, as
// addMedium needs. Levels written before a failure are not rolled back here.
int32_t CContainer::addToDB(const int64_t* mediumId)
{
    // Only a key of exactly 0 is refused for the three parts; a negative value key passes and the
    // value is stored further down.
    if (m_name.getID() == 0 || m_value.getID() == 0 || m_mediaType.getID() == 0 || !m_holder ||
        !m_holder->connection)
        return E_FAIL;
    const std::wstring nameText = m_name.getText();
    std::vector<int64_t> levels;
    const bool virtualPath = isVirtualPathName(nameText);
    if (virtualPath || isDateProperty(nameText)) {
        TextPieces pieces;
        if (virtualPath) {
            splitVirtualPath(m_value.getText(), pieces);
            // An empty path still yields one level, with empty text.
            if (pieces.empty())
                pieces.emplace_back();
        } else {
            splitFieldsBySeparators(m_value.getText(), pieces);
        }
        std::wstring text;
        // Each round extends the text and records it as a level of its own. Date pieces 2009, 05,
        // 17, 10, 22 give "2009", "2009-05", "2009-05-17", "2009-05-17 10" and "2009-05-17 10:22";
        // path pieces Music and Rock give "Music" and "Music/Rock".
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                if (virtualPath)
                    text += L"/";
                else
                    text += i <= 2 ? L"-" : i == 3 ? L" " : L":";
            }
            text += pieces[i];
            CPropValue level(m_holder, text);
            if (level.getID() <= 0)
                level.addWithNodes(nameText);
            levels.push_back(level.getID());
        }
    } else {
        if (m_value.getID() <= 0)
            m_value.addWithNodes(nameText);
        levels.push_back(m_value.getID());
    }
    // -1 becomes the ParentID of the top level. removeMedium follows only parents above 0 and so
    // stops there.
    m_id = -1;
    try {
        for (int64_t levelId : levels) {
            // A level without a key is left out, and the next one hangs from the last level
            // stored.
            if (levelId <= 0)
                continue;
            m_id = storeLevel(m_id, m_name.getID(), levelId, m_mediaType.getID());
            if (m_id <= 0)
                return E_FAIL;
            if (mediumId && *mediumId > 0)
                addMember(m_holder, m_id, *mediumId, 1);
        }
    } catch (const SQLException& e) {
        logError(L"CContainer::addToDB : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return 0;
}

// Links the medium to this container alone with Flatten=0, creating the container first if it is
// not found.
int32_t CContainer::addMedium(const int64_t* mediumId)
{
    if (getID() < 1 && addToDB(nullptr) != 0) {
        logError(L"CContainer::addMedium : add container to DB failed");
        return E_FAIL;
    }
    // addToDB can return 0 with m_id still at -1, when no level had a key.
    if (m_id < 1 || !mediumId)
        return E_FAIL;
    try {
        addMember(m_holder, m_id, *mediumId, 0);
    } catch (const SQLException& e) {
        logError(L"CContainer::addMedium : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return 0;
}

// Returns 0 in every case, also when a statement failed; a failure shows only in the log.
int32_t CContainer::removeMedium(const int64_t* mediumId)
{
    if (getID() <= 0 || !mediumId || !m_holder || !m_holder->connection)
        return 0;
    try {
        std::vector<int64_t> parents;
        {
            // The parents are collected and the statement is reset before the recursion runs the
            // same query for them.
            DBStatement statement = m_holder->connection->GetStatement(kParentOf);
            statement.BindInt64(1, m_id);
            while (statement.Step()) {
                const int64_t parent = statement.ColumnInt64(0);
                if (parent > 0)
                    parents.push_back(parent);
            }
            statement.Reset();
        }
        // The topmost ancestor is handled first. For "2009-05-17" the calls go up through
        // "2009-05" to "2009"; the medium then leaves "2009", "2009-05" and finally this
        // container.
        for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
            CContainer parent(m_holder, *it);
            parent.removeMedium(mediumId);
        }
        DBStatement statement = m_holder->connection->GetStatement(kRemoveMember);
        statement.BindInt64(1, m_id);
        statement.BindInt64(2, *mediumId);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CContainer::removeMedium : statement threw exception %ls", e.getMessage().c_str());
        return 0;
    }
    // A count that could not be read is no proof of an empty container.
    m_count = -1;
    if (getCount() == 0)
        removeFromDB();
    return 0;
}

int32_t CContainer::removeFromDB()
{
    if (getID() <= 0 || !m_holder || !m_holder->connection)
        return E_FAIL;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kDeleteContainer);
        statement.BindInt64(1, m_id);
        statement.BindInt64(2, m_id);
        statement.Step();
        statement.Reset();
        DBStatement members = m_holder->connection->GetStatement(kDeleteMembers);
        members.BindInt64(1, m_id);
        members.Step();
        members.Reset();
    } catch (const SQLException& e) {
        logError(L"CContainer::removeFromDB : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return 0;
}

// Without a key, or when the query fails, the last known m_count is returned. A caller that must
// tell a fresh zero from an old one sets it to -1 first, as removeMedium does.
int32_t CContainer::getCount()
{
    if (getID() <= 0 || !m_holder || !m_holder->connection)
        return m_count;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kCount);
        statement.BindInt64(1, m_id);
        if (statement.Step())
            m_count = statement.ColumnInt(0);
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CContainer::getCount : statement threw exception %ls", e.getMessage().c_str());
    }
    return m_count;
}

// Tells whether any container is built on this property name, asking the connection's key cache
// before the database.
bool CContainer::Find(const std::wstring& propertyName, AutoReleaseConnection* holder)
{
    if (!holder || !holder->connection)
        return false;
    DBKeyCache* keys = holder->connection->keyCache();
    if (keys) {
        // A negative answer means the cache does not know the name; 0 and 1 are remembered
        // results.
        if (const int known = keys->containerName(propertyName); known >= 0)
            return known == 1;
    }
    try {
        DBStatement statement = holder->connection->GetStatement(kFindName);
        statement.BindText(1, propertyName);
        const bool found = statement.Step();
        statement.Reset();
        // Both outcomes are remembered, but a failed query is not: it returns false and the next
        // call asks again.
        if (keys)
            keys->putContainerName(propertyName, found);
        return found;
    } catch (const SQLException& e) {
        logError(L"CContainer::Find : statement threw exception %ls", e.getMessage().c_str());
        return false;
    }
}
