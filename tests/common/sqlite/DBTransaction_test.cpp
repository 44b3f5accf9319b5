// The transaction gate of a pool: one transaction per file, normal priority
// before low priority, timed begins, and the bookkeeping on failure paths.
#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBManager.h"
#include "kiv/sqlite/DBResultTable.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VekErrorKinds.h"

#include "StoreTestSupport.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Checks who may hold a transaction on one database file, and when. The connections of a DBManager
// share a gate: a begin enters it, a commit or rollback leaves it, and other connections wait
// meanwhile, on a thread of their own or with a time limit. After a failure path the tests probe
// the gate from further connections: gateFreeWithin tells whether it was left, and
// expectNormalWaiterSeenByLowPriorityHolder whether the count of waiters is still right. A
// connection goes back to the pool when its AutoReleaseConnection is destroyed.
class DBTransactionTest : public StoreTest {
protected:
    void SetUp() override
    {
        manager = std::make_unique<DBManager>(widePath("gate.db"));
        AutoReleaseConnection c(manager->acquireConnection());
        ASSERT_TRUE(c.connection->Execute(L"CREATE TABLE t(v INTEGER);"));
    }
    // Runs after the test body, whose wrappers are locals, so the connections are back in the pool
    // before the manager goes.
    void TearDown() override { manager.reset(); }

    // On the heap, so that a test can give the connection back before its scope ends by resetting
    // the pointer.
    std::unique_ptr<AutoReleaseConnection> hold()
    {
        return std::make_unique<AutoReleaseConnection>(manager->acquireConnection());
    }
    // Reads through a connection of its own and so counts committed rows only; a row in another
    // connection's open transaction does not show.
    int64_t rows(const std::wstring& where = L"1")
    {
        AutoReleaseConnection c(manager->acquireConnection());
        DBResultTable table;
        EXPECT_TRUE(c.connection->Execute(L"SELECT count(*) FROM t WHERE " + where + L";", table));
        table.first();
        return table.getInt64(0);
    }
    /// True when a timed normal begin on another connection finds the gate
    /// free within ms (it then ends its transaction again).
    bool gateFreeWithin(unsigned ms)
    {
        // The probe needs another connection, because a begin on the one that holds the gate fails
        // at once and would say nothing about waiting.
        auto other = hold();
        try {
            if (!other->connection->BeginTransactionTimed(ms, false))
                return false;
        } catch (const VekAccessDeniedException&) {
            return false;
        }
        // Leaves the gate again, so that probing does not change what the test sees next.
        other->connection->RollbackTransaction();
        return true;
    }
    /// True when a normal-priority begin is counted while waiting: a
    /// low-priority holder then sees the gate contended. A count that went
    /// below zero would hide the waiter.
    void expectNormalWaiterSeenByLowPriorityHolder()
    {
        auto low = hold();
        ASSERT_TRUE(low->connection->BeginTransaction(true));
        EXPECT_FALSE(low->connection->isTransactionContended());
        // Atomic because this thread reads it while the other one may be writing. It takes the
        // result of the begin, so it also stays false if the begin returns but fails.
        std::atomic<bool> began{false};
        std::thread normal([&] {
            AutoReleaseConnection n(manager->acquireConnection());
            began = n.connection->BeginTransaction(false);
            n.connection->CommitTransaction();
        });
        // Were the count left at -1 by an earlier failure, this waiter would raise it only to 0,
        // the holder would see no contention and the wait would run out.
        EXPECT_TRUE(waitUntil([&] { return low->connection->isTransactionContended(); }, 3000));
        EXPECT_FALSE(began.load());
        // Must come before the join: the waiter can finish only after the gate is left.
        EXPECT_TRUE(low->connection->CommitTransaction());
        normal.join();
        EXPECT_TRUE(began.load());
        EXPECT_FALSE(low->connection->isTransactionContended());
    }

    std::unique_ptr<DBManager> manager;
};

TEST_F(DBTransactionTest, SecondNormalBeginWaitsForTheFirstToEnd)
{
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        auto first = hold();
        ASSERT_TRUE(first->connection->BeginTransaction());
        ASSERT_TRUE(first->connection->Execute(L"INSERT INTO t VALUES(1);"));
        std::atomic<bool> began{false};
        std::thread second([&] {
            AutoReleaseConnection c(manager->acquireConnection());
            began = c.connection->BeginTransaction();
            c.connection->Execute(L"INSERT INTO t VALUES(2);");
            c.connection->CommitTransaction();
        });
        // Gives the second thread time to reach its begin, so that a gate that let it through
        // would show in the next check.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(began.load());
        if (commit)
            EXPECT_TRUE(first->connection->CommitTransaction());
        else
            EXPECT_TRUE(first->connection->RollbackTransaction());
        second.join();
        EXPECT_TRUE(began.load());
    }
    // The commit round keeps its 1 and the rollback round drops it, which makes one row. The
    // second thread commits a 2 in both rounds, which makes two.
    EXPECT_EQ(1, rows(L"v = 1"));
    EXPECT_EQ(2, rows(L"v = 2"));
}

TEST_F(DBTransactionTest, LowPriorityGivesWayWhileNormalPriorityWaits)
{
    auto low = hold();
    ASSERT_TRUE(low->connection->BeginTransaction(true));
    EXPECT_FALSE(low->connection->isTransactionContended());

    std::atomic<int> order{0}, normalAt{0}, lowAt{0};
    std::thread normal([&] {
        AutoReleaseConnection c(manager->acquireConnection());
        EXPECT_TRUE(c.connection->BeginTransaction(false));
        // Counted while the gate is held, so the numbers give the order in which the two got in.
        normalAt = ++order;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.connection->CommitTransaction();
    });
    // The second low-priority begin starts only once the normal one is known to be waiting;
    // otherwise it might find no one to give way to.
    ASSERT_TRUE(waitUntil([&] { return low->connection->isTransactionContended(); }, 3000));
    std::thread secondLow([&] {
        AutoReleaseConnection c(manager->acquireConnection());
        EXPECT_TRUE(c.connection->BeginTransaction(true));
        lowAt = ++order;
        c.connection->CommitTransaction();
    });
    // Lets the second low-priority thread reach its wait, so that both are waiting when the gate
    // is left.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(low->connection->CommitTransaction());
    normal.join();
    secondLow.join();
    EXPECT_EQ(1, normalAt.load());
    EXPECT_EQ(2, lowAt.load());
}

TEST_F(DBTransactionTest, TimedBeginTakesAFreeGateAtOnce)
{
    for (bool lowPriority : {false, true}) {
        auto c = hold();
        const auto start = Clock::now();
        EXPECT_TRUE(c->connection->BeginTransactionTimed(5000, lowPriority));
        // Far below the limit of 5000 ms: a begin that sat out its time before taking a free gate
        // would fail here.
        EXPECT_LT(msSince(start), 1000);
        EXPECT_TRUE(c->connection->CommitTransaction());
    }
}

TEST_F(DBTransactionTest, TimedBeginOnATakenGateThrows403AndWithdraws)
{
    auto holder = hold();
    // The holder has low priority because contention is what a low-priority holder sees of normal
    // waiters, which the check at the end of each round relies on.
    ASSERT_TRUE(holder->connection->BeginTransaction(true));
    for (bool lowPriority : {false, true}) {
        SCOPED_TRACE(lowPriority ? "low" : "normal");
        auto c = hold();
        const auto start = Clock::now();
        int code = 0;
        try {
            c->connection->BeginTransactionTimed(300, lowPriority);
        } catch (const VekAccessDeniedException& e) {
            // The code stays 0 if the begin returns without throwing, so the comparison with 403
            // covers that case too.
            code = e.getCode();
        }
        const long long waited = msSince(start);
        EXPECT_EQ(403, code);
        // 10 ms below the limit leaves room for rounding in the timed wait.
        EXPECT_GE(waited, 290);
        EXPECT_LT(waited, 2000);
        EXPECT_FALSE(c->connection->isInTransaction());
        // The withdrawn normal waiter no longer counts against the holder.
        EXPECT_FALSE(holder->connection->isTransactionContended());
    }
    EXPECT_TRUE(holder->connection->CommitTransaction());
    // Later begins of both priorities behave as if nobody had waited.
    runBounded([&] {
        // A normal waiter still counted after its timeout would hold this low-priority begin back
        // although the gate is free, hence the time bound around it.
        auto c = hold();
        EXPECT_TRUE(c->connection->BeginTransaction(true));
        EXPECT_FALSE(c->connection->isTransactionContended());
        EXPECT_TRUE(c->connection->CommitTransaction());
    }, 3000, "low-priority begin after a withdrawn wait");
    expectNormalWaiterSeenByLowPriorityHolder();
}

TEST_F(DBTransactionTest, TimedBeginTakesTheGateWhenItIsLeftInTime)
{
    auto holder = hold();
    ASSERT_TRUE(holder->connection->BeginTransaction());
    std::thread leave([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder->connection->CommitTransaction();
    });
    auto c = hold();
    const auto start = Clock::now();
    EXPECT_TRUE(c->connection->BeginTransactionTimed(5000, false));
    // The gate is left after about 200 ms; staying under 3000 shows that the waiter got in then
    // and did not sit out its 5000.
    EXPECT_LT(msSince(start), 3000);
    leave.join();
    EXPECT_TRUE(c->connection->CommitTransaction());
}

TEST_F(DBTransactionTest, CommitOrRollbackWithoutBeginLeavesTheGateAlone)
{
    auto holder = hold();
    ASSERT_TRUE(holder->connection->BeginTransaction());
    auto other = hold();
    // This connection never began, so both calls must fail without opening the gate that the
    // holder is in.
    EXPECT_FALSE(other->connection->CommitTransaction());
    EXPECT_FALSE(other->connection->RollbackTransaction());
    other->connection->ReleaseTransactionLock(); // holds nothing: no effect
    EXPECT_FALSE(gateFreeWithin(100));
    EXPECT_TRUE(holder->connection->CommitTransaction());
    EXPECT_TRUE(gateFreeWithin(100));
}

// A begin on a connection that already holds a transaction must not wait for
// the gate it holds itself, nor count itself twice.
TEST_F(DBTransactionTest, BeginInsideATransactionFailsAtOnce)
{
    auto c = hold();
    ASSERT_TRUE(c->connection->BeginTransaction());
    // Bounded because a begin that waited here would wait for its own thread and never return.
    runBounded([&] {
        EXPECT_FALSE(c->connection->BeginTransaction());
        EXPECT_FALSE(c->connection->BeginTransaction(true));
        EXPECT_FALSE(c->connection->BeginTransactionTimed(100, false));
    }, 3000, "second begin on one connection");
    EXPECT_TRUE(c->connection->isInTransaction());
    // The refused begins must leave the running transaction usable, so it still takes a row and
    // commits it.
    ASSERT_TRUE(c->connection->Execute(L"INSERT INTO t VALUES(3);"));
    EXPECT_TRUE(c->connection->CommitTransaction());
    EXPECT_EQ(1, rows(L"v = 3"));
    EXPECT_TRUE(gateFreeWithin(100));
    expectNormalWaiterSeenByLowPriorityHolder();
}

// When "BEGIN;" itself fails nobody would leave the gate later: it must be
// left at once.
TEST_F(DBTransactionTest, FailedBeginLeavesTheGate)
{
    auto c = hold();
    // A BEGIN sent as plain text goes past the gate. The gate is therefore free, BeginTransaction
    // enters it, and only its own BEGIN fails.
    ASSERT_TRUE(c->connection->Execute(L"BEGIN;")); // SQLite refuses a nested BEGIN
    EXPECT_FALSE(c->connection->BeginTransaction());
    EXPECT_FALSE(c->connection->isInTransaction());
    // The probe can begin although the plain transaction is still open, because a deferred BEGIN
    // takes no lock on the file.
    EXPECT_TRUE(gateFreeWithin(200));
    ASSERT_TRUE(c->connection->Execute(L"ROLLBACK;"));

    // SQLite does not create missing folders, so this file cannot be opened. The pool still hands
    // out a connection, and the failure shows in the begin.
    DBManager unopenable(widePath("missing/folder/x.db"));
    runBounded([&] {
        // More than one round is needed: a gate left taken by the first failure would block the
        // second begin.
        for (int i = 0; i < 3; ++i) {
            AutoReleaseConnection u(unopenable.acquireConnection());
            EXPECT_FALSE(u.connection->BeginTransaction());
        }
    }, 3000, "begins on a file that cannot be opened");
    expectNormalWaiterSeenByLowPriorityHolder();
}

// A failed COMMIT leaves SQLite's transaction open: it is rolled back, the
// transaction ends and the gate is left once; a later rollback touches
// nothing.
TEST_F(DBTransactionTest, FailedCommitRollsBackAndLeavesTheGateOnce)
{
    {
        AutoReleaseConnection s(manager->acquireConnection());
        ASSERT_TRUE(s.connection->Execute(L"CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                                          L"CREATE TABLE child(pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
    }
    auto c = hold();
    int callbacks = 0;
    c->connection->setCommitCallback([&](int) { ++callbacks; }, 0);
    ASSERT_TRUE(c->connection->Execute(L"PRAGMA foreign_keys = ON;"));
    ASSERT_TRUE(c->connection->BeginTransaction());
    // No parent has the id 42, but the key is deferred, so both inserts succeed and the check
    // waits for COMMIT.
    ASSERT_TRUE(c->connection->Execute(L"INSERT INTO t VALUES(9); INSERT INTO child VALUES(42);"));
    EXPECT_FALSE(c->connection->CommitTransaction()); // the deferred key fails at COMMIT
    EXPECT_EQ(0, callbacks);
    EXPECT_FALSE(c->connection->isInTransaction());
    // The failed commit has already ended the transaction, so there is nothing left to roll back.
    EXPECT_FALSE(c->connection->RollbackTransaction());
    EXPECT_EQ(0, rows(L"v = 9"));
    EXPECT_TRUE(gateFreeWithin(100));
    expectNormalWaiterSeenByLowPriorityHolder();

    // The connection goes on working.
    ASSERT_TRUE(c->connection->BeginTransaction());
    ASSERT_TRUE(c->connection->Execute(L"INSERT INTO t VALUES(10);"));
    EXPECT_TRUE(c->connection->CommitTransaction());
    EXPECT_EQ(1, callbacks);
}

TEST_F(DBTransactionTest, CommitCallbackRunsOncePerSuccessfulCommit)
{
    auto c = hold();
    std::vector<int> calls;
    c->connection->setCommitCallback([&](int arg) { calls.push_back(arg); }, 7);
    for (int i = 0; i < 3; ++i) {
        // The middle round begins with low priority, so the callback is checked for both.
        ASSERT_TRUE(c->connection->BeginTransaction(i == 1));
        ASSERT_TRUE(c->connection->Execute(L"INSERT INTO t VALUES(1);"));
        ASSERT_TRUE(c->connection->CommitTransaction());
    }
    ASSERT_TRUE(c->connection->BeginTransaction());
    ASSERT_TRUE(c->connection->RollbackTransaction());
    // The 7 given at registration comes back with each of the three commits; the rollback adds
    // nothing.
    EXPECT_EQ((std::vector<int>{7, 7, 7}), calls);

    // A callback that throws passes its exception on, and the gate is left.
    c->connection->setCommitCallback([](int) { throw std::runtime_error("callback"); }, 0);
    ASSERT_TRUE(c->connection->BeginTransaction());
    EXPECT_THROW(c->connection->CommitTransaction(), std::runtime_error);
    EXPECT_FALSE(c->connection->isInTransaction());
    EXPECT_TRUE(gateFreeWithin(100));
    // The three rows come from the loop; the later transactions wrote none.
    EXPECT_EQ(3, rows());
}

TEST_F(DBTransactionTest, TransactionLockKeepsTransactionsOutAroundVacuum)
{
    auto c = hold();
    // Enters the gate without starting an SQLite transaction. That is what Vacuum needs, as SQLite
    // refuses VACUUM inside one.
    c->connection->AcquireTransactionLock();
    EXPECT_FALSE(gateFreeWithin(100));
    EXPECT_FALSE(c->connection->BeginTransaction()); // would wait for itself
    EXPECT_TRUE(c->connection->Vacuum());
    EXPECT_TRUE(c->connection->Analyze());
    c->connection->ReleaseTransactionLock();
    EXPECT_TRUE(gateFreeWithin(100));

    // Waits for a transaction in progress, 10 ms at a time.
    auto holder = hold();
    ASSERT_TRUE(holder->connection->BeginTransaction());
    std::thread leave([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        holder->connection->CommitTransaction();
    });
    const auto start = Clock::now();
    c->connection->AcquireTransactionLock();
    // The holder stays for 150 ms, but its thread starts before the clock does, so the bound is
    // set lower.
    EXPECT_GE(msSince(start), 100);
    leave.join();
    // The lock taken above is still held here, so the probe below succeeds only if returning the
    // connection leaves the gate.
    c.reset(); // giving the connection back leaves a lock that was not left
    EXPECT_TRUE(gateFreeWithin(100));
}

TEST_F(DBTransactionTest, ReturningAConnectionRollsItsTransactionBack)
{
    {
        // The inner scope ends with neither commit nor rollback, so the return to the pool has to
        // undo the insert and leave the gate.
        AutoReleaseConnection c(manager->acquireConnection());
        ASSERT_TRUE(c.connection->BeginTransaction(true));
        ASSERT_TRUE(c.connection->Execute(L"INSERT INTO t VALUES(5);"));
    }
    EXPECT_EQ(0, rows(L"v = 5"));
    EXPECT_TRUE(gateFreeWithin(100));
    auto c = hold();
    EXPECT_FALSE(c->connection->isInTransaction());
    EXPECT_FALSE(c->connection->isTransactionContended()); // the low-priority mark was cleared
}

} // namespace
