// The smaller helpers that the streamer library relies on: the registry's
// string reader, UTF-8 into a wide string, the path test of the wide string
// class and the picture row flip.
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/foundation/ImageFlip.h"
#include "kiv/foundation/Utf8.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// A lookup succeeds only when both the key and the value name exist. On failure the function
// returns false and leaves the caller's string alone, so a default can be put there before the
// call.
TEST(RegistryGetString, ReadsStringsAndLeavesTheOutTextWhenMissing)
{
    TempRoot root;
    const std::wstring key = L"Software\\Dorvane\\Kiv\\KivStreamer";
    ASSERT_TRUE(CRegistry::getInstance()->setString(key, L"KSCWorkingDirectory", L"/srv/kiv \u00e9"));
    std::wstring value = L"untouched";
    EXPECT_TRUE(registryGetString(key, L"kscworkingdirectory", value)); // names without case
    EXPECT_EQ(value, L"/srv/kiv \u00e9");
    // The marker text is set again because the successful read above replaced it. One check at the
    // end then covers both failures, the missing name and the missing key.
    value = L"untouched";
    EXPECT_FALSE(registryGetString(key, L"Missing", value));
    EXPECT_FALSE(registryGetString(L"Software\\Nothing", L"KSCWorkingDirectory", value));
    EXPECT_EQ(value, L"untouched");
}

TEST(RegistryGetString, ValuesAreReadUpTo2048BytesOfUtf16)
{
    TempRoot root;
    const std::wstring key = L"Software\\Dorvane\\Kiv\\Config";
    struct Case {
        std::wstring text;
        bool read;
    };
    // The limit counts UTF-16 units with a terminator: 1023 letters plus one unit make 2048 bytes
    // and are read, while 1024 letters need 2050 and are refused. An emoji is one wchar_t on Linux
    // but two units, so 511 of them need 2046 bytes and 512 need 2050.
    const Case cases[] = {{std::wstring(1023, L'a'), true},
                          {std::wstring(1024, L'a'), false},
                          {std::wstring(511, L'\U0001F600'), true}, // two units each
                          {std::wstring(512, L'\U0001F600'), false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(CRegistry::getInstance()->setString(key, L"long", c.text));
        std::wstring value = L"untouched";
        EXPECT_EQ(registryGetString(key, L"long", value), c.read) << c.text.size();
        EXPECT_EQ(value, c.read ? c.text : std::wstring(L"untouched"));
    }
}

TEST(AssignWideFromUtf8, DecodesWithReplacementAndEmptiesOnEmpty)
{
    std::wstring out = L"old";
    assignWideFromUtf8(out, "caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    EXPECT_EQ(out, L"caf\u00e9 \U0001F3B5");
    // The literal is split because a hexadecimal escape takes every hex digit after it, and 'b' is
    // one.
    assignWideFromUtf8(out, "a\xFF" "b");
    EXPECT_EQ(out, L"a\uFFFDb");
    assignWideFromUtf8(out, "");
    EXPECT_TRUE(out.empty());
}

TEST(CStdStrPathExists, FilesAndFoldersExistDanglingLinksDoNot)
{
    TempRoot root;
    const std::string file = root.path() + "/a \u00e9.mp3";
    std::ofstream(file) << "x";
    // The link is made but its target is not, so PathExists has to follow the link instead of
    // finding the link itself.
    ASSERT_EQ(::symlink((root.path() + "/gone").c_str(), (root.path() + "/dangling").c_str()), 0);
    EXPECT_TRUE(CStdStr<wchar_t>(file).PathExists());
    EXPECT_TRUE(CStdStr<wchar_t>(root.path()).PathExists());
    EXPECT_FALSE(CStdStr<wchar_t>(root.path() + "/missing.mp3").PathExists());
    EXPECT_FALSE(CStdStr<wchar_t>(root.path() + "/dangling").PathExists());
    EXPECT_FALSE(CStdStr<wchar_t>().PathExists());
}

TEST(FlipRgbImageVertically, SwapsRowsInPlace)
{
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{1, 1}, Case{2, 3}, Case{3, 4}, Case{5, 2}}) {
        // Rows are packed at three bytes a pixel without padding. The widths used give rows of 3,
        // 6, 9 and 15 bytes, so a flip that rounded rows up to four bytes would fail here.
        const size_t row = static_cast<size_t>(c.width) * 3;
        std::vector<uint8_t> picture(row * static_cast<size_t>(c.height));
        // The largest picture has 36 bytes and the factor 13 is odd, so no value repeats within a
        // picture and a misplaced byte shows.
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<uint8_t>(i * 13 + 1);
        std::vector<uint8_t> flipped = picture;
        flipRgbImageVertically(flipped.data(), c.width, c.height);
        for (int y = 0; y < c.height; ++y)
            for (size_t x = 0; x < row; ++x)
                ASSERT_EQ(flipped[static_cast<size_t>(y) * row + x],
                          picture[static_cast<size_t>(c.height - 1 - y) * row + x])
                    << c.width << "x" << c.height << " row " << y;
    }
    flipRgbImageVertically(nullptr, 4, 4); // nothing to do, no crash
    uint8_t one[3] = {1, 2, 3};
    // A zero width or a negative height must return before any size is computed from it, since -1
    // turned into size_t is huge.
    flipRgbImageVertically(one, 0, 1);
    flipRgbImageVertically(one, 1, -1);
    EXPECT_EQ(one[0], 1);
}
