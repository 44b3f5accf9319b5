#include "kiv/sqlite/DBConnection.h"

#include "DBPoolState.h"
#include "kiv/sqlite/DBManager.h"
#include "kiv/sqlite/DBResultTable.h"
#include "kiv/sqlite/DBStatementImpl.h"
#include "kiv/sqlite/LiftedStatementText.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/SqliteProcess.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <sqlite3.h>

#include <atomic>
#include <cwchar>
#include <cwctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/// Numbers the transactions of the process, for log lines only.
std::atomic<uint32_t> g_transactionCounter{0};
// See DBConnection::writeGeneration.
std::atomic<uint64_t> g_writeGeneration{0};
// Wakes the waiters of DBConnection::waitForWrite.
std::mutex g_writeWaitLock;
std::condition_variable g_writeMoved;

/// Past this many keys a new transaction starts with an empty cache.
constexpr size_t kMaxCachedKeys = 500000;
constexpr int kBusyStepMs = 500;

int collectRow(void* arg, int count, char** values, char** names)
{
    auto* table = static_cast<DBResultTable*>(arg);
    if (table->getColumnNames().empty() && count > 0) {
        for (int i = 0; i < count; ++i)
            table->appendColumnName(kiv::platform::utf8ToWide(std::string(names[i] ? names[i] : "")));
    }
    table->appendRow();
    for (int i = 0; i < count; ++i)
        table->setCell(static_cast<std::size_t>(i), values[i] ? kiv::platform::utf8ToWide(std::string(values[i])) : std::wstring(L"NULL"));
    return 0;
}

} // namespace

int sqliteBusyHandler(void* arg, int count)
{
    auto* connection = static_cast<DBConnection*>(arg);
    if (!connection)
        return 0;
    if (isDebugLogEnabled())
        logDebug(L"Entered sqlite busy handler - %d", static_cast<int>(connection->getTransactionNumber()));
    const uint64_t now = kiv::platform::monotonicMilliseconds();
    if (count == 0)
        connection->busyStartTick = now;
    // A 64-bit monotonic clock neither wraps nor steps back.
    if (now - connection->busyStartTick > connection->busyLimitMs())
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyStepMs));
    return 1;
}

DBConnection::DBConnection(DBManager* manager)
    : m_busyLimitMs(manager ? manager->waits().busyMs : DBManager::kBusyLimitMs)
{
    if (manager) {
        m_pool = manager->m_state;
        OpenDatabase(manager->getDBPath());
    }
}

DBConnection::~DBConnection()
{
    try {
        CloseDatabase();
    } catch (const SQLException&) {
    }
}

HRESULT DBConnection::OpenDatabase(const std::wstring& path)
{
    if (m_db && !CloseDatabase())
        return E_FAIL; // the open file stays in use; a second handle would leak it
    m_db = nullptr;
    m_handleSetUp = false;
    m_path = path;
    // File names go through the lossless file-name form of the codec.
    const std::string file = kiv::platform::wideToFileName(path);
    // A new library file is owner-only, and so are its journals, which take
    // the file's mode; ":memory:" and the empty name are no file.
    if (!file.empty() && file[0] != ':')
        kiv::platform::createPrivateFileIfMissing(file);
    kiv::platform::prepareSqlite();
    if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
        sqlite3_close(m_db); // a failed open may still have allocated a handle
        m_db = nullptr;
        return E_FAIL;
    }
    // sqlite3_open accepts any file and only the first read finds that it is
    // no database; read the header now, before the busy handler exists, so
    // that a file locked by another process costs no wait here.
    if (sqlite3_exec(m_db, "PRAGMA schema_version;", nullptr, nullptr, nullptr) == SQLITE_NOTADB) {
        CloseDatabase();
        return E_FAIL;
    }
    if (sqlite3_busy_handler(m_db, sqliteBusyHandler, this) != SQLITE_OK)
        return E_FAIL;
    return S_OK;
}

bool DBConnection::CloseDatabase()
{
    if (!m_db)
        return true;
    finalizeStatements();
    if (sqlite3_close(m_db) != SQLITE_OK)
        return false;
    m_db = nullptr;
    m_handleSetUp = false;
    return true;
}

bool DBConnection::finalizeStatements()
{
    while (!m_liveStatements.empty()) {
        DBStatementImpl* statement = m_liveStatements.front();
        try {
            statement->finalize();
        } catch (const SQLException&) {
        }
        // finalize takes the object off the list; make sure of progress.
        if (!m_liveStatements.empty() && m_liveStatements.front() == statement)
            m_liveStatements.pop_front();
    }
    m_statementCache.clear();
    m_statementsByAddress.clear();
    m_keys.clear();
    return true;
}

bool DBConnection::Execute(const std::wstring& sql)
{
    // Free text may delete rows, begin or end the transaction.
    m_keys.clear();
    m_keysVersion = -1;
    if (!m_db)
        return false;
    const std::string text = kiv::platform::wideToUtf8(sql);
    const bool ok = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    noteCommittedWrites();
    return ok;
}

bool DBConnection::Execute(const std::wstring& sql, DBResultTable& table)
{
    m_keys.clear();
    m_keysVersion = -1;
    table.clear();
    if (!m_db)
        return false;
    const std::string text = kiv::platform::wideToUtf8(sql);
    const bool ok = sqlite3_exec(m_db, text.c_str(), collectRow, &table, nullptr) == SQLITE_OK;
    noteCommittedWrites();
    return ok;
}

int DBConnection::CreateTable(const wchar_t* const* table, const wchar_t* const* indexes)
{
    if (!table || !table[0])
        return 0;
    CStdStrW columns;
    for (const wchar_t* const* column = table + 1; *column; ++column) {
        if (column != table + 1)
            columns += L", ";
        columns += *column;
    }
    CStdStrW sql;
    sql.Format(L"CREATE TABLE IF NOT EXISTS %ls (%ls);", table[0], columns.c_str());
    for (const wchar_t* const* index = indexes; index && *index; ++index)
        sql.AppendFormat(L"CREATE INDEX IF NOT EXISTS %ls;", *index);
    Execute(sql);
    return 0;
}

namespace {

bool startsWithDelete(const std::wstring& sql)
{
    size_t i = 0;
    while (i < sql.size() && std::iswspace(sql[i]))
        ++i;
    return equalsNoCase(std::wstring_view(sql).substr(i, 6), L"DELETE");
}

} // namespace

DBKeyCache* DBConnection::keyCache()
{
    if (!m_inTransaction)
        return nullptr;
    // SQLite may have ended the transaction on its own after an error.
    if (!m_db || sqlite3_get_autocommit(m_db) != 0) {
        m_keys.clear();
        m_keysVersion = -1;
        return nullptr;
    }
    return &m_keys;
}

void DBConnection::releaseMemory()
{
    m_keys.release();
    m_keysVersion = -1;
    if (m_db)
        sqlite3_db_release_memory(m_db);
}

void DBConnection::releasePoolMemory()
{
    releaseMemory();
    if (m_pool)
        m_pool->releaseFreeMemory();
}

int DBConnection::Changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

DBStatement& DBConnection::GetStatement(const std::wstring& sql)
{
    // A deletion may take rows whose keys are cached; outside a transaction
    // nothing is known of what the statement changes next to them.
    if (!m_inTransaction || startsWithDelete(sql))
        m_keys.clear();
    auto it = m_statementCache.find(sql);
    if (it != m_statementCache.end()) {
        const DBStatementImpl* impl = it->second.getImpl();
        if (impl && impl->getConnection())
            return it->second;
        // A failed step finalised the cached statement.
        m_statementCache.erase(it);
        m_statementsByAddress.clear();
    }
    DBStatement statement(new DBStatementImpl(this, sql));
    return m_statementCache.emplace(sql, std::move(statement)).first->second;
}

DBStatement& DBConnection::GetStatement(const wchar_t* sql)
{
    const auto known = m_statementsByAddress.find(sql);
    // The address alone proves nothing: a text the caller built may have
    // been freed and another one made at the same place since.
    if (known != m_statementsByAddress.end() && std::wcscmp(known->second.entry->first.c_str(), sql) == 0) {
        const DBStatementImpl* impl = known->second.entry->second.getImpl();
        if (impl && impl->getConnection()) {
            if (!m_inTransaction || known->second.deletes)
                m_keys.clear();
            return known->second.entry->second;
        }
    }
    const std::wstring text(sql);
    DBStatement& statement = GetStatement(text);
    const auto entry = m_statementCache.find(text);
    m_statementsByAddress[sql] = KnownText{&*entry, startsWithDelete(text)};
    return statement;
}

DBStatement DBConnection::GetLiftedStatement(const std::wstring& sql)
{
    const LiftedStatementText lifted(sql);
    // Looked up here rather than by GetStatement: a read leaves the
    // transaction's cached keys as an uncached statement would.
    DBStatement statement;
    const auto it = m_statementCache.find(lifted.text());
    if (it != m_statementCache.end() && it->second.getImpl() && it->second.getImpl()->getConnection())
        statement = it->second;
    if (!statement.isNull() && sqlite3_stmt_busy(statement.getImpl()->getStatement()))
        statement = DBStatement(new DBStatementImpl(this, lifted.text()));
    if (statement.isNull()) {
        if (it != m_statementCache.end()) {
            // A failed step finalised the cached statement.
            m_statementCache.erase(it);
            m_statementsByAddress.clear();
        }
        statement = DBStatement(new DBStatementImpl(this, lifted.text()));
        // A text is kept from its second use on: one used once (a list of
        // ids of its own length) takes no room, and the cache keeps to its
        // bound while the connection is held too.
        if (m_liftedSeenOnce.size() > kSeenOnceLimit)
            m_liftedSeenOnce.clear();
        if (!m_liftedSeenOnce.insert(lifted.text()).second && m_statementCache.size() < m_keptStatementLimit) {
            m_liftedSeenOnce.erase(lifted.text());
            m_statementCache.emplace(lifted.text(), statement);
        }
    }
    for (std::size_t i = 0; i < lifted.values().size(); ++i) {
        const LiftedStatementText::Value& value = lifted.values()[i];
        if (value.integer)
            statement.BindInt64(static_cast<int>(i + 1), value.number);
        else
            statement.BindUtf8(static_cast<int>(i + 1), value.text);
    }
    return statement;
}

bool DBConnection::BeginTransaction(bool lowPriority)
{
    if (m_pool && m_pool->isShuttingDown())
        throw SQLException(L"DBManager is shutting down");
    // Checked before the gate: this connection may be the gate's holder.
    if (m_inTransaction || m_holdsGate) {
        logWarn(L" ##### BEGIN failed  (other begin)-- %d", static_cast<int>(m_transactionNumber));
        return false;
    }
    if (m_pool) {
        m_pool->enterGate(lowPriority);
        m_lowPriority = lowPriority;
        m_holdsGate = true;
    }
    return beginAfterGate();
}

bool DBConnection::BeginTransactionTimed(unsigned timeoutMs, bool lowPriority)
{
    if (m_pool && m_pool->isShuttingDown())
        throw SQLException(L"DBManager is shutting down");
    if (m_inTransaction || m_holdsGate) {
        logWarn(L" ##### BEGIN failed  (other begin)-- %d", static_cast<int>(m_transactionNumber));
        return false;
    }
    if (m_pool) {
        m_pool->enterGateTimed(timeoutMs, lowPriority);
        m_lowPriority = lowPriority;
        m_holdsGate = true;
    }
    return beginAfterGate();
}

bool DBConnection::beginAfterGate()
{
    m_transactionNumber = g_transactionCounter.fetch_add(1);
    bool ok = false;
    try {
        ok = control("BEGIN;");
        if (!ok)
            logWarn(L" ##### BEGIN failed  -- %d", static_cast<int>(m_transactionNumber));
    } catch (const SQLException&) {
        logWarn(L" ##### BEGIN failed  (sql)-- %d", static_cast<int>(m_transactionNumber));
    }
    if (ok) {
        m_inTransaction = true;
        // The keys of earlier transactions still hold when no other
        // connection has committed since (own commits leave the version).
        // Reading it starts the read transaction that keeps it so.
        const int64_t version = dataVersion();
        if (version < 0 || version != m_keysVersion || m_keys.size() > kMaxCachedKeys)
            m_keys.clear();
        m_keysVersion = version;
    } else {
        ReleaseTransactionLock(); // nobody would leave it later
    }
    return ok;
}

bool DBConnection::control(const char* sql)
{
    const bool ok = m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    noteCommittedWrites();
    return ok;
}

uint64_t DBConnection::writeGeneration() { return g_writeGeneration.load(); }

uint64_t DBConnection::waitForWrite(uint64_t seen, const std::atomic<bool>& stop)
{
    std::unique_lock<std::mutex> lock(g_writeWaitLock);
    g_writeMoved.wait(lock, [&] { return g_writeGeneration.load() != seen || stop.load(); });
    return g_writeGeneration.load();
}

void DBConnection::wakeWriteWaiters()
{
    // Taken once, so that a waiter between its test and its wait is not missed.
    { std::lock_guard<std::mutex> lock(g_writeWaitLock); }
    g_writeMoved.notify_all();
}

void DBConnection::noteCommittedWrites()
{
    // Inside a transaction nothing is committed yet; its COMMIT looks again.
    // Rows of a rolled-back change count too: a needless move, never a missed one.
    if (!m_db || sqlite3_get_autocommit(m_db) == 0)
        return;
    const int64_t changes = static_cast<int64_t>(sqlite3_total_changes64(m_db));
    if (changes == m_committedChanges)
        return;
    m_committedChanges = changes;
    g_writeGeneration.fetch_add(1);
    wakeWriteWaiters();
}

int64_t DBConnection::dataVersion()
{
    sqlite3_stmt* statement = nullptr;
    int64_t version = -1;
    if (m_db && sqlite3_prepare_v2(m_db, "PRAGMA data_version;", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return version;
}

bool DBConnection::CommitTransaction()
{
    if (!m_inTransaction) {
        logWarn(L" ##### COMMIT FAILED (no begin)-- %d", static_cast<int>(m_transactionNumber));
        return false;
    }
    bool ok = false;
    try {
        ok = control("COMMIT;");
        if (!ok)
            logWarn(L" ##### COMMIT FAILED -- %d", static_cast<int>(m_transactionNumber));
    } catch (const SQLException&) {
        logWarn(L" ##### COMMIT FAILED (sql)-- %d", static_cast<int>(m_transactionNumber));
    }
    if (!ok) {
        noteStoreFault(m_db ? sqlite3_extended_errcode(m_db) : SQLITE_CANTOPEN, true);
        // The transaction is still open in SQLite: end it here, so that the
        // gate is left once and nothing of it stays half-done.
        runRollback();
        ReleaseTransactionLock();
        return false;
    }
    m_inTransaction = false;
    // The gate is left even when the callback throws.
    struct LeaveGate {
        DBConnection* self;
        ~LeaveGate() { self->ReleaseTransactionLock(); }
    } leave{this};
    if (m_commitCallback)
        m_commitCallback(m_commitCallbackArg);
    return true;
}

bool DBConnection::RollbackTransaction()
{
    if (isDebugLogEnabled())
        logDebug(L" ##### ROLLBACK  -- %d", static_cast<int>(m_transactionNumber));
    if (!m_inTransaction)
        return false;
    const bool ok = runRollback();
    ReleaseTransactionLock();
    return ok;
}

bool DBConnection::runRollback()
{
    bool ok = false;
    try {
        ok = control("ROLLBACK;");
        m_keys.clear();
        m_keysVersion = -1;
    } catch (const SQLException&) {
    }
    // SQLite may have ended the transaction itself (after some errors); what
    // counts is whether one is still open.
    m_inTransaction = !ok && m_db && sqlite3_get_autocommit(m_db) == 0;
    if (m_inTransaction) {
        // Still open: the pool must not hand this connection out again.
        m_broken = true;
    }
    return ok;
}

void DBConnection::AcquireTransactionLock()
{
    if (m_holdsGate)
        return; // waiting would be waiting for ourselves
    m_lowPriority = false;
    if (m_pool) {
        m_pool->acquireGateLock();
        m_holdsGate = true;
    }
}

void DBConnection::ReleaseTransactionLock()
{
    if (!m_holdsGate)
        return;
    m_holdsGate = false;
    if (m_pool)
        m_pool->leaveGate(m_lowPriority);
}

bool DBConnection::isTransactionContended() { return m_pool ? m_pool->isContended(m_lowPriority) : false; }

void DBConnection::setContentionWake(std::function<void()> wake)
{
    if (m_pool)
        m_pool->setContentionWake(std::move(wake));
}

bool DBConnection::Analyze()
{
    try {
        return Execute(L"ANALYZE;");
    } catch (const SQLException&) {
        return false;
    }
}

bool DBConnection::Vacuum()
{
    try {
        return Execute(L"VACUUM;");
    } catch (const SQLException&) {
        return false;
    }
}

void DBConnection::ReleaseToPool()
{
    if (m_inTransaction)
        RollbackTransaction();
    // A lock taken with AcquireTransactionLock and never left would block
    // the file for good.
    ReleaseTransactionLock();
    m_lowPriority = false;
    keepStatementsForNextHolder();
    if (!m_pool)
        return;
    // Local copy: the pool may delete this connection, dropping its reference.
    const std::shared_ptr<DBPoolState> pool = m_pool;
    if (pool->giveBack(this))
        delete this;
}

int64_t DBConnection::LastInsertRowId() const { return m_db ? static_cast<int64_t>(sqlite3_last_insert_rowid(m_db)) : 0; }

void DBConnection::setCommitCallback(std::function<void(int)> callback, int arg)
{
    m_commitCallback = std::move(callback);
    m_commitCallbackArg = arg;
}

void DBConnection::keepStatementsForNextHolder()
{
    // A text built with values in it would make the cache grow with every
    // holder; past the bound the next holder starts afresh.
    if (m_statementCache.size() > m_keptStatementLimit) {
        finalizeStatements();
        return;
    }
    // A statement some caller still holds a handle on is ended, so that a
    // handle kept past its holder can never run on the next holder's
    // connection. Only the cache's own statements stay.
    std::unordered_set<const DBStatementImpl*> cachedOnly;
    for (const auto& entry : m_statementCache)
        if (const DBStatementImpl* impl = entry.second.getImpl(); impl && impl->references() == 1)
            cachedOnly.insert(impl);
    std::vector<DBStatementImpl*> ended;
    for (DBStatementImpl* statement : m_liveStatements)
        if (cachedOnly.count(statement) == 0)
            ended.push_back(statement);
    for (DBStatementImpl* statement : ended) {
        try {
            statement->finalize();
        } catch (const SQLException&) {
        }
        forgetStatement(statement);
    }
    // A statement left on a row keeps its read of the file open, which would
    // hold back every writer until the next holder ran it again; its bound
    // texts are dropped too.
    for (DBStatementImpl* statement : m_liveStatements) {
        if (sqlite3_stmt* stmt = statement->getStatement()) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    }
    m_keys.clear();
}

void DBConnection::addLiveStatement(DBStatementImpl* statement) { m_liveStatements.push_back(statement); }

void DBConnection::removeLiveStatement(DBStatementImpl* statement) { m_liveStatements.remove(statement); }

void DBConnection::forgetStatement(DBStatementImpl* statement)
{
    for (auto it = m_statementCache.begin(); it != m_statementCache.end();) {
        if (it->second.getImpl() == statement) {
            it = m_statementCache.erase(it);
            m_statementsByAddress.clear();
        } else {
            ++it;
        }
    }
}
