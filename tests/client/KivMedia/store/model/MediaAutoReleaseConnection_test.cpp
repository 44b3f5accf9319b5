/*
 * Checks what a MediaAutoReleaseConnection adds to a pooled SQLite connection: two text
 * comparisons, SQL functions, and a commit hook that hands a mask of changed properties to the
 * search cache. The comparisons and the property bits are first tested as plain static functions,
 * then through SQL on a built library. For the hook, a recording application stands in for the
 * real one and keeps the masks it receives. Changes gather bits as statements run, and a commit
 * hands them on and clears them.
 */
#include "ModelTestSupport.h"

#include "kiv/store/KivMediaAppLink.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBResultTable.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/DBStatementImpl.h"

#include <sqlite3.h>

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
        // Just the sign is compared, because the size of the result varies: -3 for Music against
        // Music/Abc counts as -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        // Swapping the arguments must flip the sign, or a sort using this order would be
        // inconsistent.
        const int back = MediaAutoReleaseConnection::compareRecursive(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
    // An ancestor's distance is the length of the next segment.
    EXPECT_EQ(MediaAutoReleaseConnection::compareRecursive(L"Music", L"Music/Abc"), -3);
}

TEST(CompareInt, ReadsLeadingNumbersAsWtoi)
{
    // Text without a leading number reads as 0, and numbers beyond 32 bits stop at the nearest
    // limit, so 99999999999 equals 2147483647. The last row rules out comparing by 32-bit
    // subtraction: 2147483647 minus -2147483648 does not fit and would wrap to -1, the wrong sign.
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
    // A property may own two neighbouring bits, as country does with 0x2 and 0x4, and two
    // properties may share one: yearDecade's 0x6000 contains year's 0x4000. Names are matched with
    // case, so Album gives 0, as does path, which has no bits.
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
    // One entry per call, in order, so tests can tell two commits from one commit with a joined
    // mask.
    void invalidateSearchCache(uint32_t mask) override { masks.push_back(mask); }
    std::vector<uint32_t> masks;
};

class HolderTest : public BuiltLibraryTest {
protected:
    void SetUp() override
    {
        BuiltLibraryTest::SetUp();
        // The recorder has to be in place before the commit below, so that the leftover bits go to
        // it and can be dropped.
        setKivMediaApp(&recorder);
        // Bits left by earlier tests of the process go with this commit.
        commit(L"SELECT 1;");
        recorder.masks.clear();
    }
    void TearDown() override
    {
        // The link was given the address of a fixture member, so it is cleared before the fixture
        // is destroyed.
        setKivMediaApp(nullptr);
        BuiltLibraryTest::TearDown();
    }
    // Runs sql in a transaction of its own; true when begin, sql and commit all succeed.
    bool commit(const std::wstring& sql)
    {
        if (!holder->connection->BeginTransaction(false))
            return false;
        const bool ran = run(sql);
        // CommitTransaction stands first so that it is called even when sql failed. With the
        // operands swapped, a failed statement would leave the transaction open for the next call.
        return holder->connection->CommitTransaction() && ran;
    }
    // The first column of the result as texts, in row order; empty without rows.
    std::vector<std::wstring> column(const std::wstring& sql)
    {
        DBResultTable table;
        EXPECT_TRUE(holder->connection->Execute(sql, table));
        std::vector<std::wstring> out;
        for (table.first(); !table.isEmpty();) {
            out.push_back(table.getString(0));
            // atEnd is read after next has moved on. The loop ends here, since the condition above
            // merely keeps an empty table out.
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
    // Insert and update were committed apart, so country's mask arrives twice.
    EXPECT_EQ(recorder.masks, (std::vector<uint32_t>{0x6, 0x6}));
    recorder.masks.clear();

    // A rolled-back change hands nothing on; its bits wait for the next commit.
    ASSERT_TRUE(holder->connection->BeginTransaction(false));
    // Sets album's bit 0x1, which the rollback does not take back.
    ASSERT_TRUE(run(L"INSERT INTO Medium_album VALUES (1, 7);"));
    ASSERT_TRUE(holder->connection->RollbackTransaction());
    EXPECT_TRUE(recorder.masks.empty());
    ASSERT_TRUE(commit(L"DELETE FROM Medium_year WHERE mediumId=1;"));
    // Hands nothing on, which shows that the commit before it cleared the album bit. Otherwise the
    // masks would be 0x1 twice.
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

// In the last query 12 is less than 123, giving 1. Reading on past the given lengths would compare
// 123456 with 1234 and give 0.
TEST_F(HolderTest, CollationsSortByTheGivenLengths)
{
    ASSERT_TRUE(run(L"CREATE TABLE t(v TEXT);"
                    L"INSERT INTO t VALUES ('Music/B'), ('Music/A/x'), ('Music'), ('music/a'), ('10'), ('9');"));
    // LIKE ignores ASCII case, so music/a is picked too. It sorts before Music/A/x as its
    // ancestor, and that path sorts before Music/B as the deeper one.
    EXPECT_EQ(column(L"SELECT v FROM t WHERE v LIKE 'm%' ORDER BY v COLLATE compareRecursive, v"),
              (std::vector<std::wstring>{L"Music", L"music/a", L"Music/A/x", L"Music/B"}));
    // As plain text 10 would come before 9.
    EXPECT_EQ(column(L"SELECT v FROM t WHERE v GLOB '[0-9]*' ORDER BY v COLLATE compareInt"),
              (std::vector<std::wstring>{L"9", L"10"}));
    // substr hands SQLite's comparison texts that are not terminated where they end.
    EXPECT_EQ(column(L"SELECT substr('123456', 1, 2) < substr('1234', 1, 3) COLLATE compareInt"),
              (std::vector<std::wstring>{L"1"}));
}

TEST_F(HolderTest, TheRecursiveCollationOrdersAsTheWideComparison)
{
    // UTF-8 bytes, compared in SQL by the collation and in wide text by compareRecursive.
    const struct {
        const char* a;
        const char* b;
    } cases[] = {
        {"Music/A/x", "Music/B"}, {"Music/A", "Music/B"},     {"Music", "Music/A"},  {"music/a", "Music/A"},
        {"/Music//A/", "Music/A"}, {"", ""},                  {"", "a"},             {"Mu\xc3\xa9", "Mu\xc3\x89"},
        {"Mu\xc3\xa9", "Muz"},    {"\xe2\x82\xac/x", "\xf0\x9f\x8e\xb5"}, {"a\xff/b", "a\xef\xbf\xbd/b"},
        {"a\xff", "a~"},          {"Z/a", "a/Z/b"},          {"Photos/2020/img1.jpg", "Photos/2020"},
    };
    // A blob cast to TEXT keeps its bytes, so even the invalid byte 0xff reaches the collation
    // unchanged. COLLATE on the right operand governs the whole comparison. ?1 and ?2 appear twice
    // but are bound once.
    DBStatement& compare = holder->connection->GetStatement(
        L"SELECT CASE WHEN CAST(?1 AS TEXT) < CAST(?2 AS TEXT) COLLATE compareRecursive THEN -1 "
        L"WHEN CAST(?1 AS TEXT) = CAST(?2 AS TEXT) COLLATE compareRecursive THEN 0 ELSE 1 END");
    for (const auto& c : cases) {
        for (const bool swapped : {false, true}) {
            const std::string a = swapped ? c.b : c.a;
            const std::string b = swapped ? c.a : c.b;
            SCOPED_TRACE(a + " vs " + b);
            compare.BindBlob(1, a.data(), static_cast<int32_t>(a.size()));
            compare.BindBlob(2, b.data(), static_cast<int32_t>(b.size()));
            ASSERT_TRUE(compare.Step());
            const int r = MediaAutoReleaseConnection::compareRecursive(kiv::platform::utf8ToWide(a),
                                                                       kiv::platform::utf8ToWide(b));
            EXPECT_EQ((r > 0) - (r < 0), compare.ColumnInt(0));
            // SQLite refuses new binds on a statement that has been stepped and not reset.
            compare.Reset();
        }
    }
}

TEST_F(HolderTest, AStatementKeptForTheNextHolderIsNotPreparedAgain)
{
    // Uses both a function and a collation of the holder's set-up, because redefining either makes
    // SQLite expire prepared statements.
    const std::wstring sql = L"SELECT myAtoi(v) FROM (SELECT '7' AS v) ORDER BY v COLLATE compareRecursive";
    DBConnection* kept = holder->connection;
    {
        DBStatement& statement = kept->GetStatement(sql);
        ASSERT_TRUE(statement.Step());
        statement.Reset();
    }
    // The old holder must let go first; while it holds the connection, the pool would have to hand
    // out another one.
    holder.reset();
    holder = std::make_unique<MediaAutoReleaseConnection>(manager->getConnection(login));
    ASSERT_EQ(kept, holder->connection); // the pool hands the same connection out again
    DBStatement& statement = holder->connection->GetStatement(sql);
    ASSERT_TRUE(statement.Step());
    EXPECT_EQ(7, statement.ColumnInt(0));
    // The next holder's set-up did not expire it.
    EXPECT_EQ(0, sqlite3_stmt_status(statement.getImpl()->getStatement(), SQLITE_STMTSTATUS_REPREPARE, 0));
    // Two runs, one under each holder, show that this is the same prepared statement. The closing
    // 0 reads the counter without clearing it.
    EXPECT_EQ(2, sqlite3_stmt_status(statement.getImpl()->getStatement(), SQLITE_STMTSTATUS_RUN, 0));
    statement.Reset();
}

TEST_F(HolderTest, MyAtoiReadsTheLeadingNumberOfTexts)
{
    // ifnull is needed because myAtoi(NULL) stays NULL, and one NULL would turn the whole joined
    // text into NULL. 3.9 is cut to 3, not rounded.
    EXPECT_EQ(column(L"SELECT myAtoi(' 42 kbps') || '|' || myAtoi(7) || '|' || ifnull(myAtoi(NULL), 'null') || '|' "
                     L"|| myAtoi('x') || '|' || myAtoi(3.9) || '|' || typeof(myAtoi('5'))"),
              (std::vector<std::wstring>{L"42|7|null|0|3|integer"}));
}

TEST_F(HolderTest, EveryHolderEquipsItsConnection)
{
    // A second connection of the pool, equipped by its own holder.
    MediaAutoReleaseConnection second(manager->getConnection(L"alice"));
    ASSERT_NE(second.connection, nullptr);
    // The first connection is still held, so the pool must hand out a different one.
    ASSERT_NE(second.connection, holder->connection);
    EXPECT_TRUE(second.connection->Execute(L"SELECT myAtoi('1'), invalidate_genre();"));
    EXPECT_EQ(second.getApp(), app.get());
}

} // namespace
