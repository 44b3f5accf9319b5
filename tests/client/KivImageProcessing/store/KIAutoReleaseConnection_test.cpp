// The thumbnail database's schema, its upgrade from version 0, and the
// queries that decide which row a picture replaces and which rows expire.
#include "kiv/imagestore/CKivTar.h"
#include "kiv/imagestore/KIAutoReleaseConnection.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBManager.h"

#include "LogCapture.h"
#include "ThumbTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace std::string_literals;

namespace {

using KIAutoReleaseTest = ThumbStoreTest;

// Checks the thumbnail database at two levels: the schema a file has after LoadTar, and the rows
// that remain after adds and expiry. Schema tests start from no file, from a hand-written version
// 0 file or from a current one, and inspect the result by SQL and by the log. Row tests share the
// ThumbRowsTest fixture, whose store is already loaded, and look at ids, pictures and leftover
// Blobs rows. The last test skips the store's own calls and works on a KIAutoReleaseConnection
// directly.
const std::string kPicture = "\xFF\xD8 picture \0 bytes"s;

/// A store file as the first version wrote it: no cropped or medium id
/// columns; settings as given.
void writeVersionZero(ThumbStoreTest& test, const std::string& file, const std::string& settings)
{
    // No store has run yet to make the folder, and SQLite creates a file but not its parent.
    std::filesystem::create_directories(file.substr(0, file.rfind('/')));
    const std::string result = test.sql(
        "PRAGMA auto_vacuum = 1;"
        "CREATE TABLE Thumbnails (ThumbID INTEGER PRIMARY KEY, Path TEXT NOT NULL, Width INTEGER, Height INTEGER, "
        "Timestamp TIMESTAMP, BlobID INTEGER NOT NULL, UNIQUE(Path, Width, Height));"
        "CREATE TABLE Blobs (BlobID INTEGER PRIMARY KEY, Data BLOB, UNIQUE(BlobID));"
        "INSERT INTO Blobs(BlobID, Data) VALUES (7, x'0102030405');"
        "INSERT INTO Thumbnails(Path, Width, Height, Timestamp, BlobID) VALUES ('/old/a.jpg', 64, 48, 4102444800, 7);" +
            settings,
        file);
    // An empty result means that the script ran without error or output. ASSERT_EQ may be used
    // here because the function returns void.
    ASSERT_EQ("", result);
}

TEST_F(KIAutoReleaseTest, ANewFileHasTheSchemaVersionIndexesAndPrivateModes)
{
    CKivTar store;
    ASSERT_TRUE(store.LoadTar());
    EXPECT_EQ(wide(dbFile()), store.getPath());
    // Value 1 is full auto-vacuum, which lets the file shrink when pictures are deleted.
    EXPECT_EQ("1", sql("PRAGMA auto_vacuum;"));
    EXPECT_EQ("1", sql("SELECT Value FROM Settings WHERE Name='DatabaseVersion';"));
    EXPECT_EQ("ThumbID|INTEGER\nPath|TEXT\nWidth|INTEGER\nHeight|INTEGER\nTimestamp|TIMESTAMP\nBlobID|INTEGER\n"
              "cropped|INTEGER\nmediumId|TEXT",
              sql("SELECT name, type FROM pragma_table_info('Thumbnails');"));
    // Leaves out names that begin with sqlite_, which SQLite gives to the indexes it makes itself
    // for UNIQUE.
    EXPECT_EQ("Settings_Name\nThumbMap_Height\nThumbMap_Path\nThumbMap_Timestamp\nThumbMap_Width\nThumbMap_mediumId",
              sql("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name;"));
    // The constraint does not include cropped, so one path and size has room for either a cropped
    // or a fitted picture, not both. TheOtherCroppingReplacesTheRowAndItsPicture relies on this.
    EXPECT_NE(std::string::npos, sql("SELECT sql FROM sqlite_master WHERE name='Thumbnails';")
                                     .find("UNIQUE(Path, Width, Height)"));
    EXPECT_EQ("BlobID|INTEGER\nData|BLOB", sql("SELECT name, type FROM pragma_table_info('Blobs');"));
    // Only the owner may read or write the file, and only the owner may enter the folder.
    EXPECT_EQ(0600u, modeOf(dbFile()));
    EXPECT_EQ(0700u, modeOf(thumbsFolder()));
}

TEST_F(KIAutoReleaseTest, AVersionZeroFileGainsTheNewColumnsOnFirstOpen)
{
    // Both files lack a stored version, once with the whole table missing and once with just the
    // row. They must take the same upgrade path.
    const struct {
        const char* what;
        const char* settings;
    } cases[] = {
        {"no Settings table", ""},
        {"Settings without the version row",
         "CREATE TABLE Settings (Name TEXT PRIMARY KEY, Value INTEGER); INSERT INTO Settings VALUES ('Other', 3);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The second case needs a fresh file, as its CREATE TABLE statements would fail on the
        // tables of the first. In the first round there is nothing to remove, which does no harm.
        std::remove(dbFile().c_str());
        writeVersionZero(*this, dbFile(), c.settings);
        LogCapture log;
        {
            CKivTar store;
            ASSERT_TRUE(store.LoadTar());
            // The old row reads as uncropped, with its 64-bit time whole.
            int32_t id = 0;
            int64_t time = 0;
            // The row was written before the cropped column existed, so finding it with cropped =
            // false checks the value that the upgrade gives to old rows.
            EXPECT_TRUE(store.GetFileLastInfo(L"/old/a.jpg", 64, 48, false, id, time));
            EXPECT_EQ(4102444800, time);
            unsigned char* bytes = nullptr;
            int32_t size = 0;
            ASSERT_TRUE(store.GetFileBytes(id, bytes, size));
            // The five bytes of blob 7 as inserted by hand, so the upgrade kept the link between
            // the two tables.
            EXPECT_EQ(std::string("\x01\x02\x03\x04\x05"), std::string(reinterpret_cast<char*>(bytes), size));
            std::free(bytes);
            // Fills both new columns, to show that they can be used right after the upgrade and on
            // the same open store.
            EXPECT_TRUE(store.AddFileBytes(L"/new.jpg", 10, 10, 5, "ab", 2, true, L"m1"));
        }
        EXPECT_EQ("1", sql("SELECT Value FROM Settings WHERE Name='DatabaseVersion';"));
        // Six columns from version 0 plus cropped and mediumId.
        EXPECT_EQ("8", sql("SELECT count(*) FROM pragma_table_info('Thumbnails');"));
        EXPECT_EQ("1", sql("SELECT count(*) FROM sqlite_master WHERE name='ThumbMap_mediumId';"));
        EXPECT_EQ("/new.jpg|1|m1", sql("SELECT Path, cropped, mediumId FROM Thumbnails WHERE Path='/new.jpg';"));
        const std::string text = log.text();
        // A missing version is logged as -1, not 0, in both cases.
        EXPECT_NE(std::string::npos, text.find("KivImageProcessing DB version = -1"));
        EXPECT_NE(std::string::npos, text.find("- - - -    Formatting database to version 1   - - - -"));
        EXPECT_NE(std::string::npos, text.find("*** Upgrade succeeded (hr = 0"));
    }
}

// Opening a file that is already at version 1 must not run any of the upgrade's statements.
TEST_F(KIAutoReleaseTest, ReopeningAVersionOneFileChangesNoSchema)
{
    {
        CKivTar store;
        ASSERT_TRUE(store.LoadTar());
    }
    // SQLite raises this number whenever the schema changes, so equal values before and after mean
    // that the schema was left alone.
    const std::string before = sql("PRAGMA schema_version;");
    LogCapture log;
    {
        CKivTar store;
        ASSERT_TRUE(store.LoadTar());
    }
    // Any ALTER or CREATE would have moved the schema cookie.
    EXPECT_EQ(before, sql("PRAGMA schema_version;"));
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("KivImageProcessing DB version = 1"));
    EXPECT_EQ(std::string::npos, text.find("Formatting database"));
    // An ALTER that SQLite refused would not move the schema number but would leave an error line,
    // so the log is checked as well.
    EXPECT_EQ(std::string::npos, text.find("[DBConnection::Execute] Error"));
}

// Short forms of the store's calls for square pictures. Each test gets a newly loaded store, and
// the helpers turn a failed lookup into a value that EXPECT_EQ can show.
class ThumbRowsTest : public ThumbStoreTest {
protected:
    void SetUp() override { ASSERT_TRUE(store.LoadTar()); }

    // One size serves as both width and height; 0 makes the entry for the source's own size.
    bool add(const std::string& path, int size, bool cropped, int64_t time, const std::string& bytes,
             const std::wstring& medium = L"")
    {
        return store.AddFileBytes(wide(path), size, size, time, bytes.data(), static_cast<int32_t>(bytes.size()),
                                  cropped, medium);
    }
    // The buffer comes from the store and is released with free after it has been copied into the
    // string.
    std::string bytesOf(int32_t id)
    {
        unsigned char* bytes = nullptr;
        int32_t size = 0;
        if (!store.GetFileBytes(id, bytes, size))
            return "(none)";
        std::string text(reinterpret_cast<char*>(bytes), size);
        std::free(bytes);
        return text;
    }
    // Gives -1 when no entry matches path, size and cropping together.
    int32_t idOf(const std::string& path, int size, bool cropped)
    {
        int32_t id = 0;
        int64_t time = 0;
        return store.GetFileLastInfo(wide(path), size, size, cropped, id, time) ? id : -1;
    }
    // Counts pictures that no entry points to. They would take up space for good, since lookups
    // start from an entry.
    std::string orphans()
    {
        return sql("SELECT count(*) FROM Blobs WHERE BlobID NOT IN (SELECT BlobID FROM Thumbnails);");
    }

    CKivTar store;
};

// Adding the same path, size and cropping again keeps the row and its id and swaps the picture.
// The new time and medium id go to the other sizes of that path as well.
TEST_F(ThumbRowsTest, TheSameCroppingReplacesThePictureInPlaceAndStampsEverySize)
{
    ASSERT_TRUE(add("/v/a.mkv", 64, true, 100, "small", L"m1"));
    ASSERT_TRUE(add("/v/a.mkv", 160, false, 100, "large", L"m1"));
    const int32_t id = idOf("/v/a.mkv", 64, true);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(add("/v/a.mkv", 64, true, 200, "small, again", L"m2"));
    EXPECT_EQ(id, idOf("/v/a.mkv", 64, true));
    EXPECT_EQ("small, again", bytesOf(id));
    // The 160 entry was not written again, yet it changes from 100 and m1 to 200 and m2.
    EXPECT_EQ("64|200|m2\n160|200|m2", sql("SELECT Width, Timestamp, mediumId FROM Thumbnails ORDER BY Width;"));
    // Two, not three: the new small picture took the place of the old one.
    EXPECT_EQ("2", sql("SELECT count(*) FROM Blobs;"));
}

// Adding the same path and size with the other cropping cannot keep both rows, so the old one has
// to go, and its picture with it.
TEST_F(ThumbRowsTest, TheOtherCroppingReplacesTheRowAndItsPicture)
{
    ASSERT_TRUE(add("/p/b.jpg", 64, true, 10, "cropped"));
    ASSERT_TRUE(add("/p/b.jpg", 64, false, 11, "fitted"));
    // The cropped entry is gone, although the second add never named it.
    EXPECT_EQ(-1, idOf("/p/b.jpg", 64, true));
    const int32_t id = idOf("/p/b.jpg", 64, false);
    EXPECT_EQ("fitted", bytesOf(id));
    EXPECT_EQ("1", sql("SELECT count(*) FROM Thumbnails;"));
    // The replaced row's picture must not stay behind where nothing reaches it.
    for (int round = 0; round < 10; ++round)
        ASSERT_TRUE(add("/p/b.jpg", 64, round % 2 == 0, 20 + round, std::string(1000, 'x')));
    // The row was fitted before the loop and round 0 is cropped, so each of the ten rounds flips
    // the cropping and replaces a row. One forgotten picture per round would give 10 here.
    EXPECT_EQ("0", orphans());
    EXPECT_EQ("1", sql("SELECT count(*) FROM Blobs;"));
}

TEST_F(ThumbRowsTest, TimesKeepAllSixtyFourBits)
{
    // The last value that fits in 32 signed bits, the first that does not, and larger ones. Cut to
    // 32 bits, 4294967296 + 5 would read as 5 and 1 << 40 as 0.
    const int64_t times[] = {2147483647LL, 2147483648LL, 4102444800LL, 4294967296LL + 5, 1LL << 40};
    for (const int64_t t : times) {
        const std::string path = "/t/" + std::to_string(t);
        ASSERT_TRUE(add(path, 0, false, t, "x"));
        int32_t id = 0;
        int64_t got = 0;
        EXPECT_TRUE(store.IsFileInDB(wide(path), id, got));
        EXPECT_EQ(t, got);
        // Reset before each lookup, so a call that leaves the time unset cannot pass with the
        // value from the one before.
        got = 0;
        EXPECT_TRUE(store.GetFileLastInfo(wide(path), 0, 0, id, got));
        EXPECT_EQ(t, got);
        got = 0;
        EXPECT_TRUE(store.GetFileLastInfo(wide(path), 0, 0, false, id, got));
        EXPECT_EQ(t, got);
    }
}

// Expiry looks at three things: entries of size 0 stay whatever their age, young entries stay, and
// the rest go by age, with the larger picture first when times are equal.
TEST_F(ThumbRowsTest, OnlyOldSizedEntriesExpireOldestThenLargestFirst)
{
    const int64_t old = now() - KIAutoReleaseConnection::kMinimumAge - 3600;
    ASSERT_TRUE(add("/young", 64, false, now() - 86400, std::string(9000, 'y')));
    // The oldest entry of all, and large too, so only its size of 0 can keep it.
    ASSERT_TRUE(add("/own-size", 0, false, old - 1000, std::string(9000, 'o')));
    ASSERT_TRUE(add("/old-small", 64, false, old, std::string(100, 's')));
    ASSERT_TRUE(add("/old-large", 64, false, old, std::string(5000, 'l')));
    ASSERT_TRUE(add("/oldest", 64, false, old - 10, std::string(10, 'e')));

    // The steps run in order on one store, so each list of what is left is the start of the next
    // step.
    const struct {
        int32_t count;
        int32_t removed;
        const char* left;
    } steps[] = {
        {0, 1, "/old-large\n/old-small\n/own-size\n/young"}, // 0 counts as 1
        {1, 1, "/old-small\n/own-size\n/young"},             // equal times: the larger first
        {500, 1, "/own-size\n/young"},
        {500, 0, "/own-size\n/young"},
    };
    for (const auto& step : steps) {
        // The result is the number really removed: a request for 500 gives 1 while one entry
        // qualifies, then 0.
        EXPECT_EQ(step.removed, store.makeSpace(step.count)) << step.count;
        EXPECT_EQ(step.left, sql("SELECT Path FROM Thumbnails ORDER BY Path;"));
    }
    EXPECT_EQ("0", orphans());
}

// Calls removeOldest without the store's makeSpace around it, so the test has to open and commit
// the transaction itself.
TEST_F(ThumbRowsTest, RemoveOldestTakesTheCollectedIdsLastFirst)
{
    const int64_t old = now() - KIAutoReleaseConnection::kMinimumAge - 60;
    // The time falls as i grows, so /o2 is the oldest and /o0 the youngest of the three.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(add("/o" + std::to_string(i), 32, false, old - i, "z"));
    // A second pool on the same file, beside the one the fixture's store has open.
    DBManager pool(store.getPath());
    KIAutoReleaseConnection connection(pool.acquireConnection());
    ASSERT_TRUE(connection.connection->BeginTransaction(false));
    EXPECT_EQ(2, connection.removeOldest(2));
    ASSERT_TRUE(connection.connection->CommitTransaction());
    // Two of three were asked for, so /o2 and /o1 go and the youngest stays.
    EXPECT_EQ("/o0", sql("SELECT Path FROM Thumbnails;"));
    EXPECT_EQ(1, connection.getDBVersion());
}

} // namespace
