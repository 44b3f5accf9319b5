// The thumbnail store's operations: opening (new, upgraded, refused), bad
// input that must write nothing, reads and extraction, removals, a write that
// fails halfway, and many writers at once.
#include "kiv/imagestore/CKivTar.h"

#include "LogCapture.h"
#include "ThumbTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using CKivTarTest = ThumbStoreTest;

// Drives CKivTar against a real SQLite file and checks each outcome from outside as well: by SQL
// on the same file, by the file's raw bytes and by captured log lines. The first tests open the
// store themselves, because the state of the disk before LoadTar is what they vary. Those on
// StoreOpsTest get a loaded store from SetUp and go straight to writes, reads and removals.
// Entries and pictures live in two tables, so many checks compare both counts to show that neither
// is left without the other.
bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// GetFileBytes hands over a buffer that the caller must release with free. A failed read becomes
// the text "(none)", so it shows up as a plain mismatch in the comparing test.
std::string bytesOf(CKivTar& store, int32_t id)
{
    unsigned char* bytes = nullptr;
    int32_t size = 0;
    if (!store.GetFileBytes(id, bytes, size))
        return "(none)";
    std::string text(reinterpret_cast<char*>(bytes), size);
    std::free(bytes);
    return text;
}

TEST_F(CKivTarTest, AFileThatIsNoDatabaseIsRefusedAndKept)
{
    // A real store whose schema page is overwritten after the file header:
    // it opens, and only its statements find the damage.
    std::string damaged;
    {
        // The block destroys the store before its file is read as raw bytes.
        CKivTar store;
        ASSERT_TRUE(store.LoadTar());
        ASSERT_TRUE(store.AddFileBytes(L"/k", 1, 1, 1, "ab", 2, false, L""));
    }
    damaged = readFileBytes(dbFile());
    // Guards the fill below, which writes up to offset 4096 and needs that many bytes to be there.
    ASSERT_GT(damaged.size(), 4096u);
    // SQLite's file header takes the first 100 bytes and stays intact. The rest of the range holds
    // the schema's page, so the file still looks like a database until a statement needs the
    // schema.
    std::fill(damaged.begin() + 100, damaged.begin() + 4096, '\x5a');

    // The explicit length 16 keeps the zero byte that ends SQLite's signature; without the length
    // the string would stop before it.
    const struct {
        const char* what;
        std::string bytes;
        const char* fatal; // null: either of the two lines
    } cases[] = {
        {"text", std::string("these are not the pages of a database\n") + std::string(4000, 'q'), nullptr},
        {"a database header over garbage", std::string("SQLite format 3\0", 16) + std::string(8000, '\x5a'),
         nullptr},
        {"a store with a damaged schema page", damaged, "CKivTar::LoadTar upgrade threw exception ! "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dbFile(), c.bytes);
        LogCapture log;
        {
            // The store lives in its own block, so it is gone before the log and the file are
            // compared.
            CKivTar store;
            EXPECT_FALSE(store.LoadTar());
            EXPECT_FALSE(store.isLoaded());
            // Later operations fail one by one, without harm.
            EXPECT_FALSE(store.AddFileBytes(L"/k", 1, 1, 1, "ab", 2, false, L""));
            // A refused store must still answer: lookups give false and makeSpace reports 0
            // removed rows instead of failing in some other way.
            int32_t id = 0;
            int64_t time = 0;
            EXPECT_FALSE(store.IsFileInDB(L"/k", id, time));
            EXPECT_EQ(0, store.makeSpace(5));
        }
        const std::string text = log.text();
        // Only the damaged schema page is tied to one message. The other two files may be refused
        // when the transaction begins or at a later statement, and either line is accepted.
        if (c.fatal)
            EXPECT_TRUE(contains(text, c.fatal)) << text;
        else
            EXPECT_TRUE(contains(text, "CKivTar::LoadTar performUpgrade error during begin") ||
                        contains(text, "CKivTar::LoadTar upgrade threw exception ! "))
                << text;
        // Refusing must not repair, truncate or recreate the file: every byte has to match what
        // was written before the open.
        EXPECT_EQ(c.bytes, readFileBytes(dbFile()));
    }
}

// Blocks the data folder in two ways, by a plain file among the parents of the root and by a plain
// file in the place of the thumbnail folder itself. In both, LoadTar must fail, later writes must
// fail too, and no path may be reported.
TEST_F(CKivTarTest, ADataFolderThatCannotBeMadeLeavesTheStoreUnusable)
{
    const std::string blocker = inRoot("blocker");
    const struct {
        const char* what;
        // An empty root keeps the current KIV_ROOT and puts the obstacle inside it instead.
        std::string root;
    } cases[] = {
        {"a file where the root's folders go", blocker + "/root"},
        {"a file named KivThumbs", ""},
    };
    writeFile(blocker, "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        logInfo(L"capture opened"); // the log file stays in the good root
        // Copied into a string because the pointer from getenv may no longer hold the old value
        // after setenv.
        const std::string goodRoot = std::getenv("KIV_ROOT");
        if (!c.root.empty()) {
            setenv("KIV_ROOT", c.root.c_str(), 1);
        } else {
            // The parent must exist first, so that the plain file can take the name the store
            // wants for its folder.
            std::filesystem::create_directories(dataFolder());
            writeFile(thumbsFolder(), "not a folder");
        }
        // Both start as true, the wrong answer, so the checks pass only if the calls really
        // returned false.
        bool loaded = true, added = true;
        {
            CKivTar store;
            loaded = store.LoadTar();
            added = store.AddFileBytes(L"/k", 1, 1, 1, "ab", 2, false, L"");
            EXPECT_TRUE(store.getPath().empty());
        }
        // The good root is put back before the results are checked and before the next case reads
        // KIV_ROOT.
        setenv("KIV_ROOT", goodRoot.c_str(), 1);
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(added);
        EXPECT_TRUE(contains(log.text(), "CKivTar::LoadTar data folder is not accessible"));
    }
    EXPECT_EQ("not a folder", readFileBytes(thumbsFolder()));
}

// Puts a file under the old name beside a current database. Opening the store must delete the
// first without touching the entry in the second.
TEST_F(CKivTarTest, AnOldFormatFileIsDeletedAndTheCurrentOneKept)
{
    {
        CKivTar store;
        ASSERT_TRUE(store.LoadTar());
        ASSERT_TRUE(store.AddFileBytes(L"/kept.jpg", 0, 0, 42, "kept", 4, false, L""));
    }
    const std::string old = thumbsFolder() + "/kivthumbs.db";
    // Plain text is enough here, as the old file is expected to be deleted, not converted.
    writeFile(old, "old format");
    CKivTar store;
    ASSERT_TRUE(store.LoadTar());
    EXPECT_FALSE(std::filesystem::exists(old));
    int32_t id = 0;
    int64_t time = 0;
    ASSERT_TRUE(store.IsFileInDB(L"/kept.jpg", id, time));
    // Time and bytes both match the first store's entry, so the current file was reopened and not
    // created again.
    EXPECT_EQ(42, time);
    EXPECT_EQ("kept", bytesOf(store, id));
}

// SQLite takes a file of zero length for a new, empty database, so this one must be set up fully
// and not refused like the damaged files above.
TEST_F(CKivTarTest, AnEmptyFileLeftByAFailedStartIsCreatedAfresh)
{
    std::filesystem::create_directories(thumbsFolder());
    writeFile(dbFile(), "");
    CKivTar store;
    ASSERT_TRUE(store.LoadTar());
    EXPECT_EQ("8", sql("SELECT count(*) FROM pragma_table_info('Thumbnails');"));
    // Value 1 is full auto-vacuum. SQLite accepts the switch from none only before the first table
    // exists, unless a VACUUM follows, so this also checks the order of the set-up.
    EXPECT_EQ("1", sql("PRAGMA auto_vacuum;"));
}

// Gives each test its own loaded store. A failed ASSERT in SetUp makes GoogleTest skip the test
// body, so the bodies need not check loading again.
class StoreOpsTest : public ThumbStoreTest {
protected:
    void SetUp() override { ASSERT_TRUE(store.LoadTar()); }
    // Entries and pictures as one text, such as "4/4". The two numbers are equal as long as each
    // entry has its own picture and no picture is left over.
    std::string rows() { return sql("SELECT (SELECT count(*) FROM Thumbnails) || '/' || (SELECT count(*) FROM Blobs);"); }
    CKivTar store;
};

TEST_F(StoreOpsTest, BadInputGivesFalseAndWritesNothing)
{
    const std::string empty = inRoot("empty.jpg");
    writeFile(empty, "");
    const std::string folder = inRoot("a-folder");
    std::filesystem::create_directories(folder);
    const std::string good = inRoot("good.jpg");
    writeFile(good, "jpeg");
    const std::string before = sql("PRAGMA data_version;") + sql("SELECT count(*) FROM Thumbnails;");

    LogCapture log;
    // The calls run while this array is being built, from top to bottom. The log must therefore be
    // open before it and be read after it.
    const struct {
        const char* what;
        bool result;
        const char* logged;
    } cases[] = {
        {"bytes, empty key", store.AddFileBytes(L"", 1, 1, 1, "ab", 2, false, L""), nullptr},
        {"bytes, null", store.AddFileBytes(L"/k", 1, 1, 1, nullptr, 2, false, L""), nullptr},
        {"bytes, none", store.AddFileBytes(L"/k", 1, 1, 1, "ab", 0, false, L""), nullptr},
        {"file, empty key", store.AddFile(wide(good), L"", 1, 1, 1, false, L""), nullptr},
        {"file, missing", store.AddFile(wide(inRoot("missing.jpg")), L"/k", 1, 1, 1, false, L""),
         " **** CKivTar::AddFile : cannot open file "},
        {"file, a folder", store.AddFile(wide(folder), L"/k", 1, 1, 1, false, L""),
         " **** CKivTar::AddFile : cannot open file "},
        {"file, empty", store.AddFile(wide(empty), L"/k", 1, 1, 1, false, L""),
         " **** CKivTar::AddFile : file "},
    };
    const std::string text = log.text();
    for (const auto& c : cases) {
        EXPECT_FALSE(c.result) << c.what;
        // Null means that no message is required; it does not check that the log stayed silent.
        if (c.logged) {
            EXPECT_TRUE(contains(text, c.logged)) << c.what;
        }
    }
    // The rest of the line for the empty file, which must name the file and the reason.
    EXPECT_TRUE(contains(text, "empty.jpg empty !!!"));
    // Pictures are counted too, so a picture written before its entry was refused would show here.
    EXPECT_EQ("0/0", rows());
    EXPECT_EQ(before, sql("PRAGMA data_version;") + sql("SELECT count(*) FROM Thumbnails;"));
}

// Takes a binary picture with zero bytes inside through the whole path: file to store, store to
// memory, store to file. A length taken from a zero-ended string would cut it short at one of
// these steps.
TEST_F(StoreOpsTest, APictureFileIsStoredReadBackAndExtracted)
{
    const std::string picture = inRoot("in.png");
    // Sized from the literal: the zeros inside are part of the picture.
    const char kPicture[] = "\x89PNG\r\n\x1a\n\0\0\0 image body";
    // The minus 1 drops the terminator that the compiler adds to the literal.
    const std::string bytes(kPicture, sizeof kPicture - 1);
    writeFile(picture, bytes);
    LogCapture log;
    ASSERT_TRUE(store.AddFile(wide(picture), L"/music/album/cover", 300, 300, 77, true, L"medium-9"));
    int32_t id = 0;
    int64_t time = 0;
    ASSERT_TRUE(store.GetFileLastInfo(L"/music/album/cover", 300, 300, true, id, time));
    EXPECT_EQ(77, time);
    EXPECT_EQ(bytes, bytesOf(store, id));
    const std::string out = inRoot("out.png");
    // The target starts out longer than the picture, so an extraction that overwrote without
    // truncating would leave a tail behind.
    writeFile(out, "older and longer content that must go entirely");
    ASSERT_TRUE(store.ExtractFile(id, wide(out)));
    EXPECT_EQ(bytes, readFileBytes(out));

    // An id without an entry.
    unsigned char* none = reinterpret_cast<unsigned char*>(&id);
    int32_t size = 5;
    // The store holds a single entry, so an id 1000 higher cannot exist.
    EXPECT_FALSE(store.GetFileBytes(id + 1000, none, size));
    EXPECT_EQ(nullptr, none);
    EXPECT_FALSE(store.ExtractFile(id + 1000, wide(inRoot("never.png"))));
    // The failed extraction must not even create an empty target file.
    EXPECT_FALSE(std::filesystem::exists(inRoot("never.png")));
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, " ---- CKivTar::AddFile : adding file : /music/album/cover"));
    EXPECT_TRUE(contains(text, " **** CKivTar::GetFileBytes : buffer is NULL !!!"));
    EXPECT_TRUE(contains(text, " **** CKivTar::ExtractFile : buffer is NULL !!!"));
}

// A time of 0 or less asks the store to take the modification time of the file that the key names.
// The key must therefore be the path of a real file here, unlike the made-up keys of the other
// tests.
TEST_F(StoreOpsTest, AZeroOrNegativeTimeTakesTheKeyFilesTime)
{
    const std::string key = inRoot("movie.mkv");
    writeFile(key, "movie");
    setTime(key, 1234567890);
    // Both rounds write the same key and size, so the second replaces the entry of the first.
    for (const int64_t given : {0LL, -5LL}) {
        ASSERT_TRUE(store.AddFileBytes(wide(key), 90, 60, given, "t", 1, false, L""));
        int32_t id = 0;
        int64_t time = 0;
        ASSERT_TRUE(store.GetFileLastInfo(wide(key), 90, 60, id, time));
        EXPECT_EQ(1234567890, time) << given;
    }
}

// Follows the row counts through each kind of removal, from one id to one path to everything. The
// steps build on each other, so their order matters.
TEST_F(StoreOpsTest, RemovalsAndMediumIds)
{
    // Two sizes of /a and one each of /b and /c make four entries, each with its own picture.
    ASSERT_TRUE(store.AddFileBytes(L"/a", 10, 10, 1, "a1", 2, false, L""));
    ASSERT_TRUE(store.AddFileBytes(L"/a", 20, 20, 1, "a2", 2, false, L""));
    ASSERT_TRUE(store.AddFileBytes(L"/b", 10, 10, 1, "b1", 2, true, L"mb"));
    ASSERT_TRUE(store.AddFileBytes(L"/c", 10, 10, 1, "c1", 2, true, L""));
    EXPECT_EQ("4/4", rows());

    ASSERT_TRUE(store.UpdateMediumIdIfNeeded(L"/a", L"ma"));
    // Starts with other text to show that a hit overwrites it; the miss that follows must empty it
    // again.
    std::wstring path = L"stale";
    store.GetPathFromId(path, L"ma");
    EXPECT_EQ(L"/a", path);
    store.GetPathFromId(path, L"unknown");
    EXPECT_EQ(L"", path);

    // An empty path is accepted as a successful request that removes nothing. It must not be read
    // as a match for every path.
    EXPECT_TRUE(store.DeleteFiles(L""));
    EXPECT_EQ("4/4", rows());
    int32_t id = 0;
    int64_t time = 0;
    ASSERT_TRUE(store.GetFileLastInfo(L"/a", 20, 20, id, time));
    // Removal by id takes one size only: 4/4 becomes 3/3, and the 10 x 10 entry of /a stays.
    EXPECT_TRUE(store.DeleteFile(id));
    EXPECT_EQ("3/3", rows());
    // Removal by path takes what is left of /a together with its picture, so 3/3 becomes 2/2.
    EXPECT_TRUE(store.DeleteFiles(L"/a"));
    EXPECT_EQ("2/2", rows());
    EXPECT_FALSE(store.IsFileInDB(L"/a", id, time));
    EXPECT_TRUE(store.IsFileInDB(L"/b", id, time));
    EXPECT_TRUE(store.clearDB());
    EXPECT_EQ("0/0", rows());
}

// Uses triggers to make the second half of a write or a clean-up fail inside SQLite. RAISE(ABORT)
// undoes only the statement that failed and leaves the transaction open, so what earlier
// statements did disappears only if the store rolls back.
TEST_F(StoreOpsTest, AWriteThatFailsHalfwayIsRolledBack)
{
    // Written before the triggers exist; this row and its picture must outlive all the failures
    // below.
    ASSERT_TRUE(store.AddFileBytes(L"/earlier", 10, 10, 1, "earlier", 7, false, L""));
    // The picture row goes in first; the entry row then fails.
    ASSERT_EQ("", sql("CREATE TRIGGER boom BEFORE INSERT ON Thumbnails WHEN NEW.Path LIKE '%boom%' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                      "CREATE TRIGGER keep BEFORE DELETE ON Thumbnails WHEN OLD.Path = '/earlier' "
                      "BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    // The path is only the source of the picture. The key /boom is what the insert trigger
    // matches.
    const std::string picture = inRoot("boom.jpg");
    writeFile(picture, "boom");
    LogCapture log;
    EXPECT_FALSE(store.AddFileBytes(L"/boom", 10, 10, 1, "boom", 4, false, L""));
    EXPECT_FALSE(store.AddFile(wide(picture), L"/boom", 10, 10, 1, false, L""));
    // clearDB removes the pictures first; the entries then refuse.
    EXPECT_FALSE(store.clearDB());
    EXPECT_FALSE(store.DeleteFiles(L"/earlier"));
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, " **** CKivTar::AddFileBytes threw exception : line 2"));
    EXPECT_TRUE(contains(text, " **** CKivTar::AddFile threw exception : line 2"));
    EXPECT_TRUE(contains(text, " **** CKivTar::clearDB threw exception : line 2"));
    EXPECT_TRUE(contains(text, " **** CKivTar::DeleteFiles threw exception : line 2"));
    // Two failed adds would have left extra pictures and clearDB would have lost one; 1/1 shows
    // that each was undone.
    EXPECT_EQ("1/1", rows());
    int32_t id = 0;
    int64_t time = 0;
    ASSERT_TRUE(store.IsFileInDB(L"/earlier", id, time));
    // The count alone could hide a swapped picture, so the bytes are compared too.
    EXPECT_EQ("earlier", bytesOf(store, id));
    EXPECT_EQ("ok", sql("PRAGMA integrity_check;"));
    // The store stays usable after the failures.
    EXPECT_TRUE(store.AddFileBytes(L"/later", 10, 10, 1, "later", 5, false, L""));
    // A transaction left open by a failure would get in the way of this write.
    EXPECT_EQ("2/2", rows());
}

// Four writers and two readers share one store object. Each writer has its own keys, so no write
// replaces another and the final count is exact: 4 times 100 entries.
TEST_F(StoreOpsTest, WorkerAndBusThreadsWriteAndReadAtOnce)
{
    LogCapture log;
    constexpr int kWriters = 4, kPerWriter = 100;
    std::vector<std::future<int>> work;
    for (int w = 0; w < kWriters; ++w)
        work.push_back(std::async(std::launch::async, [this, w] {
            // Threads only count failures; the checks are made on the test's own thread, once each
            // result is collected.
            int failures = 0;
            // Length and letter depend on the writer. Writer 0 stores 2000 bytes, the size the
            // readers look for.
            const std::string picture(2000 + w, static_cast<char>('a' + w));
            for (int i = 0; i < kPerWriter; ++i) {
                const std::wstring key = L"/w" + std::to_wstring(w) + L"/" + std::to_wstring(i);
                failures += !store.AddFileBytes(key, 64, 64, 100 + i, picture.data(),
                                                static_cast<int32_t>(picture.size()), (i & 1) != 0, L"");
                // Mixes updates of existing rows into the inserts, for one key in ten.
                if (i % 10 == 0)
                    failures += !store.UpdateMediumIdIfNeeded(key, L"m" + std::to_wstring(i));
            }
            return failures;
        }));
    for (int r = 0; r < 2; ++r)
        work.push_back(std::async(std::launch::async, [this] {
            int failures = 0;
            for (int i = 0; i < 300; ++i) {
                int32_t id = 0;
                int64_t time = 0;
                // A reader may come before writer 0 has stored its first picture. Not finding it
                // is no failure, but once found it must be complete.
                if (store.IsFileInDB(L"/w0/0", id, time)) {
                    unsigned char* bytes = nullptr;
                    int32_t size = 0;
                    failures += !store.GetFileBytes(id, bytes, size) || size != 2000;
                    std::free(bytes);
                }
            }
            return failures;
        }));
    // One deadline for all six tasks together, not 60 seconds for each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto& f : work) {
        ASSERT_EQ(std::future_status::ready, f.wait_until(deadline)) << "writers did not finish in time";
        EXPECT_EQ(0, f.get());
    }
    // Gives "400/400": nothing lost, nothing stored twice, no picture without an entry.
    EXPECT_EQ(std::to_string(kWriters * kPerWriter) + "/" + std::to_string(kWriters * kPerWriter), rows());
    EXPECT_EQ("ok", sql("PRAGMA integrity_check;"));
    const std::string text = log.text();
    // SQLite reports a collision between connections as "database is locked", so the word must not
    // appear even if a retry had hidden the failure.
    EXPECT_FALSE(contains(text, "locked")) << text;
    EXPECT_FALSE(contains(text, "threw exception")) << text;
}

} // namespace
