// The thumbnail cache: the trim at start past the file's size limit, the
// source times it compares thumbnails with, readiness and shut-down.
#include "kiv/imagestore/CThumbnailCache.h"

#include "kiv/imagestore/KIAutoReleaseConnection.h"

#include "LogCapture.h"
#include "ThumbTestSupport.h"

#include <filesystem>
#include <string>

namespace {

using CThumbnailCacheTest = ThumbStoreTest;

// Checks CThumbnailCache through the database file that one instance leaves for the next. The trim
// runs when a cache is constructed, so each test of it closes one cache, changes the file and
// opens another. The other tests cover where getFileTime finds a source's time and what a cache
// does when its file cannot be used.
bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

TEST_F(CThumbnailCacheTest, AFileOverTheLimitIsTrimmedOnceAtStart)
{
    // One hour past the minimum age, so the entries cannot become too young while the test runs.
    const int64_t old = now() - KIAutoReleaseConnection::kMinimumAge - 3600;
    {
        CThumbnailCache cache;
        ASSERT_TRUE(cache.isReady());
        const std::string picture(400000, '\x11');
        // Four sized entries old enough to go. The young one and the 0 x 0 one below must survive,
        // for their age and for their size.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(cache.AddFileBytes(L"/old" + std::to_wstring(i), 160, 120, old + i, picture.data(),
                                           static_cast<int32_t>(picture.size()), false, L""));
        ASSERT_TRUE(cache.AddFileBytes(L"/young", 160, 120, now(), picture.data(),
                                       static_cast<int32_t>(picture.size()), false, L""));
        ASSERT_TRUE(cache.AddFileBytes(L"/own-size", 0, 0, old, picture.data(),
                                       static_cast<int32_t>(picture.size()), false, L""));
    }
    const uint64_t real = std::filesystem::file_size(dbFile());
    // Makes sure that the resize below extends the file; a smaller limit would cut off real pages.
    ASSERT_LT(real, CThumbnailCache::kSizeLimit);

    // The limit is on the file's bytes: grow it (sparsely: SQLite reads its
    // own page count from the header) to the limit, then one byte past it.
    std::filesystem::resize_file(dbFile(), CThumbnailCache::kSizeLimit);
    {
        LogCapture log;
        {
            CThumbnailCache cache;
            EXPECT_TRUE(cache.isReady());
        }
        const std::string text = log.text();
        EXPECT_TRUE(contains(text, " - DB Size : 95 Mo")) << text;
        EXPECT_FALSE(contains(text, "DB Clean up")) << text;
        // A size exactly at the limit is still allowed, so all six entries are there.
        EXPECT_EQ("6", sql("SELECT count(*) FROM Thumbnails;"));
    }
    std::filesystem::resize_file(dbFile(), CThumbnailCache::kSizeLimit + 1);
    LogCapture log;
    {
        CThumbnailCache cache;
        EXPECT_TRUE(cache.isReady());
    }
    const std::string text = log.text();
    // One byte more does not change the logged number, which is in whole units; only the clean-up
    // line tells the two runs apart.
    EXPECT_TRUE(contains(text, " - DB Size : 95 Mo")) << text;
    const uint64_t after = std::filesystem::file_size(dbFile());
    // The file must end up smaller than before it was extended, so the space of the erased
    // pictures, 4 times 400000 bytes, is given back as well as the padding.
    EXPECT_LT(after, real);
    EXPECT_TRUE(contains(text, " - DB Clean up : erased 4 files, size is now " + std::to_string(after / 1048576)))
        << text;
    EXPECT_EQ("/own-size\n/young", sql("SELECT Path FROM Thumbnails ORDER BY Path;"));
    // Each erased entry must take its picture along.
    EXPECT_EQ("0", sql("SELECT count(*) FROM Blobs WHERE BlobID NOT IN (SELECT BlobID FROM Thumbnails);"));
    EXPECT_EQ("ok", sql("PRAGMA integrity_check;"));
}

// Asks for the time of a source while the file exists, and again after it is gone. Then only an
// entry of size 0 x 0 under the same path may answer for it.
TEST_F(CThumbnailCacheTest, TheSourceTimeComesFromTheFileOrItsOwnSizeEntry)
{
    CThumbnailCache cache;
    ASSERT_TRUE(cache.isReady());
    const std::string source = inRoot("photo.jpg");
    writeFile(source, "jpeg bytes");
    setTime(source, 1500000000);
    EXPECT_EQ(1500000000, cache.getFileTime(wide(source)));

    // AddFile stamps the entry with the picture file's time.
    ASSERT_TRUE(cache.AddFile(wide(source), wide(source), 0, 0, false, L""));
    // The key names no existing file, so the time can come only from the picture file passed
    // first.
    ASSERT_TRUE(cache.AddFile(wide(source), L"/gone/sized-only.jpg", 64, 64, false, L""));
    int32_t id = 0;
    int64_t time = 0;
    ASSERT_TRUE(cache.GetFileLastInfo(wide(source), 0, 0, false, id, time));
    EXPECT_EQ(1500000000, time);

    std::filesystem::remove(source);
    EXPECT_EQ(1500000000, cache.getFileTime(wide(source)));   // the 0 x 0 entry
    // The 64 x 64 entry does carry a time, yet the answer is 0.
    EXPECT_EQ(0, cache.getFileTime(L"/gone/sized-only.jpg")); // no 0 x 0 entry
    EXPECT_EQ(0, cache.getFileTime(L"/never/seen"));
}

TEST_F(CThumbnailCacheTest, ReadinessAndShutDown)
{
    {
        LogCapture log;
        {
            CThumbnailCache cache;
            EXPECT_TRUE(cache.isReady());
            cache.shutdown();
        }
        EXPECT_TRUE(contains(log.text(), " **** CKivTar:: shut down "));
    }
    // Replaces the database by 5000 bytes that are no SQLite file, once the first cache has closed
    // it.
    writeFile(dbFile(), std::string(5000, 'j'));
    CThumbnailCache cache;
    EXPECT_FALSE(cache.isReady());
    int32_t id = 0;
    int64_t time = 0;
    EXPECT_FALSE(cache.IsFileInDB(L"/x", id, time));
    // The unready cache is still alive here and must have left the file as it found it.
    EXPECT_EQ(std::string(5000, 'j'), readFileBytes(dbFile()));
}

} // namespace
