#include "kiv/store/CTextTable.h"

#include "kiv/store/MediaTextHelpers.h"
#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBKeyCache.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/OleAuto.h"

#include <deque>
#include <mutex>
#include <utility>

namespace {

std::wstring trimmed(const std::wstring& text)
{
    CStdStr<wchar_t> t(text);
    t.TrimLeft();
    t.TrimRight();
    return std::move(t);
}

struct TableQueries {
    std::wstring find;
    std::wstring insert;
};

/// The look-up and insert texts of a table, built once per thread and table
/// (a batch runs them for every row).
const TableQueries& queriesOf(const std::wstring& table)
{
    thread_local std::deque<std::pair<std::wstring, TableQueries>> known;
    for (const auto& [name, queries] : known)
        if (name == table)
            return queries;
    return known
        .emplace_back(table, TableQueries{L"SELECT `" + table + L"ID` FROM `" + table + L"` WHERE `Text`=? ",
                                          L"INSERT OR IGNORE INTO `" + table + L"`(`Text`) VALUES (?)"})
        .second;
}

/// The one text of each table name (a handful, kept for the process).
const std::wstring* sharedName(const wchar_t* name)
{
    static std::mutex lock;
    static std::deque<std::wstring> names;
    std::lock_guard<std::mutex> hold(lock);
    for (const std::wstring& known : names)
        if (known == name)
            return &known;
    return &names.emplace_back(name);
}

std::wstring decimal(int64_t value)
{
    CStdStr<wchar_t> t;
    t.Format(L"%lld", static_cast<long long>(value));
    return std::move(t);
}

} // namespace

CTextTable::CTextTable(AutoReleaseConnection* holder, const std::wstring& text, const wchar_t* tableName)
    : m_text(trimmed(text)), m_holder(holder), m_tableName(sharedName(tableName))
{
}

CTextTable::CTextTable(AutoReleaseConnection* holder, int64_t id, const std::wstring& text,
                       const wchar_t* tableName)
    : m_text(trimmed(text)), m_id(id), m_holder(holder), m_tableName(sharedName(tableName))
{
}

CTextTable::CTextTable(int64_t id, AutoReleaseConnection* holder, const wchar_t* tableName)
    : m_id(id), m_holder(holder), m_tableName(sharedName(tableName))
{
}

CTextTable::CTextTable(AutoReleaseConnection* holder, int64_t value, const wchar_t* tableName)
    : m_text(decimal(value)), m_holder(holder), m_tableName(sharedName(tableName))
{
}

CTextTable::CTextTable(AutoReleaseConnection* holder, int32_t value, const wchar_t* tableName)
    : m_text(decimal(value)), m_holder(holder), m_tableName(sharedName(tableName))
{
}

CTextTable::CTextTable(AutoReleaseConnection* holder, TextTableTime time, const wchar_t* tableName)
    : m_text(formatLocalDateTime(time.seconds)), m_holder(holder), m_tableName(sharedName(tableName))
{
}

CTextTable::CTextTable(const wchar_t* tableName) : m_tableName(sharedName(tableName)) {}

CTextTable::~CTextTable() = default;

bool CTextTable::canRun() const { return m_holder && m_holder->connection; }

int64_t CTextTable::getID()
{
    if (m_id > 0 || !canRun())
        return m_id;
    DBKeyCache* keys = m_holder->connection->keyCache();
    if (keys) {
        // The empty text found absent stays so until a store of it in this
        // transaction, which records its key: media that lack a value ask
        // for it several times each, a look-up each time otherwise.
        if (const int64_t known = keys->text(*m_tableName, m_text); known > 0 || known == DBKeyCache::kAbsent)
            return m_id = known > 0 ? known : -1;
    }
    return lookUp();
}

int64_t CTextTable::lookUp()
{
    DBKeyCache* keys = m_holder->connection->keyCache();
    try {
        DBStatement statement = m_holder->connection->GetStatement(queriesOf(*m_tableName).find.c_str());
        statement.BindText(1, m_text);
        m_id = statement.Step() ? statement.ColumnInt64(0) : -1;
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"*** CTextTable::getID : statement threw exception : %ls", e.getMessage().c_str());
        return -1;
    }
    if (keys) {
        // Only the empty text's absence is kept: some tables compare texts
        // without letter case, and the store of one variant would leave the
        // recorded absence of another wrong. The empty text has no variant.
        if (m_id > 0)
            keys->putText(*m_tableName, m_text, m_id);
        else if (m_text.empty())
            keys->putAbsentText(*m_tableName, m_text);
    }
    return m_id;
}

int32_t CTextTable::addToDB()
{
    return storeRow() < 0 ? E_FAIL : 0;
}

int32_t CTextTable::storeRow()
{
    // A batch's keys know every row the transaction has met: a text they do
    // not know is most likely new, and a look-up first would be wasted.
    const bool unknownInBatch = m_id <= 0 && canRun() && [this] {
        DBKeyCache* keys = m_holder->connection->keyCache();
        return keys && keys->text(*m_tableName, m_text) <= 0;
    }();
    if (!unknownInBatch && getID() > 0)
        return 0;
    const int32_t result = insertMissing();
    if (result != 0)
        return E_FAIL;
    return m_inserted ? 1 : 0;
}

int32_t CTextTable::insertMissing()
{
    m_inserted = false;
    if (!canRun()) {
        m_id = -1;
        return E_FAIL;
    }
    DBConnection* connection = m_holder->connection;
    try {
        // An insert that would replace a row with the same text would give it
        // a new key and break every reference to it: keep the row, then look
        // its key up (the last insert id means nothing after an ignored insert).
        DBStatement statement =
            connection->GetStatement(queriesOf(*m_tableName).insert.c_str());
        statement.BindText(1, m_text);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"*** CTextTable::addToDB : statement threw exception : %ls", e.getMessage().c_str());
        m_id = -1;
        return E_FAIL;
    }
    // A row that was inserted is the last insert; an ignored one is looked up.
    m_inserted = connection->Changes() == 1;
    if (m_inserted) {
        m_id = connection->LastInsertRowId();
        if (DBKeyCache* keys = connection->keyCache())
            keys->putText(*m_tableName, m_text, m_id);
        return 0;
    }
    // Asked of the table itself: the row the insert kept is there, whatever
    // the transaction's keys last said of its text.
    m_id = 0;
    if (lookUp() > 0)
        return 0;
    m_id = -1;
    return E_FAIL;
}

const std::wstring& CTextTable::getText()
{
    if (!m_text.empty())
        return m_text;
    if (getID() <= 0 || !canRun())
        return m_text;
    try {
        CStdStr<wchar_t> sql;
        sql.Format(L"SELECT Text FROM %ls WHERE %lsID=?", m_tableName->c_str(), m_tableName->c_str());
        DBStatement statement = m_holder->connection->GetStatement(sql);
        statement.BindInt64(1, m_id);
        if (statement.Step())
            m_text = statement.ColumnText(0);
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CTextTable::getText : statement threw exception %ls", e.getMessage().c_str());
    }
    return m_text;
}

int32_t CTextTable::removeFromDB()
{
    if (m_id == 0)
        return 0;
    if (isLinked())
        return 0;
    if (!canRun())
        return E_FAIL;
    try {
        CStdStr<wchar_t> sql;
        sql.Format(L"DELETE FROM `%ls` WHERE %lsID = ?", m_tableName->c_str(), m_tableName->c_str());
        DBStatement statement = m_holder->connection->GetStatement(sql);
        statement.BindInt64(1, m_id);
        statement.Step();
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"CTextTable::removeFromDB : statement threw exception : %ls", e.getMessage().c_str());
        return E_FAIL;
    }
    return 0;
}

bool CTextTable::hasRows(const std::wstring& sql, int parameters, const wchar_t* what)
{
    if (getID() <= 0 || !canRun())
        return false;
    try {
        DBStatement statement = m_holder->connection->GetStatement(sql);
        for (int i = 1; i <= parameters; ++i)
            statement.BindInt64(i, m_id);
        const bool found = statement.Step();
        statement.Reset();
        return found;
    } catch (const SQLException& e) {
        logError(L"%ls : statement threw exception : %ls", what, e.getMessage().c_str());
        // Unknown is not unused: deleting a row that is still referred to
        // would break its users.
        return true;
    }
}
