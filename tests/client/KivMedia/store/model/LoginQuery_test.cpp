/*
 * Runs LoginQuery's readOne and readRows by login name against the ConfigurationRecords table of a
 * freshly built library. The fixture seeds rows through the held connection, while the queries
 * reach the database through the application's manager. readOne gives an optional value; readRows
 * hands rows to a callback and reports whether it could read. Binds follow the SQL text and fill
 * its placeholders from left to right.
 */
#include "ModelTestSupport.h"

#include "kiv/store/LoginQuery.h"

#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"
#include "kiv/vek/VekErrorKinds.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

class LoginQueryTest : public BuiltLibraryTest {
protected:
    void SetUp() override
    {
        // The base opens holder, which run needs for the insert.
        BuiltLibraryTest::SetUp();
        // A quote and a placeholder mark in the values: a value pasted into
        // the text would break the statement or match another row.
        ASSERT_TRUE(run(L"INSERT INTO ConfigurationRecords (Name, Value) VALUES "
                        L"('o''brien', 'it''s ?'), ('b', '2'), ('c', '3'), ('d', '4')"));
    }
};

TEST_F(LoginQueryTest, OneValueIsReadWithItsBindsAndAbsentWithoutARow)
{
    const wchar_t* const byName = L"SELECT Value FROM ConfigurationRecords WHERE Name=?";
    EXPECT_EQ(LoginQuery::readOne<std::wstring>(login, byName, std::wstring(L"o'brien")), L"it's ?");
    // nullopt keeps a missing row apart from a stored empty text.
    EXPECT_EQ(LoginQuery::readOne<std::wstring>(login, byName, L"missing"), std::nullopt);
    // Numbers bound and read at both widths; the first row only.
    EXPECT_EQ(LoginQuery::readOne<int64_t>(
                  login, std::wstring(L"SELECT CAST(Value AS INTEGER) * ? FROM ConfigurationRecords WHERE Name=?"),
                  int64_t{5000000000}, L"b"),
              int64_t{10000000000});
    // Names after b are c, d and o'brien, so the first row is c, and its text '3' plus 1 gives 4.
    EXPECT_EQ(LoginQuery::readOne<int32_t>(login, L"SELECT Value + ? FROM ConfigurationRecords WHERE Name>? ORDER BY Name",
                                           int32_t{1}, L"b"),
              4);
}

TEST_F(LoginQueryTest, RowsAreVisitedInOrderWithATextListBoundInTurn)
{
    std::vector<std::wstring> seen;
    // The list takes the two marks of IN, then b takes the third.
    const bool read = LoginQuery::readRows(
        login, L"SELECT Name || '=' || Value FROM ConfigurationRecords WHERE Name IN (?,?) OR Name=? ORDER BY Name",
        [&seen](const DBStatement& statement) { seen.push_back(statement.ColumnText(0)); },
        std::vector<std::wstring>{L"d", L"o'brien"}, L"b");
    EXPECT_TRUE(read);
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"b=2", L"d=4", L"o'brien=it's ?"}));
    // The same statement again on the pooled connection: it was reset.
    seen.clear();
    // With a list of one, its c and the second c fill IN and x goes to Name=?. A row named twice
    // in IN still comes once.
    EXPECT_TRUE(LoginQuery::readRows(
        login, L"SELECT Name || '=' || Value FROM ConfigurationRecords WHERE Name IN (?,?) OR Name=? ORDER BY Name",
        [&seen](const DBStatement& statement) { seen.push_back(statement.ColumnText(0)); },
        std::vector<std::wstring>{L"c"}, L"c", L"x"));
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"c=3"}));
}

TEST_F(LoginQueryTest, ErrorsReachTheCallerAndNoLibraryGivesNothing)
{
    const auto none = [](const DBStatement&) {};
    EXPECT_THROW(LoginQuery::readOne<std::wstring>(login, L"SELECT Nothing FROM NoSuchTable"), SQLException);
    EXPECT_THROW(LoginQuery::readRows(L"", L"SELECT Value FROM ConfigurationRecords", none), VekNotFoundException);
    // The fixture still owns the manager; taking it from the application is enough to make the
    // reads come back empty instead of throwing.
    holder.reset();
    app->setDBManager(nullptr);
    EXPECT_EQ(LoginQuery::readOne<std::wstring>(login, L"SELECT Value FROM ConfigurationRecords"), std::nullopt);
    EXPECT_FALSE(LoginQuery::readRows(login, L"SELECT Value FROM ConfigurationRecords", none));
}

} // namespace
