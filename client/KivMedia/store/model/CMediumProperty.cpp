/*
 * Stores a property as a name and a value held in separate tables, with one Property row joining
 * their two keys, and lets many media share that row through MediumPropMap. An object starts
 * either from texts or from the pair key alone, and the missing half is looked up when asked for
 * and then kept in the object. Storing writes value and name first, because the pair row needs
 * both keys; removal goes the other way and stops while a medium still links to the pair. Pair
 * look-ups and inserts also feed the connection's key cache when it has one. SQL exceptions are
 * caught in the public methods, logged and turned into a failure or fallback result.
 */
#include "kiv/store/CMediumProperty.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CThumbnail.h"

#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBKeyCache.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/OleAuto.h"

namespace {

constexpr const wchar_t* kFindPair = L"SELECT PropID FROM `Property` WHERE PropNameID=? AND PropValueID=? ";
// OR IGNORE skips a row that breaks a uniqueness rule without raising an error, so the caller has
// to check the change count to learn whether a row was written.
constexpr const wchar_t* kInsertPair = L"INSERT OR IGNORE INTO `Property`(`PropNameID`, `PropValueID`) VALUES(?, ?)";
constexpr const wchar_t* kNameOfPair = L"SELECT PropNameID FROM Property WHERE PropID=?";
constexpr const wchar_t* kValueOfPair = L"SELECT PropValueID FROM Property WHERE PropID=?";
// Goes from the medium's text id to its numeric key, through the map to its pairs, and keeps the
// pair whose name text matches. No pair key is needed.
constexpr const wchar_t* kValueOfMedium =
    L"SELECT pv.Text AS value FROM Mediums AS m , MediumPropMap AS mpm , Property AS p , PropName AS pn , PropValue "
    L"AS pv WHERE m.MediumIDStr = ? AND mpm.MediumID = m.MediumID AND p.PropID = mpm.PropID AND pn.Text = ? AND "
    L"p.PropNameID = pn.PropNameID AND pv.PropValueID = p.PropValueID\n";
constexpr const wchar_t* kValueOfKey =
    L"SELECT pv.Text AS value FROM Property AS p , PropValue AS pv WHERE p.PropID=? AND pv.PropValueID=p.PropValueID\n";
// Matches on the name alone, so a medium that carries the name with a different value is found
// too.
constexpr const wchar_t* kPresent = L"SELECT p.PropID FROM `Property` AS p, `MediumPropMap` AS mpm WHERE "
                                    L"p.PropNameID=? AND p.PropID=mpm.PropID AND mpm.MediumID=?";
constexpr const wchar_t* kLinked = L"SELECT MediumID FROM `MediumPropMap` WHERE PropID=? ";
constexpr const wchar_t* kDeletePair = L"DELETE FROM `Property` WHERE PropID=? ";

// Values are stored as text, so numbers pass through here before they become a CPropValue. The
// move hands the buffer to the std::wstring base of CStdStr.
std::wstring decimal(long long value, const wchar_t* format)
{
    CStdStr<wchar_t> text;
    text.Format(format, value);
    return std::move(text);
}

} // namespace

CMediumProperty::CMediumProperty(const std::wstring& value, const std::wstring& name, AutoReleaseConnection* holder)
    : m_value(holder, value), m_name(holder, name), m_holder(holder)
{
}

CMediumProperty::CMediumProperty(int32_t value, const std::wstring& name, AutoReleaseConnection* holder)
    : m_value(holder, decimal(value, L"%d")), m_name(holder, name), m_holder(holder)
{
}

CMediumProperty::CMediumProperty(int64_t value, const std::wstring& name, AutoReleaseConnection* holder)
    : m_value(holder, decimal(value, L"%lld")), m_name(holder, name), m_holder(holder)
{
}

CMediumProperty::CMediumProperty(const CPropValue& value, const std::wstring& name, AutoReleaseConnection* holder)
    : m_value(value), m_name(holder, name), m_holder(holder)
{
}

// Only the key is known here, so both texts start empty. getPropName, getPropValue and getValue
// fill them from the pair row later.
CMediumProperty::CMediumProperty(int64_t propId, AutoReleaseConnection* holder)
    : m_propId(propId), m_value(holder, std::wstring()), m_name(holder, std::wstring()), m_holder(holder)
{
}

CMediumProperty::~CMediumProperty() = default;

// Returns the pair's key, or -1 when no such row exists. It catches nothing, so callers keep it
// inside their own try block.
int64_t CMediumProperty::findPair(int64_t nameId, int64_t valueId)
{
    DBKeyCache* keys = m_holder->connection->keyCache();
    if (keys) {
        // Only a positive key counts as known. A remembered miss of -1 falls through to the query,
        // so a pair inserted in the meantime is still found.
        if (const int64_t known = keys->tuple(DBKeyCache::kPair, nameId, valueId); known > 0)
            return known;
    }
    DBStatement statement = m_holder->connection->GetStatement(kFindPair);
    statement.BindInt64(1, nameId);
    statement.BindInt64(2, valueId);
    // The column is read before Reset, since the row is gone afterwards.
    const int64_t id = statement.Step() ? statement.ColumnInt64(0) : -1;
    statement.Reset();
    if (keys)
        keys->putTuple(DBKeyCache::kPair, nameId, valueId, 0, id);
    return id;
}

// Runs one of the two single-column queries on m_propId, which the caller must have set. It gives
// -1 when the pair row is missing and leaves exceptions to the caller.
int64_t CMediumProperty::pairColumn(const wchar_t* sql)
{
    DBStatement statement = m_holder->connection->GetStatement(sql);
    statement.BindInt64(1, m_propId);
    const int64_t id = statement.Step() ? statement.ColumnInt64(0) : -1;
    statement.Reset();
    return id;
}

// Returns 0 once m_propId holds a stored key, otherwise E_FAIL. On failure m_propId keeps its
// previous value, but a value or name already written is not taken back here.
int32_t CMediumProperty::addToDB()
{
    // A pair without a name or a value means nothing: store none of it.
    if (m_name.getText().empty() || m_value.getText().empty() || !m_holder || !m_holder->connection)
        return E_FAIL;
    m_value.addWithNodes(m_name.getText());
    if (m_name.addToDB() < 0)
        return E_FAIL;
    // A positive key is the proof that the value was stored; the same test follows for the name.
    const int64_t valueId = m_value.getID();
    if (valueId <= 0)
        return E_FAIL;
    const int64_t nameId = m_name.getID();
    if (nameId <= 0)
        return E_FAIL;
    try {
        // A batch's keys know every pair the transaction has met: one they do
        // not know is most likely new, so the insert comes first.
        const DBKeyCache* batch = m_holder->connection->keyCache();
        int64_t id = batch ? batch->tuple(DBKeyCache::kPair, nameId, valueId) : findPair(nameId, valueId);
        if (id <= 0) {
            // A pair that appeared since the look-up keeps its key: media
            // already refer to it.
            DBStatement statement = m_holder->connection->GetStatement(kInsertPair);
            statement.BindInt64(1, nameId);
            statement.BindInt64(2, valueId);
            statement.Step();
            statement.Reset();
            DBConnection* connection = m_holder->connection;
            // An ignored insert changes no row and leaves the last row id at that of some earlier
            // insert, so that id is used only after exactly one change. For name 3 and value 8, a
            // new row 41 gives 1 change and key 41; if the pair already exists as 17, the count is
            // 0 and findPair returns 17.
            if (connection->Changes() == 1) {
                id = connection->LastInsertRowId();
                if (DBKeyCache* keys = connection->keyCache())
                    keys->putTuple(DBKeyCache::kPair, nameId, valueId, 0, id);
            } else {
                id = findPair(nameId, valueId);
            }
        }
        if (id <= 0)
            return E_FAIL;
        m_propId = id;
    } catch (const SQLException& e) {
        logError(L"*** CMediumProperty::addToDB : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return 0;
}

int64_t CMediumProperty::getID()
{
    if (m_propId > 0)
        return m_propId;
    if (!m_holder || !m_holder->connection || m_name.getID() <= 0 || m_value.getID() <= 0) {
        // The -1 is not final: only positive keys end the method early, so a later call tries
        // again once name and value have keys.
        m_propId = -1;
        return m_propId;
    }
    try {
        m_propId = findPair(m_name.getID(), m_value.getID());
    } catch (const SQLException& e) {
        logError(L"*** CMediumProperty::getID : statement threw exception : %ls", e.getMessage().c_str());
    }
    return m_propId;
}

int64_t CMediumProperty::getPropNameID()
{
    const int64_t own = m_name.getID();
    if (own > 0)
        return own;
    // Without a name key getID cannot search by name and value, so this path serves objects that
    // already hold a pair key.
    if (!m_holder || !m_holder->connection || getID() <= 0)
        return -1;
    try {
        return pairColumn(kNameOfPair);
    } catch (const SQLException& e) {
        logError(L"*** CMediumProperty::getPropNameID : statement threw exception : %ls", e.getMessage().c_str());
        return own;
    }
}

int64_t CMediumProperty::getPropValueID()
{
    const int64_t own = m_value.getID();
    if (own > 0)
        return own;
    if (!m_holder || !m_holder->connection || getID() <= 0)
        return -1;
    try {
        return pairColumn(kValueOfPair);
    } catch (const SQLException& e) {
        logError(L"*** CMediumProperty::getPropValueID : statement threw exception : %ls", e.getMessage().c_str());
        return own;
    }
}

// Returns a reference to the member, which is replaced in place when the name is loaded. If
// loading fails, the name is handed back as it stands.
CPropName& CMediumProperty::getPropName()
{
    const std::wstring text = m_name.getText();
    // Text without a key is reloaded as well, so that callers get a name they can use in queries
    // by key.
    if (m_propId > 0 && (text.empty() || m_name.getID() <= 0) && m_holder && m_holder->connection) {
        try {
            const int64_t id = pairColumn(kNameOfPair);
            if (id > 0)
                m_name = CPropName(id, m_holder);
        } catch (const SQLException& e) {
            logError(L"CMediumProperty::getPropName : statement threw exception %ls", e.getMessage().c_str());
        }
    }
    return m_name;
}

// Works like getPropName, but for the value half of the pair.
CPropValue& CMediumProperty::getPropValue()
{
    const std::wstring text = m_value.getText();
    if (m_propId > 0 && (text.empty() || m_value.getID() <= 0) && m_holder && m_holder->connection) {
        try {
            const int64_t id = pairColumn(kValueOfPair);
            if (id > 0)
                m_value = CPropValue(id, m_holder);
        } catch (const SQLException& e) {
            logError(L"CMediumProperty::getPropValue : statement threw exception %ls", e.getMessage().c_str());
        }
    }
    return m_value;
}

// Does no look-up through the pair key, so for an object built from a key call getPropName first.
const std::wstring& CMediumProperty::getName() { return m_name.getText(); }

std::wstring CMediumProperty::getValue(const std::wstring& mediumIdStr)
{
    std::wstring result;
    const std::wstring own = m_value.getText();
    // Text already held wins, so mediumIdStr matters only while the value is empty.
    if (!own.empty())
        return own;
    if (!m_holder || !m_holder->connection)
        return result;
    try {
        if (!mediumIdStr.empty()) {
            DBStatement statement = m_holder->connection->GetStatement(kValueOfMedium);
            statement.BindText(1, mediumIdStr);
            statement.BindText(2, m_name.getText());
            if (statement.Step())
                result = statement.ColumnText(0);
            statement.Reset();
        } else {
            // Without a medium the pair key alone selects the value, and getID also makes sure
            // m_propId is set for the bind below.
            if (getID() <= 0)
                return result;
            DBStatement statement = m_holder->connection->GetStatement(kValueOfKey);
            statement.BindInt64(1, m_propId);
            if (statement.Step())
                result = statement.ColumnText(0);
            statement.Reset();
        }
    } catch (const SQLException& e) {
        logError(L"*** CMediumProperty::getValue : statement threw exception : %ls", e.getMessage().c_str());
        return result;
    }
    // The text is kept so that the next call needs no query. A value key that is not positive,
    // such as -1, is passed on as 0.
    if (!result.empty())
        m_value = CPropValue(m_holder, m_value.getID() > 0 ? m_value.getID() : 0, result);
    return result;
}

// Tells whether the medium has any property of this name; the value held here plays no part.
bool CMediumProperty::isPresent(int64_t mediumId)
{
    // Going through getPropName loads the name first when the object was built from a pair key.
    CPropName name = getPropName();
    const int64_t nameId = name.getID();
    if (nameId <= 0 || !m_holder || !m_holder->connection)
        return false;
    // A medium stored in this transaction has only what was linked since.
    if (DBKeyCache* keys = m_holder->connection->keyCache(); keys && keys->isFreshMedium(mediumId))
        return keys->hasLinkedName(mediumId, nameId);
    try {
        DBStatement statement = m_holder->connection->GetStatement(kPresent);
        statement.BindInt64(1, nameId);
        statement.BindInt64(2, mediumId);
        const bool found = statement.Step();
        statement.Reset();
        return found;
    } catch (const SQLException& e) {
        logError(L"CMediumProperty::isPresent() : statement threw exception : %ls", e.getMessage().c_str());
        return false;
    }
}

// One row is enough for the answer, so the links are not counted. A pair that is not stored has no
// links.
bool CMediumProperty::isLinked()
{
    if (getID() <= 0)
        return false;
    try {
        DBStatement statement = m_holder->connection->GetStatement(kLinked);
        statement.BindInt64(1, m_propId);
        const bool found = statement.Step();
        statement.Reset();
        return found;
    } catch (const SQLException& e) {
        logError(L"CMediumProperty::isLinked() : statement threw exception : %ls", e.getMessage().c_str());
        // Unknown is not unused: deleting a pair that media still carry
        // would lose their property.
        return true;
    }
}

// Returns 0 also when nothing was removed, because the pair is not stored or a medium still uses
// it, so the result does not tell whether a row went.
int32_t CMediumProperty::removeFromDB(bool removeThumbnail)
{
    if (getID() <= 0 || isLinked())
        return 0;
    // Both texts are read while the pair row still names them.
    const std::wstring value = getValue(std::wstring());
    const std::wstring name = getPropName().getText();
    try {
        DBStatement statement = m_holder->connection->GetStatement(kDeletePair);
        statement.BindInt64(1, m_propId);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"*** CMediumProperty::removeFromDB : statement threw exception : %ls", e.getMessage().c_str());
    }
    // The value follows the pair row that referred to it. The name stays in its table.
    getPropValue().removeFromDB();
    // The value names a medium of its own that may now go as well.
    if (name == L"thumbnailId" || name == L"thumbnailIdBackup") {
        // removeThumbnail matters only in this branch; a voice tag is removed without regard to
        // it.
        CThumbnail thumbnail(m_holder, value);
        thumbnail.removeFromDB(removeThumbnail);
    } else if (name == L"voiceTagId") {
        CMedium voiceTag(m_holder, value);
        voiceTag.removeFromDB(L"forceDeletion", 0);
    }
    return 0;
}
