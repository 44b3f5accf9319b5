/*
 * Checks the rules common to the tables that keep one row per text, such as words, names, values
 * and root folders. An object made from a text looks up its key, one made from a key looks up its
 * text, and addToDB either stores the text or takes over the key of the row that has it. Removal
 * first asks isLinked and leaves a row that is still used. The key tells the state: 0 means not
 * looked up, -1 not found.
 */
#include "ModelTestSupport.h"

#include "kiv/store/CNodeName.h"
#include "kiv/store/CNodeText.h"
#include "kiv/store/CPropName.h"
#include "kiv/store/CPropValue.h"
#include "kiv/store/CRootPath.h"
#include "kiv/store/CWord.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/DBStatementImpl.h"

#include <sqlite3.h>

#include <ctime>
#include <string>

namespace {

using TextTableTest = BuiltLibraryTest;

TEST_F(TextTableTest, AnExistingTextKeepsItsKey)
{
    CPropName album(holder.get(), L"album");
    // The built library already holds this name under key 1, and adding it again must leave the
    // number of names at 51.
    EXPECT_EQ(album.getID(), 1);
    EXPECT_EQ(album.addToDB(), 0);
    EXPECT_EQ(album.getID(), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM PropName"), 51);
    // A second object on the same text after the row exists: no new key.
    CWord first(holder.get(), L"hello");
    ASSERT_EQ(first.addToDB(), 0);
    CWord again(holder.get(), L"hello");
    EXPECT_EQ(again.addToDB(), 0);
    EXPECT_EQ(again.getID(), first.getID());
}

TEST_F(TextTableTest, TextsAreTrimmedAndComparedByTheTablesRules)
{
    // Each case stores one text and looks up another; same tells whether both must lead to one
    // row.
    const struct {
        const char* what;
        std::wstring stored;
        std::wstring looked;
        bool same;
    } cases[] = {
        {"outer white space", L"  \tRock \n", L"Rock", true},
        {"value case", L"Rock", L"ROCK", true},
        {"non-ASCII value case", L"\u00c9mile", L"\u00e9mile", false}, // SQLite's NOCASE folds ASCII only
        {"non-ASCII value", L"Bj\u00f6rk \u2603", L"Bj\u00f6rk \u2603", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPropValue stored(holder.get(), c.stored);
        ASSERT_EQ(stored.addToDB(), 0);
        CPropValue looked(holder.get(), c.looked);
        // When the texts differ by the table's rules, the lookup gives -1 and so can't equal the
        // stored key.
        EXPECT_EQ(looked.getID() == stored.getID(), c.same);
        CPropValue byKey(stored.getID(), holder.get());
        CStdStr<wchar_t> trimmed(c.stored);
        trimmed.TrimLeft();
        trimmed.TrimRight();
        // The row keeps the letter case it was stored with and loses only the outer white space.
        EXPECT_EQ(byKey.getText(), trimmed);
    }
    // Names and words compare with case.
    CPropName name(holder.get(), L"Album");
    // The library has "album" but not "Album", so the lookup finds nothing.
    EXPECT_EQ(name.getID(), -1);
    CWord lower(holder.get(), L"word"), upper(holder.get(), L"Word");
    ASSERT_EQ(lower.addToDB(), 0);
    ASSERT_EQ(upper.addToDB(), 0);
    EXPECT_NE(lower.getID(), upper.getID());
    // Root folders that differ only in case share a row.
    CRootPath music(holder.get(), L"/home/a/Music"), other(holder.get(), L"/home/a/music");
    ASSERT_EQ(music.addToDB(), 0);
    ASSERT_EQ(other.addToDB(), 0);
    EXPECT_EQ(music.getID(), other.getID());
}

TEST_F(TextTableTest, NumbersAndTimesBecomeTexts)
{
    // This number does not fit in 32 bits, so it shows that the 64-bit constructor keeps the full
    // value.
    EXPECT_EQ(CPropValue(holder.get(), static_cast<int64_t>(-9000000000)).getText(), L"-9000000000");
    EXPECT_EQ(CPropValue(holder.get(), static_cast<int32_t>(42)).getText(), L"42");
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 109 and 2 mean March 2009.
    local.tm_year = 2009 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    // Lets mktime find out about daylight saving time, so the text comes back the same in whatever
    // time zone the test runs.
    local.tm_isdst = -1;
    const int64_t seconds = std::mktime(&local);
    // Reaches the base constructor that takes a time, and supplies the isLinked that a table class
    // needs.
    struct Dated : CTextTable {
        Dated(AutoReleaseConnection* holder, int64_t seconds) : CTextTable(holder, TextTableTime{seconds}, L"PropValue")
        {
        }
        bool isLinked() override { return false; }
    };
    EXPECT_EQ(Dated(holder.get(), seconds).getText(), L"2009-03-04 05:06:07");
}

TEST_F(TextTableTest, RemovalNeedsALookedUpKeyAndNoLinks)
{
    CWord word(holder.get(), L"lonely");
    ASSERT_EQ(word.addToDB(), 0);
    CWord textOnly(holder.get(), L"lonely");
    EXPECT_EQ(textOnly.removeFromDB(), 0); // key 0: never looked up, nothing deleted
    EXPECT_EQ(count(L"SELECT count(*) FROM Word WHERE Text='lonely'"), 1);

    // The link row alone counts as a use; node 5 itself does not exist.
    ASSERT_TRUE(run(L"INSERT INTO NodeWordMap VALUES (" + std::to_wstring(word.getID()) + L", 5, 0);"));
    EXPECT_EQ(word.removeFromDB(), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM Word WHERE Text='lonely'"), 1); // still used by node 5
    ASSERT_TRUE(run(L"DELETE FROM NodeWordMap;"));
    // The same object works again: a refused removal leaves its key in place.
    EXPECT_EQ(word.removeFromDB(), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM Word WHERE Text='lonely'"), 0);

    // Names are never deleted.
    CPropName album(holder.get(), L"album");
    CNodeName root(holder.get(), L"root");
    // The keys are looked up first. With key 0 the removal would do nothing anyway, and the
    // surviving rows would prove nothing.
    ASSERT_GT(album.getID(), 0);
    ASSERT_GT(root.getID(), 0);
    EXPECT_EQ(album.removeFromDB(), 0);
    EXPECT_EQ(root.removeFromDB(), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM PropName WHERE Text='album'"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeName WHERE Text='root'"), 1);
}

TEST_F(TextTableTest, AValueStaysWhileAnythingUsesIt)
{
    // Each statement makes one kind of use, with %ID% replaced by the value's key. Containers
    // appears twice because a value can be used in either of its last two columns; 99 fills the
    // other one.
    const wchar_t* users[] = {
        L"INSERT INTO Property VALUES (1, %ID%, 4);",          L"INSERT INTO Containers VALUES (1, 0, 4, %ID%, 99);",
        L"INSERT INTO Containers VALUES (1, 0, 4, 99, %ID%);", // as a container's media type
        L"INSERT INTO Medium_yearDecade VALUES (1, %ID%);",    L"INSERT INTO Medium_artist VALUES (1, %ID%);",
    };
    for (const wchar_t* user : users) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(user));
        CPropValue value(holder.get(), L"used value");
        ASSERT_EQ(value.addToDB(), 0);
        std::wstring sql(user);
        sql.replace(sql.find(L"%ID%"), 4, std::to_wstring(value.getID()));
        ASSERT_TRUE(run(sql));
        EXPECT_TRUE(value.isLinked());
        EXPECT_EQ(value.removeFromDB(), 0);
        EXPECT_EQ(count(L"SELECT count(*) FROM PropValue WHERE Text='used value'"), 1);
        // Emptying all four tables leaves the value unused, whichever statement ran in this round.
        ASSERT_TRUE(run(L"DELETE FROM Property; DELETE FROM Containers; DELETE FROM Medium_yearDecade; DELETE FROM "
                        L"Medium_artist;"));
        EXPECT_FALSE(value.isLinked());
        EXPECT_EQ(value.removeFromDB(), 0);
        EXPECT_EQ(count(L"SELECT count(*) FROM PropValue WHERE Text='used value'"), 0);
    }
}

TEST_F(TextTableTest, ADatabaseErrorCountsAsLinked)
{
    CRootPath folder(holder.get(), L"/srv/media");
    ASSERT_EQ(folder.addToDB(), 0);
    CNodeText text(holder.get(), L"piece");
    ASSERT_EQ(text.addToDB(), 0);
    CPropValue value(holder.get(), L"value");
    ASSERT_EQ(value.addToDB(), 0);
    // Takes away one table that each link check has to ask: RootPathTypes for the folder, Node for
    // the node text, Medium_genre for the value.
    ASSERT_TRUE(run(L"DROP TABLE RootPathTypes; DROP TABLE Node; DROP TABLE Medium_genre;"));
    // A check that can't be completed answers true, so that a row possibly in use is not deleted.
    EXPECT_TRUE(folder.isLinked());
    EXPECT_TRUE(text.isLinked());
    EXPECT_TRUE(value.isLinked());
    // The removal reports 0, just as for a row that is in use; only the row counts show that
    // nothing went.
    EXPECT_EQ(folder.removeFromDB(), 0);
    EXPECT_EQ(text.removeFromDB(), 0);
    EXPECT_EQ(value.removeFromDB(), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM RootPath"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeText"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM PropValue"), 1);
}

TEST_F(TextTableTest, LookupsOfMissingRowsAndWithoutHolder)
{
    CPropValue gone(123456, holder.get());
    EXPECT_EQ(gone.getText(), L"");
    // The key given at construction stays, even though no row was found for it.
    EXPECT_EQ(gone.getID(), 123456);

    CPropValue missing(holder.get(), L"never stored");
    EXPECT_EQ(missing.getID(), -1);
    EXPECT_EQ(missing.getID(), -1); // looked up again

    // Without a holder there is no table to ask: the key is known, the text stays empty.
    CPropName free(7, nullptr);
    EXPECT_EQ(free.getID(), 7);
    EXPECT_EQ(free.getText(), L"");
    CNodeText empty;
    EXPECT_EQ(empty.getID(), 0);
    // Unlike the lookups, storing without a holder is an error.
    EXPECT_EQ(empty.addToDB(), E_FAIL);
}

TEST_F(TextTableTest, ErrorsAreReportedByTheResult)
{
    ASSERT_TRUE(run(L"DROP TABLE Word;"));
    CWord word(holder.get(), L"x");
    EXPECT_EQ(word.getID(), -1);
    EXPECT_EQ(word.addToDB(), E_FAIL);
    EXPECT_EQ(word.getID(), -1);
    // For CWord an integer after the holder is a key, while for CPropValue it is a number to be
    // turned into text.
    CWord byKey(holder.get(), static_cast<int64_t>(3));
    EXPECT_EQ(byKey.getText(), L"");
    // The link check succeeds and finds no use, so the delete itself is what fails, and that is
    // reported; a failing link check would have given 0.
    EXPECT_EQ(byKey.removeFromDB(), E_FAIL); // its link table still exists, its own table not
}

// Inside a batch transaction the empty text, looked up and not found, is not
// asked of the table again until it is stored; a missing text that is not
// empty is asked each time, since a letter-case variant stored meanwhile
// would be its row.
TEST_F(TextTableTest, ABatchAsksForTheMissingEmptyTextOnce)
{
    // The counter below is read from the connection's statement for this text, so it must match
    // the one used by the lookup to the letter, including the space at the end.
    const std::wstring find = L"SELECT `PropValueID` FROM `PropValue` WHERE `Text`=? ";
    ASSERT_TRUE(holder->connection->BeginTransaction(true));
    const auto runs = [&] {
        // The last argument 0 reads the run counter without resetting it, which is why the test
        // compares with a value taken before.
        sqlite3_stmt* statement = holder->connection->GetStatement(find).getImpl()->getStatement();
        return sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_RUN, 0);
    };
    const int before = runs();
    for (int i = 0; i < 3; ++i) {
        // The blank is trimmed away, so this asks for the empty text.
        CPropValue empty(holder.get(), L" ");
        EXPECT_EQ(empty.getID(), -1);
    }
    // Three lookups, but only the first may run the statement.
    EXPECT_EQ(runs() - before, 1);

    // Stored in the same transaction: its key, not the absence, answers.
    CPropValue stored(holder.get(), L"");
    ASSERT_EQ(stored.addToDB(), 0);
    ASSERT_GT(stored.getID(), 0);
    CPropValue again(holder.get(), L"");
    EXPECT_EQ(again.getID(), stored.getID());

    CPropValue lower(holder.get(), L"rock");
    EXPECT_EQ(lower.getID(), -1);
    CPropValue upper(holder.get(), L"Rock");
    ASSERT_EQ(upper.addToDB(), 0);
    CPropValue lowerAgain(holder.get(), L"rock");
    EXPECT_EQ(lowerAgain.getID(), upper.getID());
    ASSERT_TRUE(holder->connection->CommitTransaction());
    EXPECT_EQ(count(L"SELECT count(*) FROM PropValue WHERE Text=''"), 1);
}

} // namespace
