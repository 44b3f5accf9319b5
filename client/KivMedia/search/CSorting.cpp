/*
 * Keeps one table per sortable property, such as Medium_artist, holding for each medium at most
 * one row with the id of its value. The tables must exist before createTriggers runs, since a
 * trigger needs its table; afterwards addToDB, removeFromDB and removeMedium change the rows, and
 * the triggers call an SQL function per property after a change. The instance methods work on one
 * medium and value pair, the static ones on every table in the list.
 */
#include "kiv/search/CSorting.h"

#include "kiv/store/AutoReleaseConnection.h"
#include "kiv/store/DBConnection.h"
#include "kiv/store/DBStatement.h"
#include "kiv/store/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"

#include <string>
#include <vector>

namespace {

// These names are pasted unquoted into table, index, trigger and function names, so an entry must
// be a plain SQL identifier. A new entry also makes createTriggers refer to a function invalidate_
// plus that name, which the writing connection has to provide.
constexpr const wchar_t* kSortedProperties[] = {
    L"artist",      L"album", L"genre",     L"bitrate",   L"country", L"creationDate", L"importedDate",
    L"duration",    L"mediaType", L"rating", L"title",    L"trackNumber", L"volumeNumber", L"virtualPath",
    L"year",        L"width", L"yearDecade", L"durationType", L"sizeType"};

/// The insert of a sorted property's table, built once (a batch runs it for every medium).
const std::wstring& insertOf(const std::wstring& property)
{
    static const std::vector<std::wstring> inserts = [] {
        std::vector<std::wstring> all;
        for (const wchar_t* p : kSortedProperties)
            all.push_back(std::wstring(L"INSERT OR REPLACE INTO Medium_") + p + L" VALUES (?, ?)");
        return all;
    }();
    // The statements were built in the order of kSortedProperties, so the index of the matching
    // name is also the index of its insert.
    for (size_t i = 0; i < inserts.size(); ++i)
        if (property == kSortedProperties[i])
            return inserts[i];
    // The result is a reference, so the empty text has to be static to outlive the call. addToDB
    // checks the name first and does not get here.
    static const std::wstring none;
    return none;
}

} // namespace

CSorting::CSorting(AutoReleaseConnection& connection, const std::wstring& property, int64_t mediumId,
                   int64_t propValueId)
    : m_connection(connection), m_property(property), m_mediumId(mediumId), m_propValueId(propValueId)
{
}

CSorting::~CSorting() = default;

bool CSorting::isSortedProperty(const std::wstring& name)
{
    for (const wchar_t* sorted : kSortedProperties)
        if (name == sorted) return true;
    return false;
}

void CSorting::createTables(AutoReleaseConnection& connection)
{
    if (!connection.connection) return;
    CStdStr<wchar_t> batch;
    for (const wchar_t* p : kSortedProperties) {
        // UNIQUE (mediumId) is what lets the insert replace a medium's row instead of adding a
        // second. IF NOT EXISTS makes a repeated call harmless to existing tables.
        batch.AppendFormat(L"CREATE TABLE IF NOT EXISTS Medium_%ls (mediumId INTEGER NOT NULL, PropValueID INTEGER "
                           L"NOT NULL, UNIQUE (mediumId));",
                           p);
        batch.AppendFormat(L"CREATE INDEX IF NOT EXISTS %ls2 ON Medium_%ls(PropValueID);", p, p);
    }
    connection.connection->Execute(batch);
}

void CSorting::createTriggers(AutoReleaseConnection& connection)
{
    if (!connection.connection) return;
    CStdStr<wchar_t> batch;
    for (const wchar_t* p : kSortedProperties) {
        for (const wchar_t* event : {L"Insert", L"Update", L"Delete"}) {
            CStdStr<wchar_t> upper(event);
            upper.MakeUpper();
            // For L"Insert" and L"artist" this gives trigger Insert_artist, AFTER INSERT ON
            // Medium_artist, which selects invalidate_artist().
            batch.AppendFormat(L"CREATE TRIGGER IF NOT EXISTS %ls_%ls AFTER %ls ON Medium_%ls         BEGIN      "
                               L"     SELECT invalidate_%ls();         END;",
                               event, p, upper.c_str(), p, p);
        }
    }
    connection.connection->Execute(batch);
}

int32_t CSorting::addToDB()
{
    // The property becomes part of a table name: only the fixed names may.
    if (!isSortedProperty(m_property) || !m_connection.connection) return E_FAIL;
    try {
        // Adding (7, 3) and later (7, 5) leaves the single row (7, 5), because the second insert
        // replaces the first.
        DBStatement statement = m_connection.connection->GetStatement(insertOf(m_property));
        statement.BindInt64(1, m_mediumId);
        statement.BindInt64(2, m_propValueId);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CSorting::addToDB : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return 0;
}

int32_t CSorting::removeFromDB()
{
    if (!isSortedProperty(m_property) || !m_connection.connection) return E_FAIL;
    try {
        CStdStr<wchar_t> sql;
        // Both ids must match: if medium 7 has moved on from value 3 to 5, removing (7, 3) deletes
        // nothing and still returns 0.
        sql.Format(L"DELETE FROM Medium_%ls WHERE MediumID=? AND PropValueID=?", m_property.c_str());
        DBStatement statement = m_connection.connection->GetStatement(sql);
        statement.BindInt64(1, m_mediumId);
        statement.BindInt64(2, m_propValueId);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CSorting::removeFromDB : statement threw exception %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return 0;
}

int32_t CSorting::removeMedium(AutoReleaseConnection& connection, int64_t mediumId)
{
    if (!connection.connection) return E_FAIL;
    int32_t result = 0;
    for (const wchar_t* p : kSortedProperties) {
        // The try sits inside the loop so that a failure in one table is logged and the remaining
        // tables are still cleared; a single failure is enough for E_FAIL.
        try {
            CStdStr<wchar_t> sql;
            sql.Format(L"DELETE FROM Medium_%ls WHERE MediumID=?", p);
            DBStatement statement = connection.connection->GetStatement(sql);
            statement.BindInt64(1, mediumId);
            statement.Step();
            statement.Reset();
        } catch (const SQLException& e) {
            logError(L"CSorting::removeMedium : statement threw exception %ls", e.getMessage().c_str());
            result = E_FAIL;
        }
    }
    return result;
}
