// Statement texts with their values lifted out, and the statements a
// connection keeps for them.
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/DBStatementImpl.h"
#include "kiv/sqlite/LiftedStatementText.h"

#include "StoreTestSupport.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

/// The values as the test writes them: texts as they are, numbers with a '#'.
std::vector<std::string> valuesOf(const LiftedStatementText& lifted)
{
    std::vector<std::string> out;
    for (const auto& v : lifted.values())
        out.push_back(v.integer ? "#" + std::to_string(v.number) : v.text);
    return out;
}

TEST(LiftedStatementText, TextLiteralsAndPageBoundsBecomeParameters)
{
    const struct {
        const wchar_t* sql;
        const wchar_t* text;
        std::vector<std::string> values;
    } cases[] = {
        {L"SELECT a FROM t WHERE b='x' AND c = 'it''s' LIMIT 20 OFFSET 40",
         L"SELECT a FROM t WHERE b=?1 AND c = ?2 LIMIT ?3 OFFSET ?4", {"x", "it's", "#20", "#40"}},
        // Patterns, identifiers, comments, blobs and other numbers stay.
        {L"SELECT \"a'b\", [c'd], `e'f` FROM t WHERE v LIKE 'p%' ESCAPE '\\' AND w GLOB 'x*' -- 'note'\n"
         L"AND z = X'00' /* 'c' */ ORDER BY 2 LIMIT 5",
         L"SELECT \"a'b\", [c'd], `e'f` FROM t WHERE v LIKE 'p%' ESCAPE '\\' AND w GLOB 'x*' -- 'note'\n"
         L"AND z = X'00' /* 'c' */ ORDER BY 2 LIMIT ?1",
         {"#5"}},
        {L"SELECT 'é' AS n, t.a1 FROM t LIMIT 3", L"SELECT ?1 AS n, t.a1 FROM t LIMIT ?2", {"\xc3\xa9", "#3"}},
        // A text with parameters of its own, or with an open quote, stays whole.
        {L"SELECT a FROM t WHERE b=? AND c='x'", L"SELECT a FROM t WHERE b=? AND c='x'", {}},
        {L"SELECT a FROM t WHERE b=:name AND c='x'", L"SELECT a FROM t WHERE b=:name AND c='x'", {}},
        {L"SELECT 'open", L"SELECT 'open", {}},
        {L"SELECT '' LIMIT 1.5", L"SELECT ?1 LIMIT 1.5", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.sql));
        const LiftedStatementText lifted(c.sql);
        EXPECT_EQ(kiv::platform::wideToUtf8(c.text), kiv::platform::wideToUtf8(lifted.text()));
        EXPECT_EQ(c.values, valuesOf(lifted));
    }
}

class LiftedStatementTest : public StoreTest {};

TEST_F(LiftedStatementTest, TheSameTextOfOtherValuesRunsTheKeptStatement)
{
    DBConnection c;
    ASSERT_EQ(S_OK, c.OpenDatabase(widePath("x.db")));
    ASSERT_TRUE(c.Execute(L"CREATE TABLE t(k TEXT, v INTEGER); INSERT INTO t VALUES ('a', 1), ('b', 2), ('b', 3);"));
    const auto sum = [&](const std::wstring& key, sqlite3_stmt** prepared) {
        DBStatement s = c.GetLiftedStatement(L"SELECT total(v) FROM t WHERE k='" + key + L"' LIMIT 1");
        *prepared = s.getImpl()->getStatement();
        const int64_t total = s.Step() ? s.ColumnInt64(0) : -1;
        s.Reset();
        return total;
    };
    sqlite3_stmt* first = nullptr; // freed at once: its address may come again
    sqlite3_stmt* second = nullptr;
    sqlite3_stmt* third = nullptr;
    EXPECT_EQ(1, sum(L"a", &first));
    EXPECT_EQ(5, sum(L"b", &second)); // the second use is kept
    EXPECT_EQ(0, sum(L"it''s", &third));
    // The same statement ran the second and the third value; the first ran
    // a statement of its own.
    EXPECT_EQ(second, third);
    EXPECT_EQ(2, sqlite3_stmt_status(third, SQLITE_STMTSTATUS_RUN, 0));

    // A kept statement still running is left to its reader: the same text
    // gets a statement of its own meanwhile.
    DBStatement outer = c.GetLiftedStatement(L"SELECT k FROM t WHERE k='b' LIMIT 5");
    outer = c.GetLiftedStatement(L"SELECT k FROM t WHERE k='b' LIMIT 5");
    ASSERT_TRUE(outer.Step());
    DBStatement inner = c.GetLiftedStatement(L"SELECT k FROM t WHERE k='a' LIMIT 5");
    EXPECT_NE(outer.getImpl(), inner.getImpl());
    ASSERT_TRUE(inner.Step());
    EXPECT_EQ(L"a", inner.ColumnText(0));
    EXPECT_EQ(L"b", outer.ColumnText(0));
    ASSERT_TRUE(outer.Step());
    EXPECT_EQ(L"b", outer.ColumnText(0));
    EXPECT_FALSE(outer.Step());
}

TEST_F(LiftedStatementTest, TheCacheKeepsToItsBoundWhileHeld)
{
    DBConnection c;
    ASSERT_EQ(S_OK, c.OpenDatabase(widePath("x.db")));
    c.setKeptStatementLimit(2);
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 4; ++i) {
            DBStatement s = c.GetLiftedStatement(L"SELECT " + std::to_wstring(i) + L", 'x'");
            ASSERT_TRUE(s.Step());
            s.Reset();
        }
    int prepared = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(c.getHandle(), nullptr); s; s = sqlite3_next_stmt(c.getHandle(), s))
        ++prepared;
    EXPECT_EQ(2, prepared);
}

} // namespace
