/*
 * Reads and writes string settings in the Config table, using a new SQLite object for each call
 * and bound parameters throughout. Get and Set return separate codes for a failed statement and a
 * missing key, whereas GetString turns both into an empty string and SetString inserts a key that
 * is absent.
 */
#include "kiv/pvr/Config.h"

#include "kiv/pvr/SQLite.h"

#include "kiv/foundation/CBBLog.h"


namespace Config {

// On either failure value keeps what the caller put there, so a default set beforehand survives.
int Get(const std::wstring& key, std::wstring& value)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT Value FROM Config WHERE Key = ?", {key}, L"Config::Get"))
        return SQLite::kStatementFailed;
    if (db.GetRowCount() == 0) {
        logError(L"Config::Get: Could not find Key: %ls", key.c_str());
        return SQLite::kNoSuchRow;
    }
    value = db.GetString(L"Value");
    return 0;
}

int Set(const std::wstring& key, const std::wstring& value)
{
    SQLite db;
    // The row count tells a changed key from a missing one; the statement
    // returns it, so no other thread's change can come in between.
    if (!db.RunQuery(L"UPDATE Config SET Value = ? WHERE Key = ? RETURNING Key", {value, key}, L"Config::Set"))
        return SQLite::kStatementFailed;
    return db.GetRowCount() > 0 ? 0 : SQLite::kNoSuchRow;
}

std::wstring GetString(const std::wstring& key)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT * FROM Config WHERE Key = ?", {key}, L"Config::GetString") || db.GetRowCount() == 0)
        return std::wstring();
    return db.GetString(L"Value");
}

void SetString(const std::wstring& key, const std::wstring& value)
{
    SQLite db;
    if (!db.RunQuery(L"SELECT * FROM Config WHERE Key = ?", {key}, L"Config::SetString"))
        return;
    // A second object does the write, so the lookup's result stays intact in db.
    SQLite write;
    if (db.GetRowCount() > 0)
        write.RunQuery(L"UPDATE Config SET Value = ? WHERE Key = ?", {value, key}, L"Config::SetString");
    else
        write.RunQuery(L"INSERT INTO Config (Key, Value) VALUES (?, ?)", {key, value}, L"Config::SetString");
}

} // namespace Config
