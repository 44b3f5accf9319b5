#pragma once
// One open SQLite handle with its statement cache and its transaction
// operations. A connection is used by one thread at a time (its holder).
//
// Transactions pass a gate shared by every connection of the pool, so that
// one transaction per file is open at a time; ordinary (normal-priority)
// transactions go first, the indexer's long low-priority batches give way
// and poll isTransactionContended to commit early. A connection enters the
// gate at most once and leaves it exactly once per entry, whatever fails.

#include "kiv/sqlite/DBKeyCache.h"
#include "kiv/sqlite/DBStatement.h"

#include "kiv/platform/OleAuto.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

struct sqlite3;
class DBManager;
class DBPoolState;
class DBResultTable;
class DBStatementImpl;

/// The busy handler: SQLite calls it while another connection holds the file
/// locked. Retries every 500 ms and gives up (SQLITE_BUSY) after the
/// connection's busy limit.
int sqliteBusyHandler(void* connection, int count);

class DBConnection {
public:
    /// A connection of manager's pool, opened on its file at once (a failed
    /// open leaves the handle null; every later operation then fails), with
    /// the pool's busy limit. Null gives a free-standing connection without
    /// pool or gate, with DBManager::kBusyLimitMs.
    explicit DBConnection(DBManager* manager = nullptr);
    /// Closes the file (an SQLException is swallowed).
    virtual ~DBConnection();
    DBConnection(const DBConnection&) = delete;
    DBConnection& operator=(const DBConnection&) = delete;

    /// Opens path: S_OK, or E_FAIL when it cannot be opened or is not a database.
    HRESULT OpenDatabase(const std::wstring& path);
    /// Finalises every statement and closes; false when SQLite refuses.
    bool CloseDatabase();

    /// Runs one or more statements; true on success.
    bool Execute(const std::wstring& sql);
    /// Runs the text collecting its rows into table (SQL NULL as "NULL").
    bool Execute(const std::wstring& sql, DBResultTable& table);
    /// "CREATE TABLE IF NOT EXISTS name (columns);" plus one "CREATE INDEX IF
    /// NOT EXISTS" per index text. table: name, then column texts, then null;
    /// indexes: index texts, then null (null for none). Always 0.
    int CreateTable(const wchar_t* const* table, const wchar_t* const* indexes);
    /// The cached statement of this exact text, prepared on a miss (throws
    /// SQLException on a preparation error; nothing is cached then). Copy the
    /// handle; the cached one stays in the cache.
    DBStatement& GetStatement(const std::wstring& sql);
    /// The same for a text the caller keeps (its constants): found again by
    /// its address, then checked by its text, so a batch that runs it for
    /// every row neither copies nor compares the whole cache's texts.
    DBStatement& GetStatement(const wchar_t* sql);
    /// A statement for a text that carries its values as string literals:
    /// the text with parameters in their place (LiftedStatementText) is kept
    /// in the cache and the values are bound, so that the same text with
    /// other values is not prepared again. A cached statement still running
    /// (a caller reads its rows) is left alone: a fresh one is prepared
    /// outside the cache. A text is cached from its second use on, and only
    /// while the cache holds fewer than the kept-statement limit. Throws
    /// SQLException as GetStatement.
    DBStatement GetLiftedStatement(const std::wstring& sql);
    /// Finalises every live statement and empties the cache. Always true.
    bool finalizeStatements();

    /// Enters the gate (low priority waits while a normal-priority user holds
    /// or waits) and runs "BEGIN;". False when the connection is already in a
    /// transaction or BEGIN fails. Throws SQLException "DBManager is shutting
    /// down" while the pool shuts down.
    bool BeginTransaction(bool lowPriority = false);
    /// As BeginTransaction, waiting at most timeoutMs for a gate that is
    /// taken on entry; past the deadline throws VekAccessDeniedException (403)
    /// with the wait withdrawn.
    bool BeginTransactionTimed(unsigned timeoutMs, bool lowPriority);
    /// "COMMIT;", then the commit callback, then leaves the gate. A failed
    /// COMMIT rolls back, ends the transaction and leaves the gate; false.
    bool CommitTransaction();
    /// "ROLLBACK;" and leaves the gate; false without a transaction.
    bool RollbackTransaction();
    /// Takes the gate without BEGIN (around VACUUM and ANALYZE); never throws.
    void AcquireTransactionLock();
    /// Leaves the gate when this connection holds it.
    void ReleaseTransactionLock();
    /// True when the pool shuts down, or when this low-priority holder should
    /// give way to a normal-priority user.
    bool isTransactionContended();
    /// Called whenever isTransactionContended may have turned true (a
    /// normal-priority user waits for a taken gate, or the pool shuts down),
    /// so that a low-priority holder can sleep until then instead of looking
    /// at intervals. One per pool; it runs under the gate's mutex and must
    /// neither take the gate nor block. Empty removes it.
    void setContentionWake(std::function<void()> wake);

    /// "ANALYZE;" / "VACUUM;".
    bool Analyze();
    bool Vacuum();

    /// Rolls back an open transaction and gives the connection back to its
    /// pool (which may delete it). The cached statements that no caller
    /// holds stay prepared for the next holder, reset and unbound; every
    /// other statement is finalised, and all of them when the cache holds
    /// more than the kept-statement limit.
    void ReleaseToPool();
    /// How many cached statements a connection keeps for its next holder.
    static constexpr std::size_t kKeptStatementLimit = 256;
    /// Another limit than kKeptStatementLimit (tests).
    void setKeptStatementLimit(std::size_t limit) { m_keptStatementLimit = limit; }

    /// Row id of the last insert on this connection.
    int64_t LastInsertRowId() const;
    /// Rows the last finished insert, update or delete changed.
    int Changes() const;
    /// The keys looked up in the open transaction; null outside one. They
    /// stay for the next transaction when no other connection has committed
    /// in between; any DELETE, any free text, any statement outside a
    /// transaction and every rollback through this connection empty it.
    DBKeyCache* keyCache();
    /// Gives back the memory the connection keeps between uses: the file's
    /// pages that SQLite caches and no statement holds, and the storage of
    /// the cached keys (which are forgotten). Statements stay prepared. By
    /// the connection's holder, inside a transaction or not.
    void releaseMemory();
    /// releaseMemory here and on every free connection of the pool (one
    /// that no thread holds), which keep their caches until used again.
    void releasePoolMemory();
    /// Called with arg after every successful COMMIT.
    void setCommitCallback(std::function<void(int)> callback, int arg);
    /// Counts the writes that have reached the file, over every connection
    /// of the process: it moves on after each commit (an ended transaction or
    /// a write outside one) that changed rows. A value read before a read
    /// and still the same later means nothing was written since.
    static uint64_t writeGeneration();
    /// Waits until the write generation is no longer seen or stop is set
    /// (wakeWriteWaiters() makes a waiter look at it); the generation then.
    static uint64_t waitForWrite(uint64_t seen, const std::atomic<bool>& stop);
    /// Wakes every waitForWrite, so that it looks at its stop flag.
    static void wakeWriteWaiters();
    /// Moves the write generation on when rows changed through this
    /// connection have been committed since it last looked (statements call it).
    void noteCommittedWrites();
    /// The database file's path.
    std::wstring getPath() const { return m_path; }
    /// The SQLite handle; null while not open.
    sqlite3* getHandle() const { return m_db; }
    /// True for the first caller on each open handle, false after: what a
    /// holder installs on the handle (functions, collations) is installed
    /// once, since installing them again expires every kept statement.
    bool claimHandleSetUp()
    {
        const bool first = !m_handleSetUp;
        m_handleSetUp = true;
        return first;
    }
    /// True while a BEGIN of this connection is open.
    bool isInTransaction() const { return m_inTransaction; }
    /// Set when a step failed with the generic error: the pool deletes the
    /// connection instead of reusing it.
    bool isBroken() const { return m_broken; }
    void markBroken() { m_broken = true; }
    /// Number of the last transaction begun here (for log lines).
    uint32_t getTransactionNumber() const { return m_transactionNumber; }

    /// Statement objects register and unregister themselves here.
    void addLiveStatement(DBStatementImpl* statement);
    void removeLiveStatement(DBStatementImpl* statement);
    /// Drops the cache entry of a statement object that a failed step
    /// finalised, so that the next GetStatement prepares anew.
    void forgetStatement(DBStatementImpl* statement);

    /// Start of the current busy wait (milliseconds of the monotonic clock).
    uint64_t busyStartTick{0};
    /// How long a statement waits for a locked file, in milliseconds.
    uint64_t busyLimitMs() const { return m_busyLimitMs; }

private:
    /// After the gate: numbers the transaction and runs BEGIN; leaves the
    /// gate again when BEGIN fails.
    bool beginAfterGate();
    /// Ends the transaction with ROLLBACK; true on success.
    bool runRollback();
    /// BEGIN, COMMIT and ROLLBACK, which keep the cached keys.
    bool control(const char* sql);
    /// The file's data version (PRAGMA data_version), -1 when unread.
    int64_t dataVersion();
    /// On the way back to the pool: see ReleaseToPool.
    void keepStatementsForNextHolder();

    bool m_broken{false};
    bool m_handleSetUp{false};
    uint64_t m_busyLimitMs{0};
    std::size_t m_keptStatementLimit{kKeptStatementLimit};
    sqlite3* m_db{nullptr};
    std::wstring m_path;
    /// The pool and gate; shared so that a connection still held when its
    /// manager goes away can come back safely (and is closed then).
    std::shared_ptr<DBPoolState> m_pool;
    bool m_inTransaction{false};
    bool m_lowPriority{false};
    /// This connection holds the gate (begin or AcquireTransactionLock).
    bool m_holdsGate{false};
    uint32_t m_transactionNumber{0};
    std::list<DBStatementImpl*> m_liveStatements;
    std::map<std::wstring, DBStatement> m_statementCache;
    /// Entries of the cache by the address of the caller's text, and whether
    /// the text deletes; emptied whenever the cache loses an entry.
    struct KnownText {
        std::pair<const std::wstring, DBStatement>* entry;
        bool deletes;
    };
    std::unordered_map<const wchar_t*, KnownText> m_statementsByAddress;
    /// Lifted texts used once and not cached yet (GetLiftedStatement).
    std::unordered_set<std::wstring> m_liftedSeenOnce;
    static constexpr std::size_t kSeenOnceLimit = 1024;
    DBKeyCache m_keys;
    int64_t m_keysVersion{-1};
    std::function<void(int)> m_commitCallback;
    int m_commitCallbackArg{0};
    /// SQLite's count of changed rows when the write generation last moved for them.
    int64_t m_committedChanges{0};
};
