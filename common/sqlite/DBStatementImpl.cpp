#include "kiv/sqlite/DBStatementImpl.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/platform/Text.h"

#include <sqlite3.h>

DBStatementImpl::DBStatementImpl(DBConnection* connection, const std::wstring& sql) : m_connection(connection), m_sql(sql)
{
    prepare();
    if (m_connection)
        m_connection->addLiveStatement(this);
}

DBStatementImpl::~DBStatementImpl()
{
    try {
        finalize();
    } catch (const SQLException&) {
    }
}

void DBStatementImpl::prepare()
{
    sqlite3* db = getDatabaseHandle();
    const std::string sql = kiv::platform::wideToUtf8(m_sql);
    sqlite3_stmt* fresh = nullptr;
    int rc = db ? sqlite3_prepare_v2(db, sql.c_str(), -1, &fresh, nullptr) : SQLITE_MISUSE;
    if (rc != SQLITE_OK) {
        sqlite3_finalize(fresh);
        throwSQLError(rc, 115);
    }
    if (m_stmt) {
        rc = sqlite3_transfer_bindings(m_stmt, fresh);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(fresh);
            throwSQLError(rc, 119);
        }
        // The old statement's last step may have failed (that is why we are
        // here); a reset clears that result, so finalize reports only its own.
        sqlite3_reset(m_stmt);
        rc = sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        if (rc != SQLITE_OK) {
            sqlite3_finalize(fresh);
            throwSQLError(rc, 122);
        }
    }
    m_stmt = fresh;
    m_columnIndex.clear();
    const int count = sqlite3_column_count(m_stmt);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(m_stmt, i);
        m_columnIndex[kiv::platform::utf8ToWide(std::string(name ? name : ""))] = i;
    }
}

void DBStatementImpl::finalize()
{
    if (!m_connection)
        return;
    const int rc = m_stmt ? sqlite3_finalize(m_stmt) : SQLITE_OK;
    m_stmt = nullptr;
    // Detached before the error is reported, so no path leaves the object
    // pointing at a connection that no longer lists it.
    DBConnection* connection = m_connection;
    m_connection = nullptr;
    connection->removeLiveStatement(this);
    if (rc != SQLITE_OK)
        throwSQLError(rc, 88);
}

void DBStatementImpl::release()
{
    if (m_refCount > 0)
        --m_refCount;
    if (m_refCount == 0)
        delete this;
}

sqlite3* DBStatementImpl::getDatabaseHandle() const { return m_connection ? m_connection->getHandle() : nullptr; }

int DBStatementImpl::findColumn(const std::wstring& name) const
{
    const auto it = m_columnIndex.find(name);
    return it == m_columnIndex.end() ? -1 : it->second;
}
