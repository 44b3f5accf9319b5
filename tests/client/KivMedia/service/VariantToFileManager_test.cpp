// The search cache file's stream: writes and reads with their failure codes.

#include "kiv/store/VariantToFileManager.h"

#include "kiv/platform/Text.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
std::wstring wide(const std::string& s) { return kiv::platform::fileNameToWide(s); }
} // namespace

TEST(VariantToFileManager, WritesThenReadsTheBytesBack)
{
    TempRoot root;
    const std::string path = root.path() + "/Query\xff" "Cache.bin";
    VariantToFileManager out(wide(path));
    char buffer[8] = {};
    EXPECT_EQ(out.write("x", 1, 0), -1); // nothing open
    EXPECT_EQ(out.read(buffer, 1, 0), -1);
    ASSERT_TRUE(out.openForWrite());
    EXPECT_EQ(out.write("abcdef", 6, 0), 6);
    out.close();
    EXPECT_EQ(readFileBytes(path), "abcdef");

    VariantToFileManager in(wide(path));
    ASSERT_TRUE(in.openForRead());
    EXPECT_EQ(in.read(buffer, 4, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(in.read(buffer, 4, 0), 2); // meets the end: only what came
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(in.read(buffer, 4, 0), -1); // the stream has failed now
}

TEST(VariantToFileManager, OpenForWriteTruncatesAndReadNeedsAFileWithBytes)
{
    TempRoot root;
    const std::string path = root.path() + "/QueryCache.bin";
    std::ofstream(path) << "old content";
    VariantToFileManager file(wide(path));
    ASSERT_TRUE(file.openForWrite());
    file.close();
    EXPECT_EQ(readFileBytes(path), "");
    EXPECT_FALSE(file.openForRead()); // empty
    EXPECT_FALSE(VariantToFileManager(wide(root.path() + "/missing.bin")).openForRead());
    EXPECT_FALSE(VariantToFileManager(wide(root.path() + "/no/folder.bin")).openForWrite());
    EXPECT_FALSE(VariantToFileManager(wide(root.path())).openForRead()); // a folder
}

TEST(VariantToFileManager, AFailedWriteIsNotCountedAsDone)
{
    VariantToFileManager full(L"/dev/full");
    ASSERT_TRUE(full.openForWrite());
    std::string big(1 << 20, 'x');
    int32_t result = 0;
    for (int i = 0; i < 4 && result >= 0; ++i) result = full.write(big.data(), static_cast<int32_t>(big.size()), 0);
    EXPECT_EQ(result, -1);
}
