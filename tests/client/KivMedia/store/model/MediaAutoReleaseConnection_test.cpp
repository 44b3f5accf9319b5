#include "ModelTestSupport.h"

#include "kiv/service/KivMediaAppLink.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBResultTable.h"

#include <string>
#include <vector>

namespace {

TEST(CompareRecursive, OrdersAncestorsAndDeeperPathsFirst)
{
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    } cases[] = {
        {L"Music/A/x", L"Music/B", -1}, // deeper first at the differing level
        {L"Music/B", L"Music/A/x", 1},
        {L"Music/A", L"Music/B", -1}, // same depth: by the segments
        {L"Music/A/x", L"Music/B/y", -1},
        {L"Music", L"Music/A", -1}, // ancestor first
        {L"Music/A", L"Music", 1},
        {L"music/a", L"Music/A", 0},    // segments compare without case
        {L"/Music//A/", L"Music/A", 0}, // empty segments are skipped
        {L"", L"", 0},
        {L"", L"a", -1},
        {L"Mu\u00e9", L"Mu\u00c9", 1}, // only ASCII letters are folded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kiv::platform::wideToUtf8(c.a)) + " vs " + kiv::platform::wideToUtf8(c.b));
        const int r = MediaAutoReleaseConnection::compareRecursive(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        const int back = MediaAutoReleaseConnection::compareRecursive(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
    // An ancestor's distance is the length of the next segment.
    EXPECT_EQ(MediaAutoReleaseConnection::compareRecursive(L"Music", L"Music/Abc"), -3);
}

TEST(CompareInt, ReadsLeadingNumbersAsWtoi)
{
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    } cases[] = {
        {L"9", L"10", -1},
        {L"  42abc", L"42", 0},
        {L"-3", L"2", -1},
        {L"+7", L"7", 0},
        {L"abc", L"0", 0},
        {L"", L"0", 0},
        {L"99999999999", L"2147483647", 0},
        {L"-99999999999", L"-2147483648", 0},
        {L"2147483647", L"-2147483648", 1},
    };
    for (const auto& c : cases) {
        const int r = MediaAutoReleaseConnection::compareInt(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign)
            << kiv::platform::wideToUtf8(c.a) << " vs " << kiv::platform::wideToUtf8(c.b);
    }
}

TEST(InvalidationBits, SharedValuesCarryTheBitsOfTwoProperties)
{
    const struct {
        const wchar_t* property;
        uint32_t bits;
    } cases[] = {{L"album", 0x1},         {L"country", 0x6},       {L"importedDate", 0x60},
                 {L"trackNumber", 0x600}, {L"yearDecade", 0x6000}, {L"year", 0x4000},
                 {L"all", 0xFFFFFFFFu},   {L"Album", 0},           {L"path", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MediaAutoReleaseConnection::invalidationBits(c.property), c.bits)
            << kiv::platform::wideToUtf8(c.property);
}

/// Records the masks that the commit hook hands on.
class RecordingApp : public IKivMediaApp {
public:
    HRESULT vekRequest(std::wstring, std::wstring, const VARIANT&, VARIANT*, VEKFLAGS, VARIANT*) override { return 0; }
    void invalidateSearchCache(uint32_t mask) override { masks.push_back(mask); }
    std::vector<uint32_t> masks;
};

class HolderTest : public BuiltLibraryTest {
protected:
    void SetUp() override
    {
        BuiltLibraryTest::SetUp();
        setKivMediaApp(&recorder);
        // Bits left by earlier tests of the process go with this commit.
        commit(L"SELECT 1;");
        recorder.masks.clear();
    }
    void TearDown() override
    {
        setKivMediaApp(nullptr);
        BuiltLibraryTest::TearDown();
    }
    bool commit(const std::wstring& sql)
    {
        if (!holder->connection->BeginTransaction(false))
            return false;
        const bool ran = run(sql);
        return holder->connection->CommitTransaction() && ran;
    }
    std::vector<std::wstring> column(const std::wstring& sql)
    {
        DBResultTable table;
        EXPECT_TRUE(holder->connection->Execute(sql, table));
        std::vector<std::wstring> out;
        for (table.first(); !table.isEmpty();) {
            out.push_back(table.getString(0));
            if (table.next(), table.atEnd)
                break;
        }
        return out;
    }

    RecordingApp recorder;
};

TEST_F(HolderTest, ACommitHandsTheChangedSortedPropertiesToTheSearchCache)
{
    ASSERT_TRUE(commit(L"INSERT INTO Medium_country VALUES (1, 5);"));
    ASSERT_TRUE(commit(L"UPDATE Medium_country SET PropValueID=6 WHERE mediumId=1;"));
    EXPECT_EQ(recorder.masks, (std::vector<uint32_t>{0x6, 0x6}));
    recorder.masks.clear();

    // A rolled-back change hands nothing on; its bits wait for the next commit.
    ASSERT_TRUE(holder->connection->BeginTransaction(false));
    ASSERT_TRUE(run(L"INSERT INTO Medium_album VALUES (1, 7);"));
    ASSERT_TRUE(holder->connection->RollbackTransaction());
    EXPECT_TRUE(recorder.masks.empty());
    ASSERT_TRUE(commit(L"DELETE FROM Medium_year WHERE mediumId=1;"));
    ASSERT_TRUE(commit(L"DELETE FROM Medium_title;"));
    EXPECT_EQ(recorder.masks, (std::vector<uint32_t>{0x1})); // deletes of no row fire no trigger
    recorder.masks.clear();

    ASSERT_TRUE(commit(L"SELECT invalidate_all();"));
    EXPECT_EQ(recorder.masks, (std::vector<uint32_t>{0xFFFFFFFFu}));
}

TEST_F(HolderTest, ACommitWithoutChangesHandsNothingOn)
{
    ASSERT_TRUE(commit(L"INSERT INTO ConfigurationRecords VALUES ('x', 'y');"));
    EXPECT_TRUE(recorder.masks.empty());
}

TEST_F(HolderTest, CollationsSortByTheGivenLengths)
{
    ASSERT_TRUE(run(L"CREATE TABLE t(v TEXT);"
                    L"INSERT INTO t VALUES ('Music/B'), ('Music/A/x'), ('Music'), ('music/a'), ('10'), ('9');"));
    EXPECT_EQ(column(L"SELECT v FROM t WHERE v LIKE 'm%' ORDER BY v COLLATE compareRecursive, v"),
              (std::vector<std::wstring>{L"Music", L"music/a", L"Music/A/x", L"Music/B"}));
    EXPECT_EQ(column(L"SELECT v FROM t WHERE v GLOB '[0-9]*' ORDER BY v COLLATE compareInt"),
              (std::vector<std::wstring>{L"9", L"10"}));
    // substr hands SQLite's comparison texts that are not terminated where they end.
    EXPECT_EQ(column(L"SELECT substr('123456', 1, 2) < substr('1234', 1, 3) COLLATE compareInt"),
              (std::vector<std::wstring>{L"1"}));
}

TEST_F(HolderTest, MyAtoiReadsTheLeadingNumberOfTexts)
{
    EXPECT_EQ(column(L"SELECT myAtoi(' 42 kbps') || '|' || myAtoi(7) || '|' || ifnull(myAtoi(NULL), 'null') || '|' "
                     L"|| myAtoi('x') || '|' || myAtoi(3.9) || '|' || typeof(myAtoi('5'))"),
              (std::vector<std::wstring>{L"42|7|null|0|3|integer"}));
}

TEST_F(HolderTest, EveryHolderEquipsItsConnection)
{
    // A second connection of the pool, equipped by its own holder.
    MediaAutoReleaseConnection second(manager->getConnection(L"alice"));
    ASSERT_NE(second.connection, nullptr);
    ASSERT_NE(second.connection, holder->connection);
    EXPECT_TRUE(second.connection->Execute(L"SELECT myAtoi('1'), invalidate_genre();"));
    EXPECT_EQ(second.getApp(), app.get());
}

} // namespace
