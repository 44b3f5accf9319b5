#include "kiv/pvr/SQLite.h"

#include "kiv/pvr/Config.h"
#include "kiv/pvr/MigrationHooks.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/SqliteProcess.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

namespace {

// Process-wide state: the one connection, its folder, the statement lock
// and the transaction gate.
PMutex g_lock;
sqlite3* g_db = nullptr;
std::wstring g_folder;
bool g_closed = false;

std::mutex g_gateMutex;
std::condition_variable g_gate;
bool g_inTransaction = false;
std::thread::id g_transactionOwner;

/// Takes the statement lock once no other thread holds a transaction. The
/// gate is held until the statement lock is, so that no transaction begins
/// in between (lock order: gate, then statement lock).
void lockOutsideOthersTransaction()
{
    std::unique_lock<std::mutex> gate(g_gateMutex);
    g_gate.wait(gate, [] { return !g_inTransaction || g_transactionOwner == std::this_thread::get_id(); });
    g_lock.lock();
}

struct WholeRow {
    const char* pattern;
    const char* columns;
};

const WholeRow kWholeRows[] = {
    {"SELECT * FROM Schedules",
     "SELECT ID, User, Type, Status, ChannelName, ChannelMimetype, Channel, Owner, StartTime, EndTime, Duration, "
     "Name, Category, EpisodeTitle, EpisodeUrl, Description, FilePath, Quality, Tuner, Subtitle, KeepUntil, "
     "PlayPosition, StartPadding, EndPadding, KivMediumId FROM Schedules"},
    {"SELECT * FROM SeasonPasses",
     "SELECT ID, User, Priority, Category, ProgramName, RestrictToOneChannel, ChannelName, ChannelMimetype, "
     "ChannelMedium, Quality, ScheduleMode, StartDate, LastSearched, KeepUntil, Duration, GuideType, StartPadding, "
     "EndPadding, KivMediumId FROM SeasonPasses"},
    {"SELECT * FROM Config", "SELECT Key, Value FROM Config"},
};

/// Whole-row reads select the listed columns: the first pattern the statement
/// begins with (any case) is replaced wherever it is written exactly so.
std::string rewriteWholeRow(std::string sql)
{
    if (!startsWithNoCase(sql, "SELECT"))
        return sql;
    for (const WholeRow& row : kWholeRows) {
        if (!startsWithNoCase(sql, row.pattern))
            continue;
        const std::string pattern(row.pattern);
        for (size_t at = sql.find(pattern); at != std::string::npos; at = sql.find(pattern, at)) {
            sql.replace(at, pattern.size(), row.columns);
            at += std::strlen(row.columns);
        }
        break;
    }
    return sql;
}

/// Opens the connection when there is none; the caller holds g_lock.
bool openLocked()
{
    if (g_db)
        return true;
    const std::string path = wideToUtf8(SQLite::databasePath());
    // Owner-only, and so are its journals, which take the file's mode.
    kiv::platform::createPrivateFileIfMissing(path);
    sqlite3* db = nullptr;
    kiv::platform::prepareSqlite();
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // Another process reading the file holds its lock for a moment: a write
    // waits for it instead of failing (and losing its row) at once.
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(db, 5000);
    // A file that is no database, or one that cannot be written, shows only
    // when it is first read: check both now so that nothing is replaced.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && sqlite3_db_readonly(db, "main") == 1)
        rc = SQLITE_READONLY;
    if (rc != SQLITE_OK) {
        const char* message = db && sqlite3_errcode(db) != SQLITE_OK ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        logError(L"Can't open database: %ls\n", utf8ToWide(message ? message : "").c_str());
        sqlite3_close(db);
        return false;
    }
    g_db = db;
    return true;
}

} // namespace

std::wstring SQLite::databasePath()
{
    return g_folder + L"/" + L"KivPVR.db";
}

void SQLite::clearResult()
{
    m_result.clear();
    m_rowCount = 0;
    m_columnCount = 0;
}

bool SQLite::RunQuery(const std::wstring& statement, std::initializer_list<SqlValue> values, const wchar_t* context)
{
    if (g_closed)
        return false;
    const std::string sql = rewriteWholeRow(wideToUtf8(statement));
    lockOutsideOthersTransaction();
    struct Unlock {
        ~Unlock() { g_lock.unlock(); }
    } unlock;
    try {
        if (!openLocked())
            return false;
        clearResult();
        sqlite3_stmt* prepared = nullptr;
        int rc = sqlite3_prepare_v2(g_db, sql.c_str(), -1, &prepared, nullptr);
        int index = 1;
        for (const SqlValue& value : values) {
            if (rc != SQLITE_OK)
                break;
            if (value.kind == SqlValue::Kind::Text) {
                const std::string text = wideToUtf8(value.text);
                rc = sqlite3_bind_text(prepared, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            } else if (value.kind == SqlValue::Kind::Integer) {
                rc = sqlite3_bind_int64(prepared, index, value.integer);
            } else {
                rc = sqlite3_bind_null(prepared, index);
            }
            ++index;
        }
        std::vector<std::optional<std::string>> result;
        int columns = 0;
        int rows = 0;
        if (rc == SQLITE_OK && prepared) {
            columns = sqlite3_column_count(prepared);
            for (int c = 0; c < columns; ++c)
                result.emplace_back(std::string(sqlite3_column_name(prepared, c)));
            while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
                for (int c = 0; c < columns; ++c) {
                    const unsigned char* text = sqlite3_column_text(prepared, c);
                    if (text)
                        result.emplace_back(std::string(reinterpret_cast<const char*>(text)));
                    else
                        result.emplace_back(std::nullopt);
                }
                ++rows;
            }
            if (rc == SQLITE_DONE)
                rc = SQLITE_OK;
        }
        if (rc != SQLITE_OK) {
            logError(L"SQL error in %ls: %ls", context, utf8ToWide(sqlite3_errmsg(g_db)).c_str());
            logError(L"%ls", statement.c_str());
            sqlite3_finalize(prepared);
            return false;
        }
        sqlite3_finalize(prepared);
        // Read under the statement lock: no other statement can come between.
        m_lastInsertId = sqlite3_last_insert_rowid(g_db);
        if (columns > 0) {
            m_result = std::move(result);
            m_columnCount = columns;
            m_rowCount = rows;
        }
        return true;
    } catch (...) {
        clearResult();
        logError(L"RunQuery exception thrown************************");
        return false;
    }
}

bool SQLite::NextRow()
{
    ++m_row;
    return true;
}

int SQLite::FindIndex(const std::wstring& column) const
{
    if (m_row < 0 || m_row >= m_rowCount) {
        logError(L"FindIndex: Index out of bounds (%ls)", column.c_str());
        return -1;
    }
    const std::string name = wideToUtf8(column);
    for (int c = 0; c < m_columnCount; ++c) {
        if (m_result[c] && *m_result[c] == name)
            return c + m_columnCount * (m_row + 1);
    }
    logError(L"FindIndex: Could not find %ls, resultColumns %d", column.c_str(), m_columnCount);
    return -1;
}

int SQLite::GetInt(const std::wstring& column) const
{
    const int index = FindIndex(column);
    if (index < 0)
        return -1;
    // NULL reads as 0, so readers of columns never written get a number.
    return m_result[index] ? pvrWtoi(utf8ToWide(*m_result[index])) : 0;
}

std::wstring SQLite::GetString(const std::wstring& column) const
{
    const int index = FindIndex(column);
    if (index < 0 || !m_result[index])
        return std::wstring();
    return utf8ToWide(*m_result[index]);
}

int64_t SQLite::GetColumnTime(const std::wstring& column) const
{
    const int index = FindIndex(column);
    if (index < 0)
        return static_cast<int64_t>(std::time(nullptr));
    return GetTime3(m_result[index] ? utf8ToWide(*m_result[index]) : std::wstring());
}

bool SQLite::Begin(const wchar_t* context)
{
    {
        std::unique_lock<std::mutex> lock(g_gateMutex);
        const std::thread::id self = std::this_thread::get_id();
        g_gate.wait(lock, [&] { return !g_inTransaction || g_transactionOwner == self; });
        if (g_inTransaction) {
            logError(L"SQL error in %ls: %ls", context, L"a transaction is open already");
            return false;
        }
        g_inTransaction = true;
        g_transactionOwner = self;
    }
    if (RunQuery(L"begin", context))
        return true;
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_inTransaction = false;
    g_gate.notify_all();
    return false;
}

bool SQLite::endTransaction(const wchar_t* statement, const wchar_t* context)
{
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        if (!g_inTransaction || g_transactionOwner != std::this_thread::get_id())
            return RunQuery(statement, context);
    }
    bool ok = RunQuery(statement, context);
    // A failed commit leaves the transaction open: roll it back, so that the
    // next thread does not run inside it.
    if (!ok && g_db && !sqlite3_get_autocommit(g_db))
        RunQuery(L"rollback", context);
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_inTransaction = false;
    g_gate.notify_all();
    return ok;
}

bool SQLite::Commit(const wchar_t* context) { return endTransaction(L"commit", context); }

bool SQLite::Rollback(const wchar_t* context) { return endTransaction(L"rollback", context); }

std::wstring SQLite::getVersion()
{
    const std::wstring statement = L"SELECT * FROM Config WHERE Key = 'Version'";
    if (!RunQuery(statement, L"SQLite::getVersion"))
        logError(L"SQLite::getVersion sql error in %ls", statement.c_str());
    const std::wstring version = GetString(L"Value");
    logDebug(L"Version found: %ls", version.c_str());
    return version;
}

bool SQLite::Initialize(const std::wstring& folder)
{
    {
        // A new start of the module (also after Close in the same process)
        // begins on a fresh connection to this folder.
        PScopedLock locker(&g_lock);
        if (g_db && g_folder != folder) {
            sqlite3_close(g_db);
            g_db = nullptr;
        }
        g_folder = folder;
        g_closed = false;
    }
    // The schedules and the guide's account live here: owner-only like all state.
    if (!CStdStr<wchar_t>(folder).PathExists())
        kiv::platform::makePrivateFolder(kiv::platform::wideToUtf8(folder));
    const bool existed = CStdStr<wchar_t>(databasePath()).PathExists();
    bool opened;
    {
        PScopedLock locker(&g_lock);
        opened = !g_closed && openLocked();
    }
    if (!existed)
        return opened && CreateTables() && AddDefaultData() && CreateIndexes();
    if (!opened)
        return false;
    logDebug(L"Checking if database needs updating");
    const std::wstring version = getVersion();
    if (version == L"2" || version == L"3" || version == L"4" || version == L"5" || version == L"6") {
        logInfo(L"Updating database from version %ls", version.c_str());
        if (version == L"2")
            UpdateSchedulesFromVersion2();
        else if (version == L"3")
            UpdateSchedulesFromVersion3();
        else if (version == L"4")
            UpdateSchedulesFromVersion4();
        else if (version == L"5")
            UpdateSchedulesFromVersion5();
        else
            UpdateSchedulesFromVersion6();
    }
    return CreateIndexes();
}

bool SQLite::CreateIndexes()
{
    // Every check of a new schedule looks rows up by file and by time; with
    // thousands of rows a scan per statement would be felt.
    return RunQuery(L"CREATE INDEX IF NOT EXISTS SchedulesFilePath ON Schedules (FilePath)", L"CreateIndexes()") &&
           RunQuery(L"CREATE INDEX IF NOT EXISTS SchedulesStartTime ON Schedules (StartTime)", L"CreateIndexes()") &&
           RunQuery(L"CREATE INDEX IF NOT EXISTS SchedulesStatus ON Schedules (Status, EndTime)", L"CreateIndexes()");
}

void SQLite::Close()
{
    // Waits for a transaction of another thread to end first.
    lockOutsideOthersTransaction();
    struct Unlock {
        ~Unlock() { g_lock.unlock(); }
    } unlock;
    g_closed = true;
    if (g_db) {
        sqlite3_close(g_db);
        g_db = nullptr;
    }
}

bool SQLite::CreateTables()
{
    static const wchar_t* const kCreate[] = {
        L"CREATE TABLE 'Schedules' ('ID' integer PRIMARY KEY AUTOINCREMENT, 'KivMediumId' varchar, 'User' varchar, "
        L"'Type' varchar, 'Status' varchar, 'ChannelName' varchar, 'ChannelMimetype' varchar, 'Channel' varchar, "
        L"'Owner' varchar, 'StartTime' integer, 'EndTime' integer, 'Duration' integer, 'Name' varchar, 'Category' "
        L"varchar, 'EpisodeTitle' varchar, 'EpisodeUrl' varchar, 'Description' varchar, 'FilePath' varchar, "
        L"'Quality' varchar, 'Tuner' varchar, 'Subtitle' varchar, 'KeepUntil' integer, 'StartPadding' integer, "
        L"'EndPadding' integer, 'PlayPosition' integer,'ThumbnailState' varchar)",
        L"CREATE TABLE SeasonPasses ('ID' integer PRIMARY KEY AUTOINCREMENT, 'KivMediumId' varchar, 'User' varchar, "
        L"'Priority' integer, 'Category' varchar, 'ProgramName' varchar, 'RestrictToOneChannel' integer, "
        L"'ChannelName' varchar, 'ChannelMimetype' varchar, 'ChannelMedium' varchar, 'Quality' varchar, "
        L"'ScheduleMode' integer, 'StartDate' integer, 'PauseStart' integer, 'PauseEnd' integer, 'LastSearched' "
        L"integer, 'KeepUntil' integer, 'Duration' integer, 'GuideType' integer, 'EndPadding' integer, "
        L"'StartPadding' integer )",
        L"CREATE TABLE 'Config' ('Key' varchar, 'Value' varchar )",
    };
    logDebug(L"Creating Tables: Begin");
    for (const wchar_t* statement : kCreate) {
        if (!RunQuery(statement, L"CreateTables()"))
            return false;
    }
    logDebug(L"Creating Tables: End");
    return true;
}

bool SQLite::AddDefaultData()
{
    static const wchar_t* const kRows[] = {
        L"INSERT INTO 'Config' ('Key', 'Value') VALUES ('FreeSpaceRequired', '200')",
        L"INSERT INTO 'Config' ('Key', 'Value') VALUES ('Version', '7')",
        L"INSERT INTO 'Config' ('Key', 'Value') VALUES ('StartPadding', '30')",
        L"INSERT INTO 'Config' ('Key', 'Value') VALUES ('EndPadding', '0')",
    };
    for (const wchar_t* statement : kRows) {
        if (!RunQuery(statement, L"AddDefaultData()"))
            return false;
    }
    return true;
}

void SQLite::addColumn(const wchar_t* statement, const wchar_t* context, const wchar_t* success,
                       const wchar_t* failure)
{
    SQLite db;
    if (db.RunQuery(statement, context))
        logDebug(L"%ls", success);
    else
        logDebug(L"%ls", failure);
}

bool SQLite::UpdateSchedulesFromVersion2()
{
    const wchar_t* context = L"UpdateSchedulesFromVersion2";
    SQLite db;
    if (db.RunQuery(L"ALTER TABLE Schedules ADD 'PlayPosition' integer", context)) {
        logDebug(L"Schedules table updated");
        if (!db.RunQuery(L"UPDATE Schedules SET 'PlayPosition' = 0", context))
            return false;
    } else {
        logDebug(L"Schedules table NOT updated, already up to date");
    }
    return UpdateSchedulesFromVersion3();
}

bool SQLite::UpdateSchedulesFromVersion3()
{
    const wchar_t* context = L"UpdateSchedulesFromVersion3";
    if (MigrationHooks::current().deleteExpiredSchedules)
        MigrationHooks::current().deleteExpiredSchedules();
    logDebug(L"SQLite::UpdateSchedulesFromVersion3: updating Schedules table ... ");
    static const wchar_t* const kColumns[] = {
        L"ALTER TABLE SeasonPasses ADD 'User' varchar",       L"ALTER TABLE SeasonPasses ADD 'Priority' integer",
        L"ALTER TABLE SeasonPasses ADD 'StartPadding' integer", L"ALTER TABLE SeasonPasses ADD 'EndPadding' integer",
        L"ALTER TABLE Schedules ADD 'StartPadding' integer",  L"ALTER TABLE Schedules ADD 'EndPadding' integer",
    };
    for (const wchar_t* statement : kColumns)
        addColumn(statement, context, L"Schedules table updated");
    SQLite rows;
    rows.RunQuery(L"INSERT INTO 'Config' ('Key', 'Value') VALUES ('StartPadding', '30')", L"AddDefaultData()");
    rows.RunQuery(L"INSERT INTO 'Config' ('Key', 'Value') VALUES ('EndPadding', '0')", L"AddDefaultData()");
    SQLite passes;
    if (passes.RunQuery(L"SELECT ID FROM SeasonPasses", context)) {
        for (int n = 0; n < passes.GetRowCount(); ++n, passes.NextRow()) {
            SQLite update;
            update.RunQuery(L"UPDATE SeasonPasses SET Priority = ? WHERE ID = ?", {n, passes.GetInt(L"ID")}, context);
        }
    }
    logDebug(L"SQLite::UpdateSchedulesFromVersion3: updating version");
    SQLite version;
    if (!version.RunQuery(L"UPDATE Config SET Value = '4' WHERE Key = 'Version'", context))
        return false;
    return UpdateSchedulesFromVersion4();
}

bool SQLite::UpdateSchedulesFromVersion4()
{
    const wchar_t* context = L"UpdateSchedulesFromVersion4";
    logDebug(L"SQLite::UpdateSchedulesFromVersion4: updating Schedules and Kiv passes tables ... ");
    addColumn(L"ALTER TABLE Schedules ADD 'KivMediumId' varchar", context, L"Schedules table updated");
    addColumn(L"ALTER TABLE SeasonPasses ADD 'KivMediumId' varchar", context, L"SeasonPasses table updated",
              L"SeasonPasses table NOT updated, already up to date");
    Config::SetString(L"Version", L"5");
    return UpdateSchedulesFromVersion5();
}

bool SQLite::UpdateSchedulesFromVersion5()
{
    const wchar_t* context = L"UpdateSchedulesFromVersion5";
    logDebug(L"SQLite::UpdateSchedulesFromVersion5: updating Schedules and Kiv passes tables ... ");
    addColumn(L"ALTER TABLE SeasonPasses ADD 'PauseStart' integer", context, L"SeasonPasses table updated 1/2");
    addColumn(L"ALTER TABLE SeasonPasses ADD 'PauseEnd' integer", context, L"SeasonPasses table updated 2/2");
    addColumn(L"ALTER TABLE Schedules ADD 'EpisodeUrl' varchar", context, L"Schedules table updated 1/2");
    addColumn(L"UPDATE Schedules SET EpisodeUrl=EpisodeTitle", context, L"Schedules table updated 2/2");
    logDebug(L"SQLite::UpdateSchedulesFromVersion5:Kiv passes priorities ... ");
    SQLite passes;
    if (!passes.RunQuery(L"SELECT ID FROM SeasonPasses WHERE ChannelMimetype <> 'video/x-tv'", L"GetWebPasses"))
        return false;
    if (!passes.RunQuery(L"SELECT ID, Priority, ChannelMimetype FROM SeasonPasses ORDER BY Priority ASC",
                         L"RemoveWebPassesPriority"))
        return false;
    int n = 1;
    for (int r = 0; r < passes.GetRowCount(); ++r, passes.NextRow()) {
        const int id = passes.GetInt(L"ID");
        const bool tv = passes.GetString(L"ChannelMimetype").find(L"tv") != std::wstring::npos;
        SQLite update;
        update.RunQuery(L"UPDATE SeasonPasses SET Priority = ? WHERE ID = ?", {tv ? n++ : 0, id}, L"UpdatePriorities");
    }
    logDebug(L"SQLite::UpdateSchedulesFromVersion5:Kiv passes priorities updated!");
    return FinishVersion5();
}

bool SQLite::ResumeUpgrade()
{
    if (getVersion() != L"5")
        return true;
    logInfo(L"Updating database from version 5");
    return FinishVersion5();
}

bool SQLite::FinishVersion5()
{
    MigrationHooks& hooks = MigrationHooks::current();
    SQLite passes;
    if (!passes.RunQuery(L"SELECT ID FROM SeasonPasses ORDER BY ID", L"UpdateSchedulesFromVersion5"))
        return false;
    if (hooks.addPassToKivMedia) {
        for (int r = 0; r < passes.GetRowCount(); ++r, passes.NextRow())
            hooks.addPassToKivMedia(passes.GetInt(L"ID"));
    }
    if (!hooks.changeSeasonPassMediumIds || !hooks.changeSeasonPassMediumIds())
        return false;
    if (!hooks.changeScheduleMediumIds || !hooks.changeScheduleMediumIds())
        return false;
    Config::SetString(L"Version", L"6");
    return UpdateSchedulesFromVersion6();
}

bool SQLite::UpdateSchedulesFromVersion6()
{
    logDebug(L"SQLite::UpdateSchedulesFromVersion6: updating Schedules tables ... ");
    addColumn(L"ALTER TABLE Schedules ADD 'ThumbnailState' varchar", L"UpdateSchedulesFromVersion6",
              L"Schedules table updated");
    Config::SetString(L"Version", L"7");
    return true;
}
