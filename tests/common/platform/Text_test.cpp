/*
 * Checks the conversions between wide strings and UTF-8, file names and UTF-16, mostly with tables
 * of input and exact expected output. Text conversion replaces what it cannot represent, while
 * file names must survive unchanged whatever bytes they hold. Wide characters are taken to be 32
 * bits, so one element holds a code point above U+FFFF.
 */
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

using namespace kiv::platform;

namespace {

// Taking ints allows values such as 0xC3 in the braces, which would be a narrowing error for a
// signed char.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

constexpr wchar_t R = kReplacementChar;

} // namespace

TEST(Utf8, EncodesStandardForms)
{
    struct Case { std::wstring text; std::string utf8; };
    const Case cases[] = {
        {L"abc", "abc"},
        {std::wstring(1, 0xE9), bytes({0xC3, 0xA9})},
        {std::wstring(1, 0x20AC), bytes({0xE2, 0x82, 0xAC})},
        {std::wstring(1, 0x1F600), bytes({0xF0, 0x9F, 0x98, 0x80})},
        {std::wstring(1, 0x10FFFF), bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        // Values that are no characters are written as U+FFFD.
        {std::wstring(1, 0xD800), bytes({0xEF, 0xBF, 0xBD})},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), bytes({0xEF, 0xBF, 0xBD})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wideToUtf8(c.text), c.utf8);
        // These two were replaced on encoding, so decoding gives U+FFFD and not the original
        // value.
        if (c.text[0] != 0xD800 && c.text[0] != 0x110000) {
            EXPECT_EQ(utf8ToWide(c.utf8), c.text);
        }
    }
}

TEST(Utf8, IllFormedInputBecomesReplacementAndKeepsTheRest)
{
    struct Case { std::string in; std::wstring out; };
    // A sequence that is merely cut off yields one replacement, as E2 82 does; bytes that cannot
    // belong together yield one each, as E0 80 80 does. The literal "def" stands apart because
    // \xFF would otherwise swallow its letters as hexadecimal digits.
    const Case cases[] = {
        {"abc\xFF" "def", std::wstring(L"abc") + R + L"def"},
        {bytes({0xC0, 0x80}), {R, R}},                         // overlong zero
        {bytes({0xE0, 0x80, 0x80}), {R, R, R}},                // overlong three-byte form
        {bytes({0xE2, 0x82}), {R}},                            // cut off by the end
        {bytes({0xE2, 0x41, 0xAC}), {R, L'A', R}},             // bad continuation
        {bytes({0x80, 0xBF}), {R, R}},                         // lone continuation bytes
        {bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), {R, R, R, R, R, R}}, // surrogates in UTF-8
        {bytes({0xF0, 0x9F, 0x98}), {R}},                      // four-byte form cut off
        {bytes({0xF4, 0x90, 0x80, 0x80}), {R, R, R, R}},       // above U+10FFFF
        {bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), {R, R, R, R, R}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8ToWide(c.in), c.out) << "input of " << c.in.size() << " bytes";
}

TEST(Utf8, DecodeStepReportsWhatItTook)
{
    wchar_t c;
    bool valid;
    EXPECT_EQ(utf8DecodeChar("\xE2\x82\xAC", 3, c, valid), 3);
    EXPECT_TRUE(valid);
    EXPECT_EQ(c, 0x20AC);
    EXPECT_EQ(utf8DecodeChar("\xE2\x82", 2, c, valid), 2);
    EXPECT_FALSE(valid);
    EXPECT_EQ(c, R);
    char small[2];
    const wchar_t euro = 0x20AC;
    // The euro sign takes three bytes and the buffer has two, so a negative result comes back
    // instead of a length.
    EXPECT_EQ(utf8EncodeUnit(euro, small, sizeof small), -2);
}

TEST(FileNames, EveryByteStringRoundTrips)
{
    const std::string names[] = {
        "plain.mp3",
        "caf\xC3\xA9.jpg",
        "latin1-caf\xE9.jpg",
        bytes({0xED, 0xB2, 0x80}),        // an encoded surrogate
        bytes({0xF0, 0x9F, 0x98, 0x80}),  // above U+FFFF
        bytes({0xFF, 0xFE, 0x80, 0x41}),
    };
    for (const std::string& n : names)
        EXPECT_EQ(wideToFileName(fileNameToWide(n)), n);
    // An undecodable byte is kept as 0xDC00 plus its value: 0xE9 becomes 0xDCE9.
    EXPECT_EQ(fileNameToWide("latin1-caf\xE9"), std::wstring(L"latin1-caf") + wchar_t(0xDCE9));
}

TEST(Utf16, PairsAboveTheBasicPlaneAndPassesLoneSurrogates)
{
    const std::wstring smile(1, 0x1F600);
    // 0x1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and the lower ten,
    // 0x200, give DE00.
    EXPECT_EQ(wideToUtf16(smile), std::u16string({0xD83D, 0xDE00}));
    EXPECT_EQ(utf16ToWide(std::u16string({0xD83D, 0xDE00})), smile);
    EXPECT_EQ(utf16ToWide(std::u16string({0xD83D, u'a'})), std::wstring({wchar_t(0xD83D), L'a'}));
    EXPECT_EQ(utf16Length(std::wstring(L"a") + smile), 3u);
}
