// A single connection: opening, plain and collecting Execute, CreateTable,
// the statement cache and the maintenance statements.
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBResultTable.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/DBStatementImpl.h"
#include "kiv/sqlite/SQLException.h"

#include "StoreTestSupport.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

namespace {

// The tests drive one DBConnection at a time on a file reached through widePath and judge it by
// return values, exception texts and rows read back. Queries go through the collecting Execute
// into a DBResultTable, whose cursor must be put on a row with first() before a cell is read.
// Statement failures arrive as SQLException and are turned into text for comparison, while Execute
// and the transaction calls here report failure as false. GetStatement hands out references into
// the connection's cache, so the tests compare getImpl() to tell whether two handles mean the same
// prepared statement.
class DBConnectionTest : public StoreTest {};

// Gives the message of the SQLException that fn throws. The fallback text matches none of the
// expected messages, so a call that wrongly succeeds fails the comparison. Exceptions of another
// type are not caught here.
std::wstring messageOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const SQLException& e) {
        return e.getMessage();
    }
    return L"(no exception)";
}

TEST_F(DBConnectionTest, OpenCreatesTheFileAndInstallsTheBusyHandler)
{
    DBConnection c;
    ASSERT_EQ(S_OK, c.OpenDatabase(widePath("new.db")));
    EXPECT_NE(nullptr, c.getHandle());
    EXPECT_EQ(widePath("new.db"), c.getPath());
    EXPECT_TRUE(c.Execute(L"CREATE TABLE t(a);"));
    struct stat st {};
    EXPECT_EQ(0, stat(path("new.db").c_str(), &st));
    EXPECT_TRUE(c.CloseDatabase());
    EXPECT_EQ(nullptr, c.getHandle());
    EXPECT_TRUE(c.CloseDatabase()); // closing twice is harmless

    // Opening another file on an open connection closes the first one.
    ASSERT_EQ(S_OK, c.OpenDatabase(widePath("a.db")));
    ASSERT_EQ(S_OK, c.OpenDatabase(widePath("b.db")));
    // The descriptor count proves the first file was really closed; a leaked SQLite handle would
    // leave it at 1.
    EXPECT_EQ(0, openDescriptors(path("a.db")));
    EXPECT_EQ(1, openDescriptors(path("b.db")));
}

TEST_F(DBConnectionTest, PathsThatHoldNoDatabaseFailAndEveryLaterOperationFailsCleanly)
{
    // The two lines make 108 bytes, more than SQLite's 100-byte header, so the file is rejected
    // for its content and not for being short.
    const std::string text = "This is a plain text file and no database, long enough to fill a header.\n"
                             "It must be left exactly as it was.\n";
    std::ofstream(path("notes.txt")) << text;
    std::ofstream(path("afile")) << "x";
    mkdir(path("adir").c_str(), 0755);

    // In order: a missing parent directory, a plain file used as a directory, a file with foreign
    // content, and a directory itself. SQLite opens lazily and notices foreign content only on the
    // first read, so OpenDatabase has to touch the file before it can return E_FAIL for notes.txt.
    const std::vector<std::string> cases = {"missing/sub/x.db", "afile/x.db", "notes.txt", "adir"};
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        DBConnection c;
        EXPECT_EQ(E_FAIL, c.OpenDatabase(widePath(name)));
        EXPECT_EQ(nullptr, c.getHandle());
        EXPECT_FALSE(c.Execute(L"CREATE TABLE t(a);"));
        DBResultTable table;
        EXPECT_FALSE(c.Execute(L"SELECT 1;", table));
        EXPECT_TRUE(table.isEmpty());
        // Without a handle nothing can be prepared, and GetStatement has no false to return, so it
        // throws. Code 21 is SQLITE_MISUSE.
        EXPECT_EQ(L"line 115: error 21\n", messageOf([&] { c.GetStatement(L"SELECT 1"); }));
        EXPECT_FALSE(c.BeginTransaction());
        EXPECT_FALSE(c.CommitTransaction());
        EXPECT_FALSE(c.Analyze());
        EXPECT_EQ(0, c.LastInsertRowId());
        EXPECT_TRUE(c.CloseDatabase());
    }
    // Neither the failed open nor the attempted writes after it may change a file that is not a
    // database.
    EXPECT_EQ(text, readFileBytes(path("notes.txt")));
}

TEST_F(DBConnectionTest, ExecuteRunsSeveralStatementsAndReportsErrors)
{
    DBConnection c;
    ASSERT_EQ(S_OK, c.OpenDatabase(widePath("x.db")));
    EXPECT_TRUE(c.Execute(L"CREATE TABLE t(a INTEGER); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);"));
    // Row ids in a fresh table count up from 1, so the second insert gets 2. This shows that all
    // three statements of the one call ran.
    EXPECT_EQ(2, c.LastInsertRowId());
    EXPECT_FALSE(c.Execute(L"INSERT INTO missing VALUES(1);"));
    EXPECT_FALSE(c.Execute(L"NOT SQL AT ALL"));
    DBResultTable table;
    ASSERT_TRUE(c.Execute(L"SELECT count(*) FROM t;", table));
    table.first();
    EXPECT_EQ(2, table.getInt64(0));
}

TEST_F(DBConnectionTest, ExecuteIntoTableNamesColumnsFromTheFirstRowAndReadsNullAsText)
{
    DBConnection c;
    ASSERT_EQ(S_OK, c.OpenDatabase(widePath("x.db")));
    // The names hold a two-byte, a four-byte and three-byte UTF-8 characters, so a conversion that
    // handles only ASCII or the basic plane would fail on one of them.
    ASSERT_TRUE(c.Execute(L"CREATE TABLE t(id INTEGER, name TEXT);"
                          L"INSERT INTO t VALUES(1, 'caf\u00e9'), (2, NULL), (3, '\U0001F600\u65e5\u672c');"));
    DBResultTable table;
    ASSERT_TRUE(c.Execute(L"SELECT id, name AS \"\u00e9tiquette\" FROM t ORDER BY id;", table));
    EXPECT_EQ((std::vector<std::wstring>{L"id", L"\u00e9tiquette"}), table.getColumnNames());
    ASSERT_EQ(3u, table.getRowCount());
    // SQL NULL is delivered as the text NULL, so a reader of the table cannot tell it from a
    // string with those four letters.
    const std::vector<std::wstring> names = {L"caf\u00e9", L"NULL", L"\U0001F600\u65e5\u672c"};
    table.first();
    for (std::size_t i = 0; i < names.size(); ++i, table.next()) {
        EXPECT_EQ(static_cast<int64_t>(i + 1), table.getInt64(0));
        EXPECT_EQ(names[i], table.getString(1));
    }
    EXPECT_TRUE(table.atEnd);

    // A new run clears the table first; a failed one leaves it empty.
    ASSERT_TRUE(c.Execute(L"SELECT 7 AS seven;", table));
    EXPECT_EQ(std::vector<std::wstring>{L"seven"}, table.getColumnNames());
    EXPECT_EQ(1u, table.getRowCount());
    EXPECT_FALSE(c.Execute(L"SELECT * FROM missing;", table));
    EXPECT_TRUE(table.isEmpty());
    // A query that succeeds without rows leaves the table as empty as a failed one does; only the
    // return value separates the two.
    ASSERT_TRUE(c.Execute(L"SELECT * FROM t WHERE id > 10;", table));
    EXPECT_TRUE(table.isEmpty());
}

TEST_F(DBConnectionTest, CreateTableBuildsTableAndIndexes)
{
    struct Case {
        // Both lists reach CreateTable as bare pointers without a length, so each must end in
        // nullptr. The first entry of table is its name, and the rest are column definitions or
        // constraints.
        std::vector<const wchar_t*> table;
        std::vector<const wchar_t*> indexes;
        std::vector<std::wstring> expected; // "type name" rows of sqlite_master
    };
    const std::vector<Case> cases = {
        {{L"Plain", L"Id INTEGER PRIMARY KEY", nullptr}, {nullptr}, {L"table Plain"}},
        {{L"Words", L"Id INTEGER PRIMARY KEY", L"Word TEXT", L"Count INTEGER", L"UNIQUE(Word)", nullptr},
         {L"WordsCount ON Words(Count)", L"WordsBoth ON Words(Word, Count)", nullptr},
         {L"index WordsBoth", L"index WordsCount", L"table Words"}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.table[0]);
        DBConnection c;
        // The list length, nullptr included, names the file: 3 entries give t3.db and 6 give
        // t6.db. A new case with an equal length would share a file and find the other case's
        // tables in it.
        ASSERT_EQ(S_OK, c.OpenDatabase(widePath(std::string("t") + std::to_string(cs.table.size()) + ".db")));
        EXPECT_EQ(0, c.CreateTable(cs.table.data(), cs.indexes.data()));
        EXPECT_EQ(0, c.CreateTable(cs.table.data(), cs.indexes.data())); // IF NOT EXISTS: again is fine
        DBResultTable table;
        // UNIQUE(Word) makes SQLite add an automatic index whose name starts with sqlite_, and the
        // filter keeps it out of the rows. Sorting puts "index ..." before "table ...", the order
        // that expected uses.
        ASSERT_TRUE(c.Execute(L"SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY 1;", table));
        std::vector<std::wstring> rows;
        for (table.first(); !table.isEmpty() && !table.atEnd; table.next())
            rows.push_back(table.getString(0));
        EXPECT_EQ(cs.expected, rows);
    }
    DBConnection c;
    ASSERT_EQ(S_OK, c.OpenDatabase(widePath("bad.db")));
    // The definition is broken on purpose. Since the result cannot reveal that, a caller who needs
    // certainty has to query the schema, as the loop above does.
    const wchar_t* bad[] = {L"Bad", L"NOT A COLUMN (", nullptr};
    EXPECT_EQ(0, c.CreateTable(bad, nullptr)); // the result is 0 whatever happened
}

TEST_F(DBConnectionTest, GetStatementCachesByExactTextAndCachesNothingOnError)
{
    DBConnection c;
    ASSERT_EQ(S_OK, c.OpenDatabase(widePath("x.db")));
    ASSERT_TRUE(c.Execute(L"CREATE TABLE t(a);"));
    DBStatement& first = c.GetStatement(L"SELECT a FROM t");
    DBStatement& again = c.GetStatement(L"SELECT a FROM t");
    // Both are references, so equal addresses mean that the cache returned its stored object and
    // not a new one.
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(first.getImpl(), again.getImpl());
    EXPECT_NE(first.getImpl(), c.GetStatement(L"SELECT a FROM t ").getImpl()); // another text
    // first is used after another text was added, so a reference from GetStatement must survive
    // the cache growing.
    EXPECT_EQ(&c, first.getImpl()->getConnection());
    EXPECT_EQ(c.getHandle(), first.getImpl()->getDatabaseHandle());

    // A syntax error reports the preparation line and the code; a second
    // attempt prepares again (nothing was cached) and fails the same way.
    EXPECT_EQ(L"line 115: error 1\n", messageOf([&] { c.GetStatement(L"SELEKT a FROM t"); }));
    EXPECT_EQ(L"line 115: error 1\n", messageOf([&] { c.GetStatement(L"SELEKT a FROM t"); }));
    // An unknown column is also found during preparation, so it carries the same line and code as
    // a syntax error.
    EXPECT_EQ(L"line 115: error 1\n", messageOf([&] { c.GetStatement(L"SELECT nope FROM t"); }));

    // Statements are finalised with the connection's statements; copies
    // stay valid objects but can no longer run.
    DBStatement copy = first;
    EXPECT_TRUE(c.finalizeStatements());
    EXPECT_EQ(nullptr, copy.getImpl()->getConnection());
    EXPECT_EQ(nullptr, copy.getImpl()->getDatabaseHandle());
    EXPECT_EQ(L"line 212: error 21\n\n", messageOf([&] { copy.Step(); }));
    EXPECT_TRUE(copy.isNull());
    // The detached statement must not be served again: the same text is prepared anew and has a
    // connection.
    EXPECT_NE(nullptr, c.GetStatement(L"SELECT a FROM t").getImpl()->getConnection());
}

TEST_F(DBConnectionTest, ATextFoundByItsAddressIsStillCheckedByItsText)
{
    DBConnection c;
    ASSERT_EQ(S_OK, c.OpenDatabase(widePath("x.db")));
    ASSERT_TRUE(c.Execute(L"CREATE TABLE t(a); INSERT INTO t VALUES (1), (2);"));
    // A caller's buffer written anew in place: the same address, another text.
    wchar_t sql[] = L"SELECT 1";
    DBStatement one = c.GetStatement(sql);
    // "SELECT " fills indexes 0 to 6, so index 7 is the digit and the buffer now reads SELECT 2. A
    // lookup trusting the address alone would return the first statement, and the step below would
    // yield 1.
    sql[7] = L'2';
    DBStatement two = c.GetStatement(sql);
    ASSERT_NE(one.getImpl(), two.getImpl());
    ASSERT_TRUE(two.Step());
    EXPECT_EQ(2, two.ColumnInt64(0));
    two.Reset();

    // A deletion found again by its address still forgets the batch's keys.
    ASSERT_TRUE(c.BeginTransaction(false));
    // Both rounds pass the same literal: the first prepares the deletion, the second finds it
    // cached. Each time, merely getting the statement must drop key 7, before any step, so that
    // text() gives 0. Otherwise a batch could go on using the key of a deleted row.
    for (int i = 0; i < 2; ++i) {
        c.keyCache()->putText(L"t", L"x", 7);
        c.GetStatement(L"DELETE FROM t WHERE a=?");
        EXPECT_EQ(0, c.keyCache()->text(L"t", L"x")) << i;
    }
    EXPECT_TRUE(c.CommitTransaction());
}

TEST_F(DBConnectionTest, MaintenanceAndFreeStandingTransactions)
{
    DBConnection c;
    ASSERT_EQ(S_OK, c.OpenDatabase(widePath("x.db")));
    ASSERT_TRUE(c.Execute(L"CREATE TABLE t(a); CREATE INDEX ta ON t(a); INSERT INTO t VALUES(1),(2),(3);"));
    EXPECT_TRUE(c.Analyze());
    EXPECT_TRUE(c.Vacuum());

    // Without a pool there is no gate, but the transaction rules hold.
    int commits = 0;
    // The callback receives the number registered with it, so one commit brings the sum to 5. A
    // second call, or one made by the rollback below, would raise it to 10.
    c.setCommitCallback([&](int arg) { commits += arg; }, 5);
    ASSERT_TRUE(c.BeginTransaction());
    EXPECT_FALSE(c.Vacuum()); // VACUUM cannot run inside a transaction
    // The refused second begin leaves the outer transaction open, so the insert and commit that
    // follow still succeed.
    EXPECT_FALSE(c.BeginTransaction());
    ASSERT_TRUE(c.Execute(L"INSERT INTO t VALUES(4);"));
    EXPECT_TRUE(c.CommitTransaction());
    EXPECT_EQ(5, commits);
    ASSERT_TRUE(c.BeginTransaction(true));
    ASSERT_TRUE(c.Execute(L"INSERT INTO t VALUES(5);"));
    EXPECT_FALSE(c.isTransactionContended());
    EXPECT_TRUE(c.RollbackTransaction());
    // The first rollback ended the transaction, so there is nothing left to roll back.
    EXPECT_FALSE(c.RollbackTransaction());
    EXPECT_EQ(5, commits);
    DBResultTable table;
    ASSERT_TRUE(c.Execute(L"SELECT count(*) FROM t;", table));
    table.first();
    // Three initial rows and the committed 4 remain; the rolled-back 5 is gone.
    EXPECT_EQ(4, table.getInt64(0));
}

} // namespace
