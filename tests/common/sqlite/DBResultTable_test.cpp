// The result table's cursor and its readers, inside and outside the table.
#include "kiv/sqlite/DBResultTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// The tests fill tables by hand, without a database, and then read them through the cursor. Column
// names come first, then appendRow() opens a row and setCell() writes into the row appended last,
// with no cursor involved. Reading needs first(), after which next() moves on and atEnd tells a
// loop to stop.
DBResultTable tableOf(std::size_t rows)
{
    DBResultTable t;
    t.appendColumnName(L"a");
    t.appendColumnName(L"b");
    for (std::size_t i = 0; i < rows; ++i) {
        t.appendRow();
        t.setCell(0, std::to_wstring(i));
        t.setCell(1, L"row" + std::to_wstring(i));
    }
    return t;
}

TEST(DBResultTable, NextStopsOnTheLastRowAndSetsAtEnd)
{
    DBResultTable t = tableOf(3);
    EXPECT_FALSE(t.isEmpty());
    t.first();
    std::vector<std::wstring> seen;
    // With three rows, two calls of next() move the cursor and the third only sets atEnd, so the
    // last row is read once before the loop ends.
    for (; !t.atEnd; t.next())
        seen.push_back(t.getString(1));
    EXPECT_EQ((std::vector<std::wstring>{L"row0", L"row1", L"row2"}), seen);
    // The cursor stays on the last row, however often next is called.
    t.next();
    EXPECT_TRUE(t.atEnd);
    EXPECT_EQ(L"row2", t.getString(1));
    t.first();
    EXPECT_FALSE(t.atEnd);
    EXPECT_EQ(L"row0", t.getString(1));
}

TEST(DBResultTable, EmptyTableEndsAtOnceAndReadsNothing)
{
    DBResultTable t = tableOf(0);
    EXPECT_TRUE(t.isEmpty());
    t.first();
    t.next();
    EXPECT_TRUE(t.atEnd);
    EXPECT_EQ(L"", t.getString(0));
    EXPECT_EQ(0, t.getInt64(0));
}

TEST(DBResultTable, ReadersOutsideTheTableGiveEmptyAndZero)
{
    DBResultTable t = tableOf(2);
    t.first();
    // The table has columns 0 and 1, so 2 is the first index past the end and -1 lies below the
    // start.
    for (int column : {-1, 2, 100}) {
        EXPECT_EQ(L"", t.getString(column)) << column;
        EXPECT_EQ(0, t.getInt64(column)) << column;
    }
    t.clear();
    EXPECT_TRUE(t.isEmpty());
    EXPECT_TRUE(t.getColumnNames().empty());
    EXPECT_EQ(L"", t.getString(0)); // the cursor was kept, but its row is gone
    t.setCell(0, L"ignored");       // no row: nothing to set
    EXPECT_TRUE(t.isEmpty());
}

TEST(DBResultTable, GetInt64ReadsTheLeadingDecimalNumber)
{
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // no digit, so 3.9 gives 3 without rounding. Text with no digits there gives 0, and values
    // beyond 64 bits are held at the nearest limit instead of wrapping.
    const struct {
        const wchar_t* text;
        int64_t value;
    } cases[] = {
        {L"42", 42},
        {L"  \t-17", -17},
        {L"+8", 8},
        {L"12abc", 12},
        {L"3.9", 3},
        {L"NULL", 0},
        {L"", 0},
        {L"-", 0},
        {L"x1", 0},
        {L"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {L"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {L"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {L"-99999999999999999999", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        DBResultTable t;
        t.appendColumnName(L"v");
        t.appendRow();
        t.setCell(0, c.text);
        t.first();
        EXPECT_EQ(c.value, t.getInt64(0)) << "text \"" << c.text << "\"";
    }
}

} // namespace
