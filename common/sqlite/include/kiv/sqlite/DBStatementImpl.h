#pragma once
// One prepared statement on one connection, shared by reference-counted
// DBStatement handles. The connection finalises every live statement when it
// closes, and on its way back to its pool every one but those only its
// statement cache holds; a finalised object stays valid for the handles that
// still point at it, but its statement is gone.

#include <cstdint>
#include <map>
#include <string>

struct sqlite3;
struct sqlite3_stmt;
class DBConnection;
class DBStatement;

class DBStatementImpl {
public:
    /// Prepares sql on the connection and registers with it. A failed
    /// preparation throws SQLException (line 115) and registers nothing.
    DBStatementImpl(DBConnection* connection, const std::wstring& sql);
    /// Finalises (an SQLException is swallowed).
    ~DBStatementImpl();
    DBStatementImpl(const DBStatementImpl&) = delete;
    DBStatementImpl& operator=(const DBStatementImpl&) = delete;

    /// Prepares the text anew (after a schema change), keeping the bindings
    /// of the statement it replaces.
    void prepare();
    /// Finalises the statement and leaves the connection; nothing without a
    /// connection. A failed sqlite3_finalize throws (line 88) after the
    /// object has been detached all the same.
    void finalize();

    /// Adds one reference.
    void retain() { ++m_refCount; }
    /// Drops one reference; the last one destroys the object.
    void release();
    /// The number of handles on the object.
    uint32_t references() const { return m_refCount; }

    /// The owning connection's SQLite handle; null once finalised.
    sqlite3* getDatabaseHandle() const;
    /// The owning connection; null once finalised.
    DBConnection* getConnection() const { return m_connection; }
    /// The SQLite statement; null once finalised.
    sqlite3_stmt* getStatement() const { return m_stmt; }
    /// Index of the result column of that name, or -1.
    int findColumn(const std::wstring& name) const;

private:
    uint32_t m_refCount{0};
    DBConnection* m_connection{nullptr};
    std::wstring m_sql;
    sqlite3_stmt* m_stmt{nullptr};
    std::map<std::wstring, int32_t> m_columnIndex;
};
