/*
 * Keeps one narrow table per sortable property, Medium_<name>, which maps a medium to the id of
 * its value, and builds the SQL joins that sort and group media by a property. The fixed name list
 * drives it all: tables, indexes, triggers, inserts and deletes are generated from it, and a name
 * outside it is refused before it can become part of a table name. createTables has to run before
 * createTriggers and before rows are written. The two join builders only return text; they use a
 * sort table where the property has one and otherwise walk the general property, playlist or share
 * tables.
 */
#include "kiv/store/CSorting.h"

#include "kiv/store/PropertyKinds.h"
#include "kiv/store/MediaTextHelpers.h"

#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace {

// These names are pasted unescaped into table, index, trigger and SQL function names, so an entry
// has to be a plain identifier. A new entry also needs an SQL function invalidate_<name> on the
// connections that write its table, because the triggers call it. The entry year has a second
// role: createTriggers adds the trigger on Mediums when it reaches that name.
constexpr const wchar_t* kSortedProperties[] = {
    L"artist",      L"album", L"genre",     L"bitrate",   L"country", L"creationDate", L"importedDate",
    L"duration",    L"mediaType", L"rating", L"title",    L"trackNumber", L"volumeNumber", L"virtualPath",
    L"year",        L"width", L"yearDecade", L"durationType", L"sizeType"};

/// The insert of each sorted property's table by its name, built once (a
/// batch asks for every property of every medium).
const std::unordered_map<std::wstring, std::wstring>& inserts()
{
    // A function-local static is initialised once, even when several threads arrive together, and
    // the map is not changed afterwards. That is why insertOf can hand out references into it
    // without a lock.
    static const std::unordered_map<std::wstring, std::wstring> all = [] {
        std::unordered_map<std::wstring, std::wstring> byName;
        for (const wchar_t* p : kSortedProperties)
            byName.emplace(p, std::wstring(L"INSERT OR REPLACE INTO Medium_") + p + L" VALUES (?, ?)");
        return byName;
    }();
    return all;
}

// Returns a reference into the shared map, so a batch does not build the statement text again for
// each row. For an unknown name it refers to a static string instead, which stays valid after the
// return; addToDB tests the name first and does not get that far.
const std::wstring& insertOf(const std::wstring& property)
{
    const auto found = inserts().find(property);
    static const std::wstring none;
    return found == inserts().end() ? none : found->second;
}

} // namespace

CSorting::CSorting(AutoReleaseConnection& connection, const std::wstring& property, int64_t mediumId,
                   int64_t propValueId)
    : m_connection(connection), m_property(property), m_mediumId(mediumId), m_propValueId(propValueId)
{
}

CSorting::~CSorting() = default;

// The match is exact and case-sensitive: year is accepted, Year is not. This test is what allows a
// name to be formatted into SQL without quoting.
bool CSorting::isSortedProperty(const std::wstring& name) { return inserts().count(name) > 0; }

// Collects the statements for all properties in one batch and runs them with a single Execute. IF
// NOT EXISTS makes a repeated call harmless and lets a later call add the tables of new names.
// Without an open connection it does nothing.
void CSorting::createTables(AutoReleaseConnection& connection)
{
    if (!connection.connection) return;
    CStdStr<wchar_t> batch;
    for (const wchar_t* p : kSortedProperties) {
        // UNIQUE (mediumId) allows one value per medium and property, and it is what makes INSERT
        // OR REPLACE overwrite the old value rather than add a second row. Other statements here
        // write the column as MediumID, which is the same to SQLite because column names ignore
        // case.
        batch.AppendFormat(L"CREATE TABLE IF NOT EXISTS Medium_%ls (mediumId INTEGER NOT NULL, PropValueID INTEGER "
                           L"NOT NULL, UNIQUE (mediumId));",
                           p);
        // The unique constraint already gives an index by medium; this one serves access by value.
        // For artist it is named artist2 and lies on Medium_artist(PropValueID).
        batch.AppendFormat(L"CREATE INDEX IF NOT EXISTS %ls2 ON Medium_%ls(PropValueID);", p, p);
    }
    connection.connection->Execute(batch);
}

// Creates three triggers per property. For artist and Insert the result is Insert_artist, AFTER
// INSERT ON Medium_artist, which runs SELECT invalidate_artist(). The invalidate functions are not
// SQLite built-ins: a connection that changes these tables must have them registered, or the write
// fails when the trigger fires.
void CSorting::createTriggers(AutoReleaseConnection& connection)
{
    if (!connection.connection) return;
    CStdStr<wchar_t> batch;
    for (const wchar_t* p : kSortedProperties) {
        // Any change of a medium row may change every search's result.
        if (std::wstring(p) == L"year")
            batch += L"CREATE TRIGGER IF NOT EXISTS Update_Mediums AFTER UPDATE ON Mediums         BEGIN \t\t\tSELECT "
                     L"invalidate_all();         END;";
        for (const wchar_t* event : {L"Insert", L"Update", L"Delete"}) {
            CStdStr<wchar_t> upper(event);
            upper.MakeUpper();
            batch.AppendFormat(L"CREATE TRIGGER IF NOT EXISTS %ls_%ls AFTER %ls ON Medium_%ls         BEGIN      "
                               L"     SELECT invalidate_%ls();         END;",
                               event, p, upper.c_str(), p, p);
        }
    }
    connection.connection->Execute(batch);
}

// Stores the value of the medium, replacing an earlier one. Returns 0 on success and E_FAIL for a
// name outside the list, a missing connection or an SQL error, which is logged and not passed on.
int32_t CSorting::addToDB()
{
    // The property becomes part of a table name: only the fixed names may.
    if (!isSortedProperty(m_property) || !m_connection.connection) return E_FAIL;
    try {
        DBStatement statement = m_connection.connection->GetStatement(insertOf(m_property).c_str());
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

// Deletes the row only when medium and value both match. If medium 7 has meanwhile moved from
// value 9 to value 12, removing (7, 9) leaves the new row alone and still returns 0, since
// deleting nothing is not an error.
int32_t CSorting::removeFromDB()
{
    if (!isSortedProperty(m_property) || !m_connection.connection) return E_FAIL;
    try {
        CStdStr<wchar_t> sql;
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
    // The try block sits inside the loop so that a failure in one table does not keep the medium's
    // rows in the others. E_FAIL is remembered and returned after the last table.
    for (const wchar_t* p : kSortedProperties) {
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

namespace {

std::wstring quoted(const std::wstring& text) { return escapeSqlQuotes(CStdStr<wchar_t>(text)); }

// Joins the value through the property's own sort table. The name goes in unquoted, so callers
// check isSortedProperty first. The number i keeps aliases apart when a query sorts or groups by
// several fields: i=2 gives pn2 and pv2. LEFT JOIN keeps media without a value, with NULL in the
// pv columns.
std::wstring sortTableJoin(const std::wstring& name, int i)
{
    CStdStr<wchar_t> out;
    out.Format(L"LEFT JOIN Medium_%ls AS pn%d ON (pn%d.MediumID=m.MediumID)\n", name.c_str(), i, i);
    out.AppendFormat(L"LEFT JOIN PropValue AS pv%d ON (pv%d.PropValueID=pn%d.PropValueID)\n", i, i, i);
    return out;
}

// The general route for a property without a sort table: MediumPropMap to Property to PropValue,
// ending in the same pv alias as sortTableJoin. Here pn stands for PropName, not for a sort table.
// The name is used as a string literal, hence the quote escaping.
std::wstring propertyChain(const std::wstring& name, int i)
{
    const std::wstring text = quoted(name);
    CStdStr<wchar_t> out;
    // The unary plus stops SQLite from using an index for the PropNameID term, which leaves
    // MediumID as the term to look rows up by.
    out.Format(L"LEFT JOIN MediumPropMap AS mpm%d ON ( mpm%d.MediumID=m.MediumID AND +mpm%d.PropNameID=\n", i, i, i);
    out.AppendFormat(L"(SELECT PropNameID FROM PropName WHERE Text='%ls'))\n", text.c_str());
    out.AppendFormat(L"LEFT JOIN Property AS p%d ON (mpm%d.PropID=p%d.PropID)\n", i, i, i);
    out.AppendFormat(L"LEFT JOIN PropName AS pn%d ON (p%d.PropNameID=pn%d.PropNameID AND pn%d.Text='%ls')\n", i, i, i,
                     i, text.c_str());
    out.AppendFormat(L"LEFT JOIN PropValue AS pv%d ON (p%d.PropValueID=pv%d.PropValueID)\n", i, i, i);
    return out;
}

// These aliases, sm and su, carry no number, unlike those of the other joins. The field is
// compared in lower case, and ShareUsers is joined only for the two fields that need data of the
// share's user.
std::wstring shareJoins(const std::wstring& field)
{
    std::wstring out = L"LEFT JOIN ShareMap AS sm ON (sm.MediumIDStr=m.MediumIDStr)\n";
    CStdStr<wchar_t> lower(field);
    lower.MakeLower();
    if (lower == L"sharepersonkeys" || lower == L"shareemails")
        out += L"LEFT JOIN ShareUsers AS su ON (su.ShareUserID=sm.ShareUserID)\n";
    return out;
}

} // namespace

// Returns an empty string for an empty field or a null join number. All joins made here are LEFT
// JOINs, so sorting does not drop a medium that lacks the property. A field with a sort table is
// settled before classifyProperty is asked.
std::wstring CSorting::getSortJoin(const std::wstring& field, const int* join, std::list<std::wstring> values)
{
    if (field.empty() || !join) return std::wstring();
    const int i = *join;
    // Items sort on their file path; the virtual path has no sort table.
    std::wstring name = field == L"virtualPath" ? std::wstring(L"path") : field;
    if (isSortedProperty(name)) return sortTableJoin(name, i);
    std::wstring sub;
    int level = 0;
    classifyProperty(name, sub, level);
    CStdStr<wchar_t> out;
    switch (level) {
    case 1:
        break;
    case 2:
        out.Format(L"LEFT JOIN PlaylistMap AS pm%d ON (pm%d.MediumID=m.MediumID)\n", i, i);
        out.AppendFormat(L"LEFT JOIN Mediums AS m%d ON (pm%d.PlaylistID=m%d.MediumID ", i, i, i);
        // The values narrow the playlists by their id strings. Two values a and b give IN ('a',
        // 'b'), where the last item closes the IN list and the line after this block closes the ON
        // condition. With no values the IN part is left out, as an open list would break the SQL.
        if (!values.empty()) {
            out.AppendFormat(L"AND m%d.MediumIDStr IN (", i);
            std::size_t n = 0;
            for (const std::wstring& value : values)
                out.AppendFormat(++n < values.size() ? L"'%ls', " : L"'%ls')", quoted(value).c_str());
        }
        out += L")\n";
        break;
    case 3:
        out = shareJoins(field);
        break;
    default:
        out = propertyChain(name, i);
        if (!sub.empty()) {
            out.AppendFormat(L"LEFT JOIN PropNodeMap AS pnm%d ON (pnm%d.PropValueID=pv%d.PropValueID)\n", i, i, i);
            out.AppendFormat(L"LEFT JOIN Node AS n%d ON (n%d.NodeID=pnm%d.NodeID)\n", i, i, i);
            out.AppendFormat(L"LEFT JOIN NodeName AS nn%d ON (n%d.NodeNameID=nn%d.NodeNameID AND nn%d.Text='%ls')\n", i,
                             i, i, i, quoted(sub).c_str());
            out.AppendFormat(L"LEFT JOIN NodeText AS nt%d ON (n%d.NodeTextID=nt%d.NodeTextID)\n", i, i, i);
        }
        break;
    }
    return out;
}

// The counterpart of getSortJoin for grouping. The number of parentValues tells how deep in a
// hierarchy the wanted groups lie; zero means the top. Here the sort table is used only when
// classifyProperty leaves the level at 0.
std::wstring CSorting::getGroupJoin(const std::wstring& field, const int* join, std::list<std::wstring> parentValues)
{
    if (field.empty() || !join) return std::wstring();
    const int i = *join;
    const int n = static_cast<int>(parentValues.size());
    std::wstring name = field;
    std::wstring sub;
    int level = 0;
    classifyProperty(name, sub, level);
    if (level == 0 && isSortedProperty(name)) return sortTableJoin(name, i);
    CStdStr<wchar_t> out;
    switch (level) {
    case 1:
        break;
    case 2:
        out.Format(L"LEFT JOIN PlaylistMap AS pm%d ON (pm%d.MediumID=m.MediumID)\n", i, i);
        out.AppendFormat(L"LEFT JOIN Mediums AS m%d ON (pm%d.PlaylistID=m%d.MediumID)\n", i, i, i);
        out.AppendFormat(L"LEFT JOIN Medium_title AS pn%d ON (pn%d.MediumID=pm%d.PlaylistID)\n", i, i, i);
        out.AppendFormat(L"LEFT JOIN PropValue AS pv%d ON (pv%d.PropValueID=pn%d.PropValueID)\n", i, i, i);
        // From here the joins are inner ones: a medium in no playlist has no matching row and
        // drops out, and so does a container whose media type does not start with playlist. The
        // doubled percent sign becomes the single LIKE wildcard.
        out.AppendFormat(L" JOIN Medium_mediaType AS pnMT%d ON (pnMT%d.MediumID=pm%d.PlaylistID)\n", i, i, i);
        // The finished pattern: the text is never run through a format again.
        out.AppendFormat(L" JOIN PropValue AS pvMT%d ON (pvMT%d.PropValueID=pnMT%d.PropValueID AND pvMT%d.Text LIKE "
                         L"'playlist%%')\n",
                         i, i, i, i);
        break;
    case 3:
        out = shareJoins(field);
        break;
    default:
        out = propertyChain(name, i);
        // These levels group by the nodes of a value, again with inner joins, so media without a
        // fitting node form no group. With no parents and no sub name the node at position 1 is
        // taken; with a sub name alone, the node name selects instead of the position; with n
        // parents, position n+1.
        if (level == 4 || level == 5) {
            out.AppendFormat(L" JOIN PropNodeMap AS pnm%d ON (pnm%d.PropValueID=pv%d.PropValueID)\n", i, i, i);
            if (n == 0 && sub.empty())
                out.AppendFormat(L" JOIN Node AS n%d ON (n%d.NodeID=pnm%d.NodeID AND n%d.position=1)\n", i, i, i, i);
            else if (n == 0)
                out.AppendFormat(L" JOIN Node AS n%d ON (n%d.NodeID=pnm%d.NodeID)\n", i, i, i);
            else
                out.AppendFormat(L" JOIN Node AS n%d ON (n%d.NodeID=pnm%d.NodeID AND n%d.position=%d)\n", i, i, i, i,
                                 n + 1);
            if (!sub.empty())
                out.AppendFormat(L" JOIN NodeName AS nn%d ON (n%d.NodeNameID=nn%d.NodeNameID AND nn%d.Text='%ls')\n",
                                 i, i, i, i, quoted(sub).c_str());
            out.AppendFormat(L" JOIN NodeText AS nt%d ON (n%d.NodeTextID=nt%d.NodeTextID)\n", i, i, i);
            // A second set of node joins on the same value ties the group to its parent. For i=1
            // and two parents, n1 is the node at position 3 and n12 the one at position 2, whose
            // text must equal the last parent. Earlier parents are not compared; they only count
            // towards the depth.
            if (n >= 1) {
                out.AppendFormat(L"\n JOIN PropNodeMap AS pnm%d%d ON (pnm%d%d.PropValueID=pv%d.PropValueID)\n", i, n, i,
                                 n, i);
                out.AppendFormat(L" JOIN Node AS n%d%d ON (n%d%d.NodeID=pnm%d%d.NodeID AND n%d%d.position=%d)\n", i, n,
                                 i, n, i, n, i, n, n);
                out.AppendFormat(L" JOIN NodeText AS nt%d%d ON (n%d%d.NodeTextID=nt%d%d.NodeTextID ", i, n, i, n, i, n);
                out.AppendFormat(L" AND nt%d%d.Text='%ls'", i, n, quoted(parentValues.back()).c_str());
                out += L")\n\n";
            }
        }
        break;
    }
    return out;
}
