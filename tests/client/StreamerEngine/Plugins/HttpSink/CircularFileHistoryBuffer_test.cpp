/*
 * Runs the file-backed ring buffer against a real file system, checking which file name it claims,
 * which existing files it opens, how data wraps and how reading ends. Each test starts with a
 * CacheFolder, whose path holds the files the test makes. A buffer then comes from createBuffer
 * for a new ring or openBuffer for an existing file, and readAll drains the readers it hands out.
 * Tests use those readers only while their buffer is open.
 */
#include "httpsink/CircularFileHistoryBuffer.h"

#include "HttpSinkTestSupport.h"
#include "kiv/foundation/BufferReaderInterface.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

using kiv::httpsink::CircularFileHistoryBuffer;
using kiv::httpsink::test::CacheFolder;
using kiv::httpsink::test::pattern;
using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

namespace {

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Reads until the data ends or at least `most` bytes are in. The limit is checked between reads,
// so the result can exceed it by part of a block. Callers that pass more than the data holds, such
// as 6000000 for 5000000 bytes, prove that the reader itself reports the end.
std::vector<uint8_t> readAll(BufferReaderInterface* reader, size_t most)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> block(70000);
    while (out.size() < most) {
        // Set again each round, because read gets its address and may change it.
        uint64_t count = block.size();
        const int64_t got = reader->read(block.data(), &count, 1, block.size(), true);
        // A failed read ends the loop like the end of data does, so it shows up as a short result
        // in the caller's comparison.
        if (got <= 0)
            break;
        out.insert(out.end(), block.begin(), block.begin() + got);
    }
    return out;
}

} // namespace

// Numbers in use, and a planted link, are skipped; each file is claimed
// owner-only; destroying the buffers removes their files only.
TEST(CircularFileHistoryBuffer, ClaimsTheNextFreeNameInThePrivateCache)
{
    CacheFolder folder;
    const std::string cache = wideToUtf8(CircularFileHistoryBuffer::cacheFolder());
    ASSERT_EQ(cache, folder.cache());
    writeFile(cache + "0.tmp", {1});
    writeFile(cache + "1.tmp", {2});
    // The link's target does not exist: a check that follows links would take 2.tmp for free, and
    // creating the file through it would make "elsewhere".
    ASSERT_EQ(::symlink((folder.path + "/elsewhere").c_str(), (cache + "2.tmp").c_str()), 0);
    {
        std::unique_ptr<CircularFileHistoryBuffer> first(CircularFileHistoryBuffer::createBuffer(65536, 16384));
        std::unique_ptr<CircularFileHistoryBuffer> second(CircularFileHistoryBuffer::createBuffer(65536, 16384));
        ASSERT_TRUE(first && second);
        EXPECT_EQ(wideToUtf8(first->getPath()), cache + "3.tmp");
        EXPECT_EQ(wideToUtf8(second->getPath()), cache + "4.tmp");
        struct stat info {};
        // lstat looks at the name itself, so a link there could not pass with its target's mode.
        ASSERT_EQ(::lstat((cache + "3.tmp").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_FALSE(std::filesystem::exists(folder.path + "/elsewhere"));
        // Only the first is closed by hand; the second must remove its file through its destructor
        // alone.
        first->close();
    }
    EXPECT_FALSE(std::filesystem::exists(cache + "3.tmp"));
    EXPECT_FALSE(std::filesystem::exists(cache + "4.tmp"));
    EXPECT_TRUE(std::filesystem::exists(cache + "0.tmp"));
}

TEST(CircularFileHistoryBuffer, UsesTheTemporaryFolderWhenTheCacheCannotBeMade)
{
    CacheFolder folder;
    writeFile(folder.path + "/KivStreamCache", {0}); // a file where the folder would go
    std::unique_ptr<CircularFileHistoryBuffer> buffer(CircularFileHistoryBuffer::createBuffer(65536, 16384));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(wideToUtf8(buffer->getPath()), folder.path + "/tmp/0.tmp");
}

// A finished file: full and ended, read whole without waiting, seekable,
// and left on disk.
TEST(CircularFileHistoryBuffer, ServesAnExistingFileAsItStands)
{
    CacheFolder folder;
    const std::string path = folder.path + "/segment.ts";
    const auto bytes = pattern(5000000);
    writeFile(path, bytes);
    {
        std::unique_ptr<CircularFileHistoryBuffer> buffer(CircularFileHistoryBuffer::openBuffer(utf8ToWide(path), false));
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->getSize(), 5000000u);
        EXPECT_TRUE(buffer->isOffsetInBuffer(4999999));
        BufferReaderInterface* reader = buffer->createReader();
        ASSERT_TRUE(reader);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(readAll(reader, 6000000) == bytes);
        EXPECT_TRUE(reader->isEndOfData());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        // The first reader stands at the end by now; this one has its own position, and its seek
        // leaves the last 1000000 bytes.
        BufferReaderInterface* second = buffer->createReader();
        ASSERT_TRUE(second->seek(4000000));
        EXPECT_TRUE(readAll(second, 6000000) == std::vector<uint8_t>(bytes.begin() + 4000000, bytes.end()));
        buffer->close();
    }
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(CircularFileHistoryBuffer, RefusesMissingPathsLinksAndFolders)
{
    CacheFolder folder;
    writeFile(folder.path + "/real.ts", {1, 2, 3});
    // The link leads to a readable file, so a refusal cannot come from a missing target.
    ASSERT_EQ(::symlink((folder.path + "/real.ts").c_str(), (folder.path + "/link.ts").c_str()), 0);
    for (const std::string name : {"/missing.ts", "/link.ts", "/tmp"})
        EXPECT_EQ(CircularFileHistoryBuffer::openBuffer(utf8ToWide(folder.path + name), false), nullptr) << name;
}

// A writer and a reader go round a small ring many times: every byte comes
// out in order and the file never grows beyond the ring.
TEST(CircularFileHistoryBuffer, WrapsWithinItsSize)
{
    CacheFolder folder;
    std::unique_ptr<CircularFileHistoryBuffer> buffer(CircularFileHistoryBuffer::createBuffer(65536, 16384));
    ASSERT_TRUE(buffer);
    BufferReaderInterface* reader = buffer->createReader();
    const auto bytes = pattern(1 << 20, 7);
    std::thread writer([&] {
        // 1048576 bytes are 16 times the ring. Pieces of 5000 do not divide 65536, so writes
        // straddle the ring's end; the last piece is 3576 bytes.
        for (size_t at = 0; at < bytes.size(); at += 5000)
            buffer->write(bytes.data() + at, std::min<size_t>(5000, bytes.size() - at), true);
        // The qualified name calls the base class's version without virtual dispatch.
        buffer->CircularHistoryBuffer::setEndOfData();
    });
    const auto out = readAll(reader, bytes.size());
    // The thread uses bytes and buffer by reference, so it must finish before they go.
    writer.join();
    EXPECT_TRUE(out == bytes);
    EXPECT_LE(std::filesystem::file_size(wideToUtf8(buffer->getPath())), 65536u);
}

// After the end of the data both a reader made before and one made
// afterwards (a player that comes back to seek) read the kept bytes.
TEST(CircularFileHistoryBuffer, ServesReadersMadeAfterTheEnd)
{
    CacheFolder folder;
    std::unique_ptr<CircularFileHistoryBuffer> buffer(CircularFileHistoryBuffer::createBuffer(65536, 16384));
    BufferReaderInterface* early = buffer->createReader();
    const auto bytes = pattern(30000);
    // 30000 bytes fit in the ring of 65536, so nothing is overwritten before the late reader
    // comes.
    ASSERT_EQ(buffer->write(bytes.data(), bytes.size(), true), 30000);
    buffer->setEndOfData();
    EXPECT_TRUE(readAll(early, 40000) == bytes);
    BufferReaderInterface* late = buffer->createReader();
    ASSERT_TRUE(late);
    ASSERT_TRUE(late->seek(10000));
    EXPECT_TRUE(readAll(late, 40000) == std::vector<uint8_t>(bytes.begin() + 10000, bytes.end()));
    buffer->close();
    EXPECT_EQ(buffer->createReader(), nullptr);
}
