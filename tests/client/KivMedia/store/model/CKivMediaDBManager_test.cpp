/*
 * Checks how logins are tied to numbered library files by the text file userMapping, where the
 * line "2 bob" stands for KivMedia2.db. The tests write that file themselves or let
 * getNewDBConnection append to it, then compare what the manager reports with the bytes left on
 * disk. Connections are borrowed through MediaAutoReleaseConnection, whose scope decides when they
 * go back. Failures arrive as VekException, with code 404 for a login that is not found and 1 for
 * one refused at creation.
 */
#include "ModelTestSupport.h"
#include "PropertyTestSupport.h"

#include "kiv/sqlite/DBConnection.h"

#include "kiv/vek/VekErrorKinds.h"
#include "kiv/vek/VekException.h"

#include <atomic>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The message of the VekException that fn throws, with its code.
template <typename Fn>
std::pair<int, std::wstring> thrown(Fn fn)
{
    // Only VekException is caught; another exception type escapes and fails the test.
    try {
        fn();
    } catch (const VekException& e) {
        return {e.getCode(), e.getMessage()};
    }
    // Code 0 stands for "nothing thrown" and differs from the 404 and 1 that the tests expect.
    return {0, L""};
}

class UserMappingTest : public LibraryTest {
protected:
    /// Opens and gives back a connection of login; its file path.
    std::wstring pathOf(const std::wstring& login)
    {
        // The path is copied into the result before the holder's scope ends and the connection
        // goes back.
        MediaAutoReleaseConnection holder(manager->getConnection(login));
        return holder.connection ? holder.connection->getPath() : std::wstring();
    }
};

TEST_F(UserMappingTest, LoginsMapToTheirNumberedFiles)
{
    // There is no line end after bob, so adding carol has to write one first.
    writeFile("userMapping", "1 alice\n2 bob");
    EXPECT_EQ(pathOf(L"bob"), folder + L"/KivMedia2.db");
    {
        MediaAutoReleaseConnection holder(manager->getNewDBConnection(L"carol"));
        ASSERT_NE(holder.connection, nullptr);
        EXPECT_EQ(holder.connection->getPath(), folder + L"/KivMedia3.db");
        // The way back, from an open connection to the login whose file it is on.
        EXPECT_EQ(manager->getUser(holder), L"carol");
    }
    EXPECT_EQ(readFileBytes(file("userMapping")), "1 alice\n2 bob\n3 carol");
    EXPECT_EQ(manager->getUsers(), (std::vector<std::wstring>{L"alice", L"bob", L"carol"}));
    EXPECT_TRUE(exists(file("KivMedia3.db")));
}

TEST_F(UserMappingTest, ReadingRulesOfTheMappingFile)
{
    const std::string longLogin(600, 'x');
    // Only the first blank splits a line, so a login may contain blanks itself. In the long case
    // "1 " takes 2 of the 511 bytes, which leaves 509 of the 600 letters, and bob's line is never
    // reached.
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::wstring> users;
    } cases[] = {
        {"CRLF line ends", "1 alice\r\n2 bob\r\n", {L"alice", L"bob"}},
        {"an empty line hides the rest", "1 alice\n\n2 bob", {L"alice"}},
        {"a CRLF empty line hides the rest", "1 alice\r\n\r\n2 bob", {L"alice"}},
        {"a blank inside a login", "1 john smith", {L"john smith"}},
        {"a line without a blank is its own login", "7\n8 bob", {L"7", L"bob"}},
        {"a number and a blank only", "1 \n2 bob", {L"bob"}},
        {"a long line is cut at 511 bytes and ends the reading",
         "1 " + longLogin + "\n2 bob",
         {std::wstring(509, L'x')}},
        {"non-ASCII logins", "1 J\xc3\xbcrgen", {L"J\u00fcrgen"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("userMapping", c.bytes);
        EXPECT_EQ(manager->getUsers(), c.users);
    }
}

// A fresh library has no account yet: no failure, and nothing above DEBUG;
// a mapping that is there but cannot be read is a failure.
TEST_F(UserMappingTest, NoAccountYetIsNoFailureButAnUnreadableMappingIs)
{
    const struct {
        const char* what;
        std::function<void()> prepare;
        bool failed;
    } cases[] = {
        {"no mapping yet", [this] { CKivMediaDBManager::prepareDataFolder(folder); }, false},
        {"an empty mapping", [this] { writeFile("userMapping", ""); }, false},
        {"a folder where the mapping should be",
         [this] { std::filesystem::create_directories(file("userMapping")); }, true},
        {"no data folder", [this] { std::filesystem::remove_all(folderBytes); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a data folder, and prepare() makes just what that case needs.
        std::filesystem::remove_all(folderBytes);
        c.prepare();
        auto log = std::make_shared<CapturingLog>();
        setModuleLogger(log);
        // Starts as the opposite of the expected value, so the case also fails if getUsers never
        // sets the flag.
        bool failed = !c.failed;
        const std::vector<std::wstring> users = manager->getUsers(&failed);
        // Takes the capturing logger out before the checks, so that it doesn't collect lines from
        // later cases.
        setModuleLogger(nullptr);
        EXPECT_TRUE(users.empty());
        EXPECT_EQ(failed, c.failed);
        EXPECT_FALSE(log->has(LOG_WARN, L"[CKivMediaDBManager::getUsers] No user found"));
        if (c.failed && std::string(c.what) != "no data folder") {
            EXPECT_TRUE(log->has(LOG_ERROR, L"[CKivMediaDBManager::getUsers] cannot read " + folder + L"/userMapping"));
        }
    }
}

TEST_F(UserMappingTest, AHiddenLoginIsNotFound)
{
    // Bob's line is in the file, but reading stops at the empty line above it, so opening his
    // library fails as if he had no line.
    writeFile("userMapping", "1 alice\n\n2 bob");
    EXPECT_EQ(thrown([&] { manager->getConnection(L"bob"); }),
              std::make_pair(404, std::wstring(L"Login 'bob' not found")));
}

TEST_F(UserMappingTest, EmptyAndUnknownLoginsAreNotFound)
{
    // A wrong login is the caller's mistake: a warning, never a fatal line.
    auto log = std::make_shared<CapturingLog>();
    setModuleLogger(log);
    // The result is dropped on purpose; this call is made for its log lines.
    thrown([&] { manager->getConnection(L"nobody"); });
    setModuleLogger(nullptr);
    EXPECT_TRUE(log->has(LOG_WARN, L"[CKivMediaDBManager::getConnection] Can't open DB Connection. Login 'nobody' not found"));
    EXPECT_FALSE(log->has(LOG_FATAL, L"[CKivMediaDBManager::getConnection] Can't open DB Connection. Login 'nobody' not found"));
    EXPECT_EQ(thrown([&] { manager->getConnection(L""); }),
              std::make_pair(
                  404, std::wstring(L"[CKivMediaDBManager::getConnection] Can't open DB Connection. Login is empty")));
    // No mapping file at all reads as empty.
    EXPECT_EQ(thrown([&] { manager->getConnection(L"alice"); }),
              std::make_pair(404, std::wstring(L"Login 'alice' not found")));
    writeFile("userMapping", "1 alice");
    EXPECT_EQ(thrown([&] { manager->getConnection(L"Alice"); }).first, 404); // logins match with case
    EXPECT_FALSE(pathOf(L"alice").empty());
}

TEST_F(UserMappingTest, LoginsThatALineCannotHoldAreRefusedBeforeAnyWrite)
{
    writeFile("userMapping", "1 alice");
    // A line end inside a login would start a mapping of its own, here "9 mallory". The explicit
    // length 5 keeps the text after the embedded NUL, where the plain constructor would stop. The
    // limit is 255 bytes of UTF-8, not characters: 86 euro signs take 258 bytes, 85 take exactly
    // 255. A lone surrogate has no UTF-8 form at all.
    const std::wstring refused[] = {L"",
                                    L"eve\n9 mallory",
                                    L"eve\r",
                                    std::wstring(L"eve\0x", 5),
                                    L"tab\there",
                                    L"del\x7f",
                                    std::wstring(256, L'a'),
                                    std::wstring(86, L'\u20ac'), // 258 bytes in UTF-8
                                    std::wstring(1, static_cast<wchar_t>(0xD800))};
    for (const std::wstring& login : refused) {
        // Creating and opening answer differently: a bad login is refused with 1 when it is new,
        // but to getConnection it is just one more unknown login.
        EXPECT_EQ(thrown([&] { manager->getNewDBConnection(login); }).first, 1);
        EXPECT_EQ(thrown([&] { manager->getConnection(login); }).first, 404);
    }
    EXPECT_EQ(readFileBytes(file("userMapping")), "1 alice");
    EXPECT_FALSE(exists(file("KivMedia2.db")));

    // The longest login that fits: 255 bytes.
    const std::wstring longest(85, L'\u20ac');
    MediaAutoReleaseConnection holder(manager->getNewDBConnection(longest));
    EXPECT_NE(holder.connection, nullptr);
    EXPECT_EQ(manager->getUsers().back(), longest);
}

TEST_F(UserMappingTest, ANewLoginAfterAFinalLineEndAddsNoEmptyLine)
{
    writeFile("userMapping", "1 alice\n");
    MediaAutoReleaseConnection holder(manager->getNewDBConnection(L"bob"));
    // A second line end would leave an empty line, and reading stops at an empty line, so bob
    // would be hidden right after being added.
    EXPECT_EQ(readFileBytes(file("userMapping")), "1 alice\n2 bob");
}

TEST_F(UserMappingTest, FilesAreCopiedFromTheTemplateOrMadeEmptyOwnerOnly)
{
    // Not a database, which doesn't matter here: the copy is made byte by byte, and the check
    // compares just the 14 bytes of this text.
    writeFile("KivMedia.db", "template bytes");
    {
        MediaAutoReleaseConnection holder(manager->getNewDBConnection(L"alice"));
    }
    EXPECT_EQ(readFileBytes(file("KivMedia1.db")).substr(0, 14), "template bytes");
    ::unlink(file("KivMedia.db").c_str());
    {
        MediaAutoReleaseConnection holder(manager->getNewDBConnection(L"bob"));
        EXPECT_NE(holder.connection, nullptr);
    }
    EXPECT_TRUE(exists(file("KivMedia2.db")));
    // An existing file of the new number is kept as it is.
    writeFile("KivMedia3.db", "");
    // The table marks the file: it would be missing if the new login had replaced the file with an
    // empty one.
    ASSERT_TRUE(exec(file("KivMedia3.db"), "CREATE TABLE kept(x);"));
    {
        MediaAutoReleaseConnection holder(manager->getNewDBConnection(L"carol"));
    }
    EXPECT_EQ(scalar(file("KivMedia3.db"), "SELECT count(*) FROM sqlite_master WHERE name='kept'"), "1");

    EXPECT_EQ(mode(folderBytes), 0700);
    for (const char* name : {"userMapping", "KivMedia1.db", "KivMedia2.db"})
        EXPECT_EQ(mode(file(name)), 0600) << name;
}

TEST_F(UserMappingTest, TheDataFolderIsMadeOwnerOnly)
{
    // The folder exists already with wider rights, so the manager has to tighten it; creating it
    // with 0700 only when missing would not be enough.
    ASSERT_EQ(::mkdir(folderBytes.c_str(), 0755), 0);
    MediaAutoReleaseConnection holder(manager->getNewDBConnection(L"alice"));
    EXPECT_EQ(mode(folderBytes), 0700);
}

TEST_F(UserMappingTest, DeletingALoginRewritesTheMappingAndRemovesItsFile)
{
    for (const wchar_t* login : {L"alice", L"bob"}) {
        MediaAutoReleaseConnection holder(manager->getNewDBConnection(login));
        ASSERT_NE(holder.connection, nullptr);
    }
    EXPECT_EQ(manager->deleteDB(L"alice"), S_OK);
    // Bob keeps number 2, since the number names his file; renumbering would point him at another
    // one.
    EXPECT_EQ(readFileBytes(file("userMapping")), "2 bob");
    // The mapping is rewritten by way of this second file, which must not stay behind.
    EXPECT_FALSE(exists(file("userMappingtmp")));
    EXPECT_FALSE(exists(file("KivMedia1.db")));
    EXPECT_EQ(mode(file("userMapping")), 0600);
    EXPECT_EQ(pathOf(L"bob"), folder + L"/KivMedia2.db"); // pools come back on demand
    EXPECT_EQ(thrown([&] { manager->getConnection(L"alice"); }).first, 404);
    {
        MediaAutoReleaseConnection holder(manager->getNewDBConnection(L"carol"));
        // Number 1 is free again but is not given out; the next number follows bob's 2.
        EXPECT_EQ(holder.connection->getPath(), folder + L"/KivMedia3.db");
    }
    EXPECT_EQ(readFileBytes(file("userMapping")), "2 bob\n3 carol");
}

TEST_F(UserMappingTest, ReadersWithoutTheLockAlwaysFindTheMapping)
{
    for (const wchar_t* login : {L"alice", L"bob"}) {
        MediaAutoReleaseConnection holder(manager->getNewDBConnection(login));
    }
    // deleteDB rewrites the mapping while getUsers reads it without the lock.
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::thread reader([&] {
        // Ends when the writer is done, or after 5000 reads at the latest.
        for (int i = 0; i < 5000 && !done.load(); ++i) {
            const std::vector<std::wstring> users = manager->getUsers();
            // Alice is on the first line and is never deleted, so an empty list or another first
            // login means that the reader caught the mapping missing or half written.
            if (users.empty() || users.front() != L"alice")
                misses.fetch_add(1);
        }
    });
    for (int i = 0; i < 40; ++i) {
        {
            // Each round appends carol and then removes her again, so the mapping is rewritten 40
            // times under the reader.
            MediaAutoReleaseConnection holder(manager->getNewDBConnection(L"carol"));
        }
        EXPECT_EQ(manager->deleteDB(L"carol"), S_OK);
    }
    done.store(true);
    // Joined before the count is read, so that no miss can still be added.
    reader.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(readFileBytes(file("userMapping")), "1 alice\n2 bob");
}

TEST_F(UserMappingTest, DeletingAnUnknownLoginOrAMissingFileFails)
{
    writeFile("userMapping", "1 alice\r\n7\r\n2 bob");
    // No line is removed, so the result is E_FAIL, yet the file has been written anew.
    EXPECT_EQ(manager->deleteDB(L"carol"), E_FAIL);
    // Rewritten all the same, with LF line ends and the lines as they were.
    EXPECT_EQ(readFileBytes(file("userMapping")), "1 alice\n7\n2 bob");
    EXPECT_EQ(manager->deleteDB(L"bob"), E_FAIL); // KivMedia2.db does not exist
    // Bob's line is gone although the call failed: the mapping is changed even when there is no
    // library file to remove. The line "7" has no blank and is carried over untouched.
    EXPECT_EQ(readFileBytes(file("userMapping")), "1 alice\n7");
    EXPECT_FALSE(exists(file("userMappingtmp")));
}

TEST_F(UserMappingTest, TheLoginOfAConnection)
{
    // A number of two digits, so that KivMedia12.db has to be matched as a whole and not as number
    // 1.
    writeFile("userMapping", "1 alice\n12 bob");
    MediaAutoReleaseConnection bob(manager->getConnection(L"bob"));
    EXPECT_EQ(manager->getUser(bob), L"bob");
    // A connection on a file that no line maps.
    DBConnection free(nullptr);
    ASSERT_EQ(free.OpenDatabase(folder + L"/KivMedia5.db"), S_OK);
    MediaAutoReleaseConnection other(nullptr);
    // Lends the holder a connection that the manager never gave out; it belongs to this function's
    // stack.
    other.connection = &free;
    EXPECT_EQ(manager->getUser(other), L"");
    // Detached before the holder is destroyed, which would otherwise give a stack object back to
    // the manager.
    other.connection = nullptr;
}

TEST_F(UserMappingTest, EachConnectionKeepsABoundedCacheWhateverTheFileAsks)
{
    // A library file asks for 70000 pages per connection (about 280 MB).
    ASSERT_EQ(app->buildDBScheme(L"alice"), S_OK);
    MediaAutoReleaseConnection first(manager->getConnection(L"alice"));
    // Held together with the first, so the two are separate connections and the limit is checked
    // on each.
    MediaAutoReleaseConnection second(manager->getConnection(L"alice"));
    for (DBConnection* connection : {first.connection, second.connection}) {
        ASSERT_NE(connection, nullptr);
        DBResultTable table;
        ASSERT_TRUE(connection->Execute(L"PRAGMA cache_size", table));
        table.first();
        // A positive size counts pages, taken as 4 KiB each. The file's own 70000 would come to
        // 280000 KiB, far above the limit of 16384 KiB, which 4096 pages just meet.
        const long long size = std::stoll(table.getString(0));
        // Negative: KiB; at most 16 MB either way.
        const long long kib = size < 0 ? -size : size * 4;
        EXPECT_GT(kib, 0);
        EXPECT_LE(kib, 16384) << size;
    }
}

// Listing the users of a missing folder gives an empty list and throws nothing.
TEST_F(UserMappingTest, AMissingFolderHasNoUsers) { EXPECT_TRUE(manager->getUsers().empty()); }

} // namespace
