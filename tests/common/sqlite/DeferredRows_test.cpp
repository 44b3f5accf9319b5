// Rows of two keys held back inside a transaction: every statement that
// names their table, free text and the commit see them, in the order and
// with the replacements that inserts one by one would have made; a rollback
// drops them; outside a transaction they are written at once.
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBResultTable.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/DBStatementImpl.h"

#include "StoreTestSupport.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

class DeferredRowsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_EQ(S_OK, c.OpenDatabase(widePath("rows.db")));
        for (const wchar_t* table : {L"one", L"held"})
            ASSERT_TRUE(c.Execute(std::wstring(L"CREATE TABLE ") + table +
                                  L" (mediumId INTEGER NOT NULL, PropValueID INTEGER NOT NULL, UNIQUE (mediumId));"));
    }

    /// Every row of table with its row id, in row id order.
    std::wstring rows(const std::wstring& table)
    {
        std::wstring out;
        DBStatement& s = c.GetStatement(L"SELECT rowid, mediumId, PropValueID FROM " + table + L" ORDER BY rowid");
        while (s.Step())
            out += std::to_wstring(s.ColumnInt64(0)) + L":" + std::to_wstring(s.ColumnInt64(1)) + L"=" +
                   std::to_wstring(s.ColumnInt64(2)) + L" ";
        s.Reset();
        return out;
    }

    DBConnection c;
};

// Pairs with repeated keys: a replacement takes a new row id.
const std::vector<std::pair<int64_t, int64_t>> kRows = {{3, 30}, {1, 10}, {3, 31}, {2, 20}, {1, 11}, {9, 90}};

TEST_F(DeferredRowsTest, EveryReaderSeesTheRowsOfInsertsOneByOne)
{
    for (const auto& [a, b] : kRows) {
        DBStatement& s = c.GetStatement(L"INSERT OR REPLACE INTO one VALUES (?, ?)");
        s.BindInt64(1, a);
        s.BindInt64(2, b);
        s.Step();
        s.Reset();
    }
    const std::wstring oneByOne = rows(L"one");
    ASSERT_EQ(oneByOne.find(L"=30"), std::wstring::npos); // replaced
    ASSERT_NE(oneByOne.find(L"9=90"), std::wstring::npos);

    const auto count = [](DBStatement s) {
        const std::wstring out = s.Step() ? s.ColumnText(0) : L"(none)";
        s.Reset();
        return out;
    };
    const struct {
        const char* reader;
        std::function<std::wstring()> read;
        std::wstring expected;
    } readers[] = {
        {"a cached statement", [&] { return rows(L"held"); }, oneByOne},
        {"a statement made by hand",
         [&] { return count(DBStatement(new DBStatementImpl(&c, L"SELECT count(*) FROM held"))); }, L"4"},
        {"free text",
         [&] {
             DBResultTable table;
             c.Execute(L"SELECT count(*) FROM held;", table);
             table.first();
             return table.isEmpty() ? std::wstring(L"(none)") : table.getString(0);
         },
         L"4"},
        {"the commit",
         [&] {
             c.CommitTransaction();
             const std::wstring out = rows(L"held");
             c.BeginTransaction();
             return out;
         },
         oneByOne},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.reader);
        ASSERT_TRUE(c.Execute(L"DELETE FROM held;"));
        ASSERT_TRUE(c.BeginTransaction());
        for (const auto& [a, b] : kRows)
            c.deferRow(L"held", L"INSERT OR REPLACE INTO held", a, b);
        // A statement on another table leaves them waiting.
        EXPECT_EQ(count(c.GetStatement(L"SELECT count(*) FROM one")), L"4");
        EXPECT_EQ(reader.read(), reader.expected);
        ASSERT_TRUE(c.CommitTransaction());
        // Row ids too: the table is what the inserts one by one left.
        EXPECT_EQ(rows(L"held"), oneByOne);
    }
}

TEST_F(DeferredRowsTest, ARollbackDropsThemAndOutsideATransactionTheyAreWrittenAtOnce)
{
    ASSERT_TRUE(c.BeginTransaction());
    c.deferRow(L"held", L"INSERT OR REPLACE INTO held", 1, 10);
    ASSERT_TRUE(c.RollbackTransaction());
    ASSERT_TRUE(c.BeginTransaction());
    ASSERT_TRUE(c.CommitTransaction());
    EXPECT_EQ(rows(L"held"), L"");

    c.deferRow(L"held", L"INSERT OR REPLACE INTO held", 2, 20);
    DBConnection other;
    ASSERT_EQ(S_OK, other.OpenDatabase(widePath("rows.db")));
    DBResultTable table;
    ASSERT_TRUE(other.Execute(L"SELECT count(*) FROM held;", table));
    ASSERT_EQ(table.getRowCount(), 1u);
    table.first();
    EXPECT_EQ(table.getString(0), L"1");
}

} // namespace
