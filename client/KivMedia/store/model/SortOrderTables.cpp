/*
 * Maintains one extra table for each listed property, holding every medium's value text with an
 * ascending and a descending index, so that a listing can be read in index order. ensure creates
 * and fills the tables inside a transaction; from then on triggers on the Medium_ tables carry
 * each write over. tableOf and indexOf build names that must match those in schemaOf.
 */
#include "kiv/store/SortOrderTables.h"

#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"

namespace {

// The orders of the big item listings: songs by title, pictures and videos
// by date. Each one costs its table and two indexes on every write of the
// value, so only these have one.
constexpr const wchar_t* kOrderedProperties[] = {L"title", L"creationDate"};

/// Whether the file already has the table.
bool hasTable(DBConnection* connection, const std::wstring& table)
{
    DBStatement statement = connection->GetStatement(L"SELECT 1 FROM sqlite_master WHERE type='table' AND name=?");
    statement.BindText(1, table);
    const bool found = statement.Step();
    statement.Reset();
    return found;
}

/// The table, its indexes and triggers of one property, as one batch.
std::wstring schemaOf(const wchar_t* p)
{
    CStdStr<wchar_t> sql;
    // IF NOT EXISTS lets the batch run again on a file that already has the table, adding an index
    // or trigger that is absent. MediumID in the indexes gives equal texts a fixed order.
    sql.Format(L"CREATE TABLE IF NOT EXISTS MediumOrder_%ls (MediumID INTEGER PRIMARY KEY, Text TEXT NOT NULL);"
               L"CREATE INDEX IF NOT EXISTS MediumOrder_%ls_Up ON MediumOrder_%ls(Text COLLATE NOCASE, MediumID);"
               L"CREATE INDEX IF NOT EXISTS MediumOrder_%ls_Down ON MediumOrder_%ls(Text COLLATE NOCASE DESC, "
               L"MediumID);",
               p, p, p, p, p);
    // A sort row written again by INSERT OR REPLACE fires the insert
    // trigger alone: the insert replaces the text by the medium's id.
    sql.AppendFormat(L"CREATE TRIGGER IF NOT EXISTS MediumOrder_%ls_Insert AFTER INSERT ON Medium_%ls BEGIN "
                     L"INSERT OR REPLACE INTO MediumOrder_%ls (MediumID, Text) "
                     L"SELECT NEW.mediumId, Text FROM PropValue WHERE PropValueID=NEW.PropValueID; END;",
                     p, p, p);
    // The old row is deleted first, so nothing stale remains when the medium's id changes or the
    // new PropValueID finds no text.
    sql.AppendFormat(L"CREATE TRIGGER IF NOT EXISTS MediumOrder_%ls_Update AFTER UPDATE ON Medium_%ls BEGIN "
                     L"DELETE FROM MediumOrder_%ls WHERE MediumID=OLD.mediumId; "
                     L"INSERT OR REPLACE INTO MediumOrder_%ls (MediumID, Text) "
                     L"SELECT NEW.mediumId, Text FROM PropValue WHERE PropValueID=NEW.PropValueID; END;",
                     p, p, p, p);
    sql.AppendFormat(L"CREATE TRIGGER IF NOT EXISTS MediumOrder_%ls_Delete AFTER DELETE ON Medium_%ls BEGIN "
                     L"DELETE FROM MediumOrder_%ls WHERE MediumID=OLD.mediumId; END;",
                     p, p, p);
    return sql;
}

} // namespace

// The comparison is case-sensitive: "title" is ordered, "Title" is not.
bool SortOrderTables::isOrderedProperty(const std::wstring& name)
{
    for (const wchar_t* p : kOrderedProperties)
        if (name == p) return true;
    return false;
}

std::wstring SortOrderTables::tableOf(const std::wstring& name)
{
    return isOrderedProperty(name) ? L"MediumOrder_" + name : std::wstring();
}

// An empty result means that the property has no order index.
std::wstring SortOrderTables::indexOf(const std::wstring& name, bool descending)
{
    if (!isOrderedProperty(name)) return std::wstring();
    return L"MediumOrder_" + name + (descending ? L"_Down" : L"_Up");
}

bool SortOrderTables::ensure(AutoReleaseConnection& holder)
{
    DBConnection* connection = holder.connection;
    if (!connection) return false;
    // Inside a caller's transaction this neither commits nor rolls back; after a failure that is
    // left to the caller.
    const bool own = !connection->isInTransaction();
    try {
        if (own && !connection->BeginTransaction(false)) {
            logError(L"SortOrderTables::ensure : no transaction");
            return false;
        }
        for (const wchar_t* p : kOrderedProperties) {
            const std::wstring table = std::wstring(L"MediumOrder_") + p;
            // Must be decided before schemaOf runs, because afterwards the table always exists and
            // would never be filled.
            const bool fill = !hasTable(connection, table) && hasTable(connection, std::wstring(L"Medium_") + p);
            if (!connection->Execute(schemaOf(p))) throw SQLException(L"cannot create " + table);
            // An existing table counts as filled. This holds because creation and filling share a
            // transaction, so an empty table is not committed on its own.
            if (!fill) continue;
            CStdStr<wchar_t> copy;
            // The triggers see only later writes, so rows already present are copied here; those
            // without a PropValue row are left out.
            copy.Format(L"INSERT OR REPLACE INTO MediumOrder_%ls (MediumID, Text) SELECT s.mediumId, v.Text FROM "
                        L"Medium_%ls AS s JOIN PropValue AS v ON v.PropValueID=s.PropValueID;",
                        p, p);
            if (!connection->Execute(copy)) throw SQLException(L"cannot fill " + table);
        }
        if (own && !connection->CommitTransaction()) throw SQLException(L"cannot commit the order tables");
    } catch (const SQLException& e) {
        logError(L"SortOrderTables::ensure : %ls", e.getMessage().c_str());
        // SQLite can end a transaction by itself on some errors, hence the second check before
        // rolling back.
        if (own && connection->isInTransaction()) connection->RollbackTransaction();
        return false;
    }
    return true;
}
