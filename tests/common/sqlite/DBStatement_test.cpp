// Prepared statements: binding, stepping, column readers, texts outside
// ASCII, schema changes, step errors and what they leave behind.
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBManager.h"
#include "kiv/sqlite/DBResultTable.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/DBStatementImpl.h"
#include "kiv/sqlite/SQLException.h"

#include "StoreTestSupport.h"

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Runs prepared statements against a real database file and checks what they return, what they
// throw and what a failure leaves behind. SetUp opens the connection and creates table t; a test
// then takes a statement with GetStatement, binds it, steps it, reads its columns and resets it
// before the next use. Step gives true while there is a row and false once the statement is done.
// Errors arrive as SQLException, and messageOf turns them into text so that a test can compare the
// line and error number. The last case needs no database and calls the throwing helpers directly.
class DBStatementTest : public StoreTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, c.OpenDatabase(widePath("s.db")));
        // The UNIQUE on s is what the constraint tests violate. Rows that leave s unset do not
        // collide, since SQLite treats NULLs as distinct.
        ASSERT_TRUE(c.Execute(L"CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, big INTEGER, s TEXT UNIQUE);"));
    }

    // The condition is pasted into the SQL as it stands, so a text value needs its own quotes, as
    // in s = 'free'. The default 1 holds for every row. An aggregate without GROUP BY gives
    // exactly one row, even on an empty table, so first() always has one to go to.
    int64_t count(const std::wstring& where = L"1")
    {
        DBResultTable table;
        EXPECT_TRUE(c.Execute(L"SELECT count(*) FROM t WHERE " + where + L";", table));
        table.first();
        return table.getInt64(0);
    }

    DBConnection c;
};

// Exceptions of other types pass through. When nothing is thrown the placeholder comes back, so a
// comparison with an expected message fails visibly.
std::wstring messageOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const SQLException& e) {
        return e.getMessage();
    }
    return L"(no exception)";
}

// A text shorter than the prefix compares unequal instead of throwing, because compare cuts the
// length to what is there and position 0 is valid even in an empty string.
bool startsWith(const std::wstring& text, const std::wstring& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

TEST_F(DBStatementTest, BindStepAndReadColumnsByIndexAndByName)
{
    DBStatement insert = c.GetStatement(L"INSERT INTO t(n, big, s) VALUES(?, ?, ?)");
    // The low 32 bits of this value are all zero, so a binder or reader that went through an int
    // would give 0 instead.
    const int64_t big = std::numeric_limits<int64_t>::min();
    insert.BindInt(1, -5);
    insert.BindInt64(2, big);
    insert.BindText(3, L"first");
    // An INSERT yields no row, so false here means that it ran to its end.
    EXPECT_FALSE(insert.Step());
    insert.Reset();
    EXPECT_EQ(1, c.LastInsertRowId());

    // Parameters count from 1 and columns from 0. The alias matters for the lookups by name below:
    // the column answers to "number" and no longer to "n".
    DBStatement select = c.GetStatement(L"SELECT id, n AS number, big, s, NULL AS absent FROM t WHERE id = ?");
    select.BindInt64(1, 1);
    ASSERT_TRUE(select.Step());
    EXPECT_EQ(1, select.ColumnInt(0));
    EXPECT_EQ(-5, select.ColumnInt(1));
    EXPECT_EQ(big, select.ColumnInt64(2));
    EXPECT_EQ(L"first", select.ColumnText(3));
    // A NULL reads as an empty text, so this reader alone cannot tell the two apart.
    EXPECT_EQ(L"", select.ColumnText(4));
    EXPECT_EQ(-5, select.ColumnIntByName(L"number"));
    EXPECT_EQ(big, select.ColumnInt64ByName(L"big"));
    EXPECT_EQ(L"first", select.ColumnTextByName(L"s"));
    // Names the statement has no column for.
    EXPECT_EQ(L"", select.ColumnTextByName(L"n"));
    EXPECT_EQ(0, select.ColumnIntByName(L"missing"));
    EXPECT_EQ(0, select.ColumnInt64ByName(L""));
    EXPECT_FALSE(select.Step());
    select.Reset();

    // Reset keeps the bindings: the same row comes again.
    ASSERT_TRUE(select.Step());
    EXPECT_EQ(L"first", select.ColumnText(3));
    select.Reset();
}

TEST_F(DBStatementTest, TextsOutsideAsciiSurviveBindingAndReading)
{
    const std::vector<std::wstring> texts = {
        L"\u00e9", L"\u65e5\u672c", L"\U0001F600", L"a \u00e9 \u65e5 \U0001F600 \U00010348 z", L"", L"tab\tquote\"nul-free",
    };
    DBStatement insert = c.GetStatement(L"INSERT INTO t(id, s) VALUES(?, ?)");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        insert.BindInt(1, static_cast<int>(i + 1));
        insert.BindText(2, texts[i]);
        EXPECT_FALSE(insert.Step());
        // SQLite refuses to bind a statement that was stepped and not reset, so the next round
        // depends on this.
        insert.Reset();
    }
    DBStatement select = c.GetStatement(L"SELECT s, length(s), hex(s) FROM t WHERE id = ?");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        select.BindInt(1, static_cast<int>(i + 1));
        ASSERT_TRUE(select.Step());
        EXPECT_EQ(texts[i], select.ColumnText(0));
        // SQLite counts characters: a code point above U+FFFF is one, so
        // it was stored as one UTF-8 sequence, not as two halves.
        EXPECT_EQ(static_cast<int>(texts[i].size()), select.ColumnInt(1));
        std::string hex;
        // The bytes are taken as unsigned char because a negative char would reach the format as
        // FFFFFFC3 instead of C3. For U+00E9 the loop builds "C3A9", which is what hex(s) gives
        // for the stored bytes.
        for (unsigned char b : kiv::platform::wideToUtf8(texts[i])) {
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02X", b);
            hex += buf;
        }
        EXPECT_EQ(kiv::platform::utf8ToWide(hex), select.ColumnText(2));
        select.Reset();
    }
}

TEST_F(DBStatementTest, SchemaChangeByAnotherConnectionIsMetTransparently)
{
    DBStatement insert = c.GetStatement(L"INSERT INTO t(id, s) VALUES(7, 'seven')");
    insert.Step();
    DBStatement select = c.GetStatement(L"SELECT id, s FROM t WHERE id = ?");
    select.BindInt(1, 7);
    ASSERT_TRUE(select.Step());
    // Ends the read. Otherwise the select would still be in the middle of its row, holding its
    // read lock while the other connection changes the schema.
    select.Reset();

    DBConnection other;
    ASSERT_EQ(S_OK, other.OpenDatabase(widePath("s.db")));
    ASSERT_TRUE(other.Execute(L"ALTER TABLE t ADD COLUMN extra TEXT; CREATE TABLE u(x);"));

    ASSERT_TRUE(select.Step()); // the binding of 7 survives the new preparation
    EXPECT_EQ(7, select.ColumnIntByName(L"id"));
    EXPECT_EQ(L"seven", select.ColumnTextByName(L"s"));
}

TEST_F(DBStatementTest, ConstraintViolationThrowsTheSpecificCodeAndWritesNothing)
{
    DBStatement insert = c.GetStatement(L"INSERT INTO t(s) VALUES(?)");
    insert.BindText(1, L"same");
    insert.Step();
    insert.Reset();
    insert.BindText(1, L"same");
    const std::wstring message = messageOf([&] { insert.Step(); });
    // Only the start is compared because SQLite's own text follows the line break. 19 is
    // SQLITE_CONSTRAINT.
    EXPECT_TRUE(startsWith(message, L"line 212: error 19\n")) << message;
    EXPECT_NE(std::wstring::npos, message.find(L"UNIQUE constraint failed: t.s")) << message;
    EXPECT_TRUE(insert.isNull());
    // A constraint violation costs the caller the statement but not the connection, unlike the
    // generic error in the next test.
    EXPECT_FALSE(c.isBroken());
    EXPECT_EQ(1, count());
}

TEST_F(DBStatementTest, GenericStepErrorThrowsLine202AndMarksTheConnectionBroken)
{
    // Preparing succeeds because the bad text arrives only as a bound value, so the error first
    // shows in Step.
    DBStatement select = c.GetStatement(L"SELECT json(?)");
    select.BindText(1, L"{not json");
    const std::wstring message = messageOf([&] { select.Step(); });
    EXPECT_TRUE(startsWith(message, L"line 202: error 1\n")) << message;
    EXPECT_NE(std::wstring::npos, message.find(L"malformed JSON")) << message;
    EXPECT_TRUE(select.isNull());
    EXPECT_TRUE(c.isBroken());
}

// A failed step finalises its statement object; the next GetStatement of the
// same text must prepare anew instead of handing out the dead object, whether
// the caller stepped a copy or the cached handle itself.
TEST_F(DBStatementTest, FailedStepDropsTheCachedStatement)
{
    const std::wstring sql = L"INSERT INTO t(s) VALUES(?)";
    for (bool stepCopy : {true, false}) {
        SCOPED_TRACE(stepCopy ? "copy" : "cached handle");
        // Each round starts with 'taken' as the only row. The insert therefore collides both
        // times, and the 'free' row of the first round is gone before the second one counts it.
        ASSERT_TRUE(c.Execute(L"DELETE FROM t; INSERT INTO t(s) VALUES('taken');"));
        if (stepCopy) {
            DBStatement insert = c.GetStatement(sql);
            insert.BindText(1, L"taken");
            EXPECT_TRUE(startsWith(messageOf([&] { insert.Step(); }), L"line 212: error 19\n"));
        } else {
            // Bound by reference, so this is the connection's own handle, and the failing step
            // clears that one and not a copy.
            DBStatement& insert = c.GetStatement(sql);
            insert.BindText(1, L"taken");
            EXPECT_TRUE(startsWith(messageOf([&] { insert.Step(); }), L"line 212: error 19\n"));
            EXPECT_TRUE(insert.isNull());
        }
        DBStatement again = c.GetStatement(sql);
        ASSERT_FALSE(again.isNull());
        EXPECT_EQ(&c, again.getImpl()->getConnection());
        again.BindText(1, L"free");
        EXPECT_FALSE(again.Step());
        again.Reset();
        EXPECT_EQ(1, count(L"s = 'free'"));
    }
}

void schemaFault(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_error(context, "schema keeps changing", -1);
    // Has to come second, because sqlite3_result_error sets the code to SQLITE_ERROR; in the other
    // order the step would not report a schema change.
    sqlite3_result_error_code(context, SQLITE_SCHEMA);
}

// A step that keeps reporting a schema change is re-prepared twice; the third
// report is an error, not an empty result.
TEST_F(DBStatementTest, ThirdSchemaChangeInARowThrows)
{
    // The function is known to this connection only and must be registered before the statement
    // that names it is prepared.
    ASSERT_EQ(SQLITE_OK, sqlite3_create_function(c.getHandle(), "schema_fault", 0, SQLITE_UTF8, nullptr, schemaFault, nullptr, nullptr));
    DBStatement select = c.GetStatement(L"SELECT schema_fault()");
    const std::wstring message = messageOf([&] { select.Step(); });
    // 17 is SQLITE_SCHEMA. Two reports are answered by preparing again, and the third comes out
    // here.
    EXPECT_TRUE(startsWith(message, L"line 212: error 17\n")) << message;
    EXPECT_TRUE(select.isNull());
    EXPECT_FALSE(c.isBroken());
}

TEST_F(DBStatementTest, BindAndStepErrorsNameTheirLine)
{
    DBStatement select = c.GetStatement(L"SELECT ?");
    // The statement has one parameter, so 2, 0 and 3 are all out of range, and 25 is SQLITE_RANGE.
    // A failed bind does not drop the statement: the same handle serves all three calls.
    EXPECT_EQ(L"line 93: error 25\n", messageOf([&] { select.BindInt(2, 1); }));
    EXPECT_EQ(L"line 99: error 25\n", messageOf([&] { select.BindInt64(0, 1); }));
    EXPECT_EQ(L"line 111: error 25\n", messageOf([&] { select.BindText(3, L"x"); }));

    // A handle without a statement object refuses binding and stepping with 21, SQLITE_MISUSE,
    // while Reset does nothing and the readers give empty values.
    DBStatement empty;
    EXPECT_EQ(L"line 93: error 21\n", messageOf([&] { empty.BindInt(1, 1); }));
    EXPECT_EQ(L"line 212: error 21\n", messageOf([&] { empty.Step(); }));
    EXPECT_NO_THROW(empty.Reset());
    EXPECT_EQ(L"", empty.ColumnText(0));
    EXPECT_EQ(0, empty.ColumnInt64(0));
}

TEST_F(DBStatementTest, HandlesShareOneObjectUntilTheLastIsDropped)
{
    DBStatement a = c.GetStatement(L"SELECT 41 + ?");
    DBStatement b = DBStatement::DBStatement_copy(a);
    DBStatement d;
    d = b;
    d = d; // assigning a handle to itself keeps the object
    EXPECT_EQ(a.getImpl(), d.getImpl());
    // Dropping two of the three handles must not finalise the statement, since d still shares it.
    a.release();
    b.release();
    EXPECT_TRUE(a.isNull());
    d.BindInt(1, 1);
    ASSERT_TRUE(d.Step());
    EXPECT_EQ(42, d.ColumnInt(0));
    d.Reset();
    DBStatement moved = std::move(d);
    EXPECT_TRUE(d.isNull());
    // The bound 1 survives both Reset and the move, so 41 + 1 comes out again without a new bind.
    ASSERT_TRUE(moved.Step());
    EXPECT_EQ(42, moved.ColumnInt(0));
}

TEST(SQLException, MessagesCarryLineCodeAndSqliteText)
{
    try {
        throwSQLError(5, 230);
    } catch (const SQLException& e) {
        EXPECT_EQ(L"line 230: error 5\n", e.getMessage());
    }
    try {
        // SQLite's text is UTF-8: the bytes C3 A9 become the single character U+00E9 in the
        // message.
        throwSQLErrorWithMessage(19, "UNIQUE constraint failed: caf\xc3\xa9.s", 212);
    } catch (const SQLException& e) {
        EXPECT_EQ(L"line 212: error 19\nUNIQUE constraint failed: caf\u00e9.s\n", e.getMessage());
        const SQLException copy = e;
        EXPECT_EQ(e.getMessage(), copy.getMessage());
    }
    try {
        // A null text counts as an empty one, but its closing line break is still written, hence
        // two breaks in a row.
        throwSQLErrorWithMessage(1, nullptr, 202);
    } catch (const SQLException& e) {
        EXPECT_EQ(L"line 202: error 1\n\n", e.getMessage());
    }
}

} // namespace
