#pragma once
// The recorder's database "KivPVR.db": one connection for the process, one
// lock per statement, results collected whole as texts and read by column
// name. Every outside value is a bound parameter, never part of a statement.
//
// A transaction (Begin ... Commit/Rollback) holds a process-wide transaction
// lock: statements of other threads wait until it ends, so they never run
// inside it. SQLiteTransaction commits at the end of a scope and rolls back
// when the scope is left by an exception.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

/// One bound value of a statement: a text, an integer or NULL.
struct SqlValue {
    enum class Kind { Null, Text, Integer } kind{Kind::Null};
    std::wstring text;
    int64_t integer{0};

    SqlValue() = default;
    SqlValue(const std::wstring& value) : kind(Kind::Text), text(value) {}
    SqlValue(const wchar_t* value) : kind(Kind::Text), text(value ? value : L"") {}
    SqlValue(int value) : kind(Kind::Integer), integer(value) {}
    SqlValue(int64_t value) : kind(Kind::Integer), integer(value) {}
};

class SQLite {
public:
    /// Result codes of the recorder's database operations.
    static constexpr int kStatementFailed = 102;
    static constexpr int kNoSuchRow = 103;
    /// The schema version this code writes.
    static constexpr int kSchemaVersion = 7;

    SQLite() = default;
    ~SQLite() = default;
    SQLite(const SQLite&) = delete;
    SQLite& operator=(const SQLite&) = delete;

    /// Remembers folder, creates it (one level) when missing, opens the
    /// database and brings it to the current version.
    bool Initialize(const std::wstring& folder);
    /// Closes the connection: every later statement is refused until the
    /// next Initialize (a new start of the module).
    void Close();

    /// Runs one statement with its bound values and keeps its result; false
    /// when SQLite refused it (logged with context).
    bool RunQuery(const std::wstring& statement, std::initializer_list<SqlValue> values, const wchar_t* context);
    bool RunQuery(const std::wstring& statement, const wchar_t* context) { return RunQuery(statement, {}, context); }

    int GetRowCount() const { return m_rowCount; }
    /// The row ID of the last insert on the connection, as seen right after
    /// this object's last statement.
    int64_t LastInsertId() const { return m_lastInsertId; }
    int GetColumnCount() const { return m_columnCount; }
    /// Moves the cursor to the next row; true.
    bool NextRow();
    /// Index of the cursor row's value of column in the result table; -1.
    int FindIndex(const std::wstring& column) const;
    /// The cursor row's value as an integer (0 for NULL or no number); -1 on a miss.
    int GetInt(const std::wstring& column) const;
    /// The cursor row's value; empty on a miss, NULL or empty.
    std::wstring GetString(const std::wstring& column) const;
    /// The cursor row's database time; the current time when the column is missing.
    int64_t GetColumnTime(const std::wstring& column) const;

    /// Starts a transaction and holds the transaction lock until Commit or Rollback.
    bool Begin(const wchar_t* context);
    bool Commit(const wchar_t* context);
    bool Rollback(const wchar_t* context);

    /// Ends an upgrade from version 5 that waited for the media library
    /// (its identifiers); true when there is none left to end.
    bool ResumeUpgrade();

    /// The "Version" value of Config; empty when missing.
    std::wstring getVersion();

    /// The database file's path.
    static std::wstring databasePath();

private:
    bool CreateTables();
    bool AddDefaultData();
    bool CreateIndexes();
    bool UpdateSchedulesFromVersion2();
    bool UpdateSchedulesFromVersion3();
    bool UpdateSchedulesFromVersion4();
    bool UpdateSchedulesFromVersion5();
    bool UpdateSchedulesFromVersion6();
    /// The part of the version 5 upgrade that needs the media library.
    bool FinishVersion5();
    /// Runs an ALTER TABLE; logs the outcome (a failure means the column exists).
    void addColumn(const wchar_t* statement, const wchar_t* context, const wchar_t* success,
                   const wchar_t* failure = L"Schedules table NOT updated, already up to date");
    void clearResult();
    /// Ends the transaction held by this thread, running statement first.
    bool endTransaction(const wchar_t* statement, const wchar_t* context);

    std::vector<std::optional<std::string>> m_result; // column names, then rows
    int m_rowCount{0};
    int m_columnCount{0};
    int m_row{0};
    int64_t m_lastInsertId{0};
};
