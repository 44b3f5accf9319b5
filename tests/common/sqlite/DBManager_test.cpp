// The pool: reuse in return order, broken connections, the holder, and the
// shutdown that refuses new work and waits for held connections.
#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBManager.h"
#include "kiv/sqlite/DBResultTable.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/DBStatementImpl.h"
#include "kiv/sqlite/SQLException.h"

#include "StoreTestSupport.h"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class DBManagerTest : public StoreTest {
protected:
    /// The statements SQLite holds prepared on the connection's handle.
    static int preparedOn(DBConnection* c)
    {
        int count = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(c->getHandle(), nullptr); s; s = sqlite3_next_stmt(c->getHandle(), s))
            ++count;
        return count;
    }
    /// Temporary tables belong to one SQLite connection: they tell whether
    /// the pool handed out the same connection again.
    static void mark(DBConnection* c, const std::wstring& name)
    {
        ASSERT_TRUE(c->Execute(L"CREATE TEMP TABLE " + name + L"(x);"));
    }
    static bool hasMark(DBConnection* c, const std::wstring& name)
    {
        DBResultTable table;
        EXPECT_TRUE(c->Execute(L"SELECT count(*) FROM sqlite_temp_master WHERE name = '" + name + L"';", table));
        table.first();
        return table.getInt64(0) == 1;
    }
};

TEST_F(DBManagerTest, ReturnedConnectionsAreReusedOldestFirst)
{
    DBManager manager(widePath("pool.db"));
    EXPECT_EQ(widePath("pool.db"), manager.getDBPath());
    DBConnection* a = manager.acquireConnection();
    DBConnection* b = manager.acquireConnection();
    ASSERT_NE(nullptr, a);
    ASSERT_NE(a, b);
    EXPECT_EQ(widePath("pool.db"), a->getPath());
    mark(a, L"mark_a");
    mark(b, L"mark_b");
    a->ReleaseToPool();
    b->ReleaseToPool();

    DBConnection* first = manager.acquireConnection();
    DBConnection* second = manager.acquireConnection();
    DBConnection* third = manager.acquireConnection();
    EXPECT_TRUE(hasMark(first, L"mark_a"));
    EXPECT_TRUE(hasMark(second, L"mark_b"));
    EXPECT_FALSE(hasMark(third, L"mark_a") || hasMark(third, L"mark_b")); // a new one
    EXPECT_EQ(3, openDescriptors(path("pool.db")));
    for (DBConnection* c : {first, second, third})
        c->ReleaseToPool();

    // Given back twice by mistake, a connection is still handed out once.
    first = manager.acquireConnection();
    first->ReleaseToPool();
    first->ReleaseToPool();
    std::set<DBConnection*> handedOut;
    for (int i = 0; i < 4; ++i)
        handedOut.insert(manager.acquireConnection());
    EXPECT_EQ(4u, handedOut.size());
    for (DBConnection* c : handedOut)
        c->ReleaseToPool();
}

TEST_F(DBManagerTest, HolderGivesTheConnectionBackWithItsStatementsFinalised)
{
    DBManager manager(widePath("pool.db"));
    DBStatement kept;
    {
        AutoReleaseConnection holder(manager.acquireConnection());
        mark(holder.connection, L"mine");
        ASSERT_TRUE(holder.connection->Execute(L"CREATE TABLE t(v);"));
        kept = holder.connection->GetStatement(L"SELECT count(*) FROM t");
        ASSERT_TRUE(kept.Step());
        kept.Reset();
    }
    EXPECT_EQ(nullptr, kept.getImpl()->getConnection()); // finalised on the way back
    EXPECT_THROW(kept.Step(), SQLException);

    AutoReleaseConnection again(manager.acquireConnection());
    EXPECT_TRUE(hasMark(again.connection, L"mine"));
    DBStatement fresh = again.connection->GetStatement(L"SELECT count(*) FROM t");
    EXPECT_EQ(again.connection, fresh.getImpl()->getConnection());
    EXPECT_TRUE(fresh.Step());

    AutoReleaseConnection none(nullptr); // a holder of nothing is harmless
}

TEST_F(DBManagerTest, CachedStatementsStayPreparedResetAndUnboundForTheNextHolder)
{
    DBManager manager(widePath("pool.db"), DBManager::Waits{200, DBManager::kShutdownWaitMs});
    {
        AutoReleaseConnection holder(manager.acquireConnection());
        ASSERT_TRUE(holder.connection->Execute(L"CREATE TABLE t(v); INSERT INTO t VALUES (1), (2), (3);"));
        DBStatement rows = holder.connection->GetStatement(L"SELECT v FROM t WHERE v >= ? ORDER BY v");
        rows.BindInt(1, 2);
        ASSERT_TRUE(rows.Step()); // left on a row: the read of the file is still open
    }
    // Another connection writes: the kept statement's read was ended on the
    // way back, or this would wait out the busy limit and fail.
    DBConnection writer(&manager);
    ASSERT_TRUE(writer.Execute(L"INSERT INTO t VALUES (4);"));
    // The schema changes under the kept statement: SQLite prepares it anew.
    ASSERT_TRUE(writer.Execute(L"CREATE TABLE other(x);"));

    AutoReleaseConnection again(manager.acquireConnection());
    DBStatement rows = again.connection->GetStatement(L"SELECT v FROM t WHERE v >= ? ORDER BY v");
    // The same statement: it has run before, and SQLite prepared it anew
    // for the schema the other connection changed.
    EXPECT_EQ(1, sqlite3_stmt_status(rows.getImpl()->getStatement(), SQLITE_STMTSTATUS_RUN, 0));
    EXPECT_EQ(1, preparedOn(again.connection));
    // Unbound: NULL matches nothing until the new holder binds.
    EXPECT_FALSE(rows.Step());
    rows.Reset();
    rows.BindInt(1, 3);
    std::vector<int> got;
    while (rows.Step())
        got.push_back(rows.ColumnInt(0));
    rows.Reset();
    EXPECT_EQ((std::vector<int>{3, 4}), got);
}

TEST_F(DBManagerTest, ACacheAboveItsBoundIsEmptiedOnTheWayBack)
{
    DBManager manager(widePath("pool.db"));
    for (const int texts : {3, 4}) {
        {
            AutoReleaseConnection holder(manager.acquireConnection());
            holder.connection->setKeptStatementLimit(3);
            for (int i = 0; i < texts; ++i) {
                DBStatement& s = holder.connection->GetStatement(L"SELECT " + std::to_wstring(i));
                ASSERT_TRUE(s.Step());
                s.Reset();
            }
        }
        AutoReleaseConnection again(manager.acquireConnection());
        EXPECT_EQ(texts == 3 ? 3 : 0, preparedOn(again.connection)) << texts;
        again.connection->finalizeStatements();
    }
}

TEST_F(DBManagerTest, BrokenConnectionIsClosedInsteadOfReused)
{
    DBManager manager(widePath("pool.db"));
    DBConnection* c = manager.acquireConnection();
    mark(c, L"doomed");
    DBStatement bad = c->GetStatement(L"SELECT json('{')");
    EXPECT_THROW(bad.Step(), SQLException);
    ASSERT_TRUE(c->isBroken());
    c->ReleaseToPool();
    EXPECT_EQ(0, openDescriptors(path("pool.db")));

    AutoReleaseConnection next(manager.acquireConnection());
    EXPECT_FALSE(hasMark(next.connection, L"doomed"));
    EXPECT_FALSE(next.connection->isBroken());
}

TEST_F(DBManagerTest, PoolWithEveryConnectionFreeIsDestroyedAtOnce)
{
    auto manager = std::make_unique<DBManager>(widePath("pool.db"));
    {
        AutoReleaseConnection a(manager->acquireConnection());
        AutoReleaseConnection b(manager->acquireConnection());
    }
    EXPECT_EQ(2, openDescriptors(path("pool.db")));
    const auto start = Clock::now();
    manager.reset();
    EXPECT_LT(msSince(start), 500);
    EXPECT_EQ(0, openDescriptors(path("pool.db")));
}

// Shutdown: waiting begins are woken and refused, no connection is handed
// out, and the destructor waits for held connections to come back.
TEST_F(DBManagerTest, ShutdownRefusesNewWorkAndWakesWaiters)
{
    // Deleted by a thread of its own below; the others only use the pointer.
    DBManager* raw = new DBManager(widePath("pool.db"));
    DBConnection* holder = raw->acquireConnection();
    ASSERT_TRUE(holder->BeginTransaction());

    std::atomic<bool> waiterDone{false};
    std::wstring waiterMessage;
    std::thread waiter([&] {
        DBConnection* c = raw->acquireConnection();
        try {
            c->BeginTransaction(true);
        } catch (const SQLException& e) {
            waiterMessage = e.getMessage();
        }
        c->ReleaseToPool();
        waiterDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(waiterDone.load());

    std::atomic<bool> destroyed{false};
    const auto start = Clock::now();
    std::thread destroyer([&] {
        delete raw;
        destroyed = true;
    });
    ASSERT_TRUE(waitUntil([&] { return waiterDone.load(); }, 3000));
    EXPECT_EQ(L"DBManager is shutting down", waiterMessage);
    EXPECT_TRUE(raw->isShuttingDown());
    EXPECT_EQ(nullptr, raw->acquireConnection());
    EXPECT_THROW(holder->BeginTransactionTimed(100, false), SQLException);
    EXPECT_TRUE(holder->isTransactionContended());
    EXPECT_FALSE(destroyed.load()); // still waiting for the holder

    EXPECT_TRUE(holder->CommitTransaction());
    holder->ReleaseToPool();
    destroyer.join();
    EXPECT_LT(msSince(start), 5000); // ended when the holder came back, not after 10 s
    EXPECT_EQ(0, openDescriptors(path("pool.db")));
    waiter.join();
}

// A connection still held after the destructor's wait (10 s unless the pool
// is given another) stays usable by its holder and is closed when it comes back.
TEST_F(DBManagerTest, ConnectionHeldPastShutdownIsClosedOnItsReturn)
{
    EXPECT_EQ(DBManager(widePath("other.db")).waits().shutdownMs, 10000);
    DBManager::Waits waits;
    waits.shutdownMs = 1000;
    auto manager = std::make_unique<DBManager>(widePath("pool.db"), waits);
    AutoReleaseConnection free(manager->acquireConnection());
    DBConnection* held = manager->acquireConnection();
    ASSERT_TRUE(held->Execute(L"CREATE TABLE t(v);"));
    free.connection->ReleaseToPool();
    free.connection = nullptr;

    const auto start = Clock::now();
    manager.reset();
    const long long waited = msSince(start);
    // The wait clock has millisecond steps; slack for a busy machine above.
    EXPECT_GE(waited, 990);
    EXPECT_LT(waited, 3500);
    EXPECT_EQ(1, openDescriptors(path("pool.db"))); // the free one is closed, the held one is not

    ASSERT_TRUE(held->Execute(L"INSERT INTO t VALUES(1);"));
    DBStatement s = held->GetStatement(L"SELECT count(*) FROM t");
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(1, s.ColumnInt(0));
    EXPECT_THROW(held->BeginTransaction(), SQLException);
    held->ReleaseToPool();
    EXPECT_EQ(0, openDescriptors(path("pool.db")));
    EXPECT_TRUE(s.isNull() || s.getImpl()->getConnection() == nullptr);
}

} // namespace
