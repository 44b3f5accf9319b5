/*
 * Wraps a prepared SQLite statement in a handle that shares a reference-counted DBStatementImpl. A
 * caller binds values, calls Step until it returns false, reads the columns after each true, and
 * calls Reset before binding again, because SQLite refuses to bind a statement in mid-run.
 * Parameter indexes start at 1, column indexes at 0. Failures of binding, stepping and resetting
 * are thrown, whereas the column readers fall back to 0, empty or null.
 */
#include "kiv/sqlite/DBStatement.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatementImpl.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/platform/Text.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

namespace {

// Lets an empty handle pass null to SQLite, whose bind calls answer it with SQLITE_MISUSE, so the
// Bind methods throw.
sqlite3_stmt* statementOf(const DBStatementImpl* impl) { return impl ? impl->getStatement() : nullptr; }

} // namespace

DBStatement::DBStatement(DBStatementImpl* impl) : m_impl(impl)
{
    if (m_impl)
        m_impl->retain();
}

DBStatement::DBStatement(const DBStatement& other) : DBStatement(other.m_impl) {}

DBStatement::DBStatement(DBStatement&& other) noexcept : m_impl(other.m_impl) { other.m_impl = nullptr; }

DBStatement& DBStatement::operator=(const DBStatement& other)
{
    DBStatementImpl* impl = other.m_impl;
    if (impl)
        impl->retain(); // first, so that assigning a handle to itself keeps the object
    release();
    m_impl = impl;
    return *this;
}

DBStatement& DBStatement::operator=(DBStatement&& other) noexcept
{
    if (this != &other) {
        release();
        m_impl = other.m_impl;
        other.m_impl = nullptr;
    }
    return *this;
}

DBStatement::~DBStatement() { release(); }

void DBStatement::release()
{
    DBStatementImpl* impl = m_impl;
    // Cleared first, so a second release, such as the destructor's after a move, does nothing.
    m_impl = nullptr;
    if (impl)
        impl->release();
}

void DBStatement::BindInt(int index, int32_t value)
{
    const int rc = sqlite3_bind_int(statementOf(m_impl), index, value);
    if (rc != SQLITE_OK)
        throwSQLError(rc, 93);
}

void DBStatement::BindInt64(int index, int64_t value)
{
    const int rc = sqlite3_bind_int64(statementOf(m_impl), index, static_cast<sqlite3_int64>(value));
    if (rc != SQLITE_OK)
        throwSQLError(rc, 99);
}

void DBStatement::BindText(int index, const std::wstring& text)
{
    // SQLite copies the text: its UTF-8 form is made in one buffer of the
    // thread that grows to the longest text, not in a fresh one per bind.
    thread_local std::string utf8;
    // Four bytes hold the longest UTF-8 form of one unit, so 3 units reserve 12.
    if (utf8.size() < text.size() * 4)
        utf8.resize(text.size() * 4);
    std::size_t written = 0;
    for (const wchar_t c : text) {
        const int n = kiv::platform::utf8EncodeUnit(c, &utf8[written], utf8.size() - written);
        if (n < 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    // The length is passed because the buffer may still hold the tail of a longer text. data() is
    // never null, so an empty text is bound as an empty string and not as NULL.
    const int rc = sqlite3_bind_text(statementOf(m_impl), index, utf8.data(), static_cast<int>(written), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throwSQLError(rc, 111);
}

void DBStatement::BindUtf8(int index, const std::string& text)
{
    const int rc = sqlite3_bind_text(statementOf(m_impl), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throwSQLError(rc, 111);
}

void DBStatement::BindBlob(int index, const void* data, int32_t size)
{
    // SQLite takes a null pointer as SQL NULL; an empty picture stays a blob.
    static const unsigned char empty = 0;
    const void* bytes = data && size > 0 ? data : &empty;
    const int rc = sqlite3_bind_blob(statementOf(m_impl), index, bytes, data && size > 0 ? size : 0, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throwSQLError(rc, 117);
}

bool DBStatement::Step()
{
    if (!m_impl)
        throwSQLError(SQLITE_MISUSE, 212);
    // SQLite ends a transaction by itself after some errors (a full disk):
    // a statement run then would commit on its own, a part of a change
    // beside the rest rolled back. Nothing runs until the owner rolls back.
    if (const DBConnection* connection = m_impl->getConnection();
        connection && connection->isInTransaction() && sqlite3_get_autocommit(m_impl->getDatabaseHandle()) != 0)
        throwSQLError(SQLITE_ABORT, 213);
    for (int attempt = 1;; ++attempt) {
        const int rc = sqlite3_step(m_impl->getStatement());
        switch (rc) {
        case SQLITE_ROW:
            return true;
        case SQLITE_OK:
        case SQLITE_DONE:
            // A write outside a transaction is committed by now.
            if (DBConnection* connection = m_impl->getConnection())
                connection->noteCommittedWrites();
            return false;
        case SQLITE_SCHEMA:
            // The schema changed after the statement was prepared. prepare() compiles the SQL
            // again and carries the bindings over; the third such result in one call counts as a
            // failure.
            if (attempt >= 3)
                failStep(rc, 212, false);
            m_impl->prepare();
            break;
        case SQLITE_ERROR:
            // Marks the connection broken, so the pool has it deleted on its return instead of
            // lending it out again. failStep ends in a throw, so control does not run on into the
            // default case.
            failStep(rc, 202, true);
        default:
            failStep(rc, 212, false);
        }
    }
}

void DBStatement::failStep(int code, int line, bool markBroken)
{
    // Everything needed after the handle is nulled lives in locals: when this
    // handle is the connection's cached one, dropping the cache entry ends it.
    DBStatementImpl* impl = m_impl;
    // This extra reference keeps impl alive through release() and forgetStatement().
    DBStatement keep(*this);
    sqlite3* db = impl->getDatabaseHandle();
    // Copied now, since the reset and finalize below can change the connection's error text.
    const std::string message = db ? sqlite3_errmsg(db) : "";
    // Fetched before finalize(), which clears the impl's connection.
    DBConnection* connection = impl->getConnection();
    if (markBroken && connection)
        connection->markBroken();
    sqlite3_reset(impl->getStatement());
    try {
        // finalize() detaches the impl before it throws, so its error can be dropped in favour of
        // the step's.
        impl->finalize();
    } catch (const SQLException&) {
    }
    release();
    if (connection)
        connection->forgetStatement(impl);
    keep.release();
    throwSQLErrorWithMessage(code, message.c_str(), line);
}

void DBStatement::Reset()
{
    if (!m_impl)
        return;
    // Reports the last step's error again if that step failed; the bindings are kept for the next
    // run.
    const int rc = sqlite3_reset(m_impl->getStatement());
    if (rc != SQLITE_OK)
        throwSQLError(rc, 230);
}

int32_t DBStatement::ColumnInt(int column) const { return sqlite3_column_int(statementOf(m_impl), column); }

int64_t DBStatement::ColumnInt64(int column) const
{
    return static_cast<int64_t>(sqlite3_column_int64(statementOf(m_impl), column));
}

std::wstring DBStatement::ColumnText(int column) const
{
    sqlite3_stmt* stmt = statementOf(m_impl);
    if (!stmt)
        return std::wstring();
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (!text)
        return std::wstring();
    const int bytes = sqlite3_column_bytes(stmt, column);
    return kiv::platform::utf8ToWide(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

void DBStatement::ColumnTextInto(int column, std::wstring& out) const
{
    const std::string_view text = ColumnUtf8(column);
    // UTF-8 never decodes to more wide units than it has bytes, so this size is enough. The second
    // resize cuts it to the units written, such as 1 for a two-byte letter.
    out.resize(text.size());
    if (!text.empty())
        out.resize(kiv::platform::utf8DecodeLoop(text.data(), text.size(), &out[0], out.size()));
}

// The view points into SQLite's memory and ends with the next Step, Reset or finalize of the
// statement, or with a read that converts the column.
std::string_view DBStatement::ColumnUtf8(int column) const
{
    sqlite3_stmt* stmt = statementOf(m_impl);
    if (!stmt)
        return {};
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (!text)
        return {};
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

// The copy comes from malloc and the caller must free it. Null with size 0 stands for SQL NULL, an
// empty blob and a failed allocation alike.
unsigned char* DBStatement::ColumnBlob(int column, int32_t& size) const
{
    size = 0;
    sqlite3_stmt* stmt = statementOf(m_impl);
    if (!stmt)
        return nullptr;
    const void* data = sqlite3_column_blob(stmt, column);
    const int bytes = sqlite3_column_bytes(stmt, column);
    if (!data || bytes <= 0)
        return nullptr;
    auto* copy = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(bytes)));
    if (!copy)
        return nullptr;
    std::memcpy(copy, data, static_cast<std::size_t>(bytes));
    size = bytes;
    return copy;
}

int32_t DBStatement::ColumnIntByName(const std::wstring& name) const
{
    // Uses the index that prepare() rebuilds, where the last of several equal names wins. A name
    // that is not found reads as 0, just like SQL NULL.
    const int column = m_impl ? m_impl->findColumn(name) : -1;
    return column < 0 ? 0 : ColumnInt(column);
}

int64_t DBStatement::ColumnInt64ByName(const std::wstring& name) const
{
    const int column = m_impl ? m_impl->findColumn(name) : -1;
    return column < 0 ? 0 : ColumnInt64(column);
}

std::wstring DBStatement::ColumnTextByName(const std::wstring& name) const
{
    const int column = m_impl ? m_impl->findColumn(name) : -1;
    return column < 0 ? std::wstring() : ColumnText(column);
}
