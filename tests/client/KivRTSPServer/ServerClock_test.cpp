// Date texts, NTP fractions, the random generator and the bit array.

#include "kiv/rtsp/BitArray.h"
#include "kiv/rtsp/ServerClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

using namespace kiv::rtsp;

// The return value is the length without the terminator, so the buffer needs one char more than
// kDateTextChars. The rows take the epoch itself, a leap day in a century year and a late hour in
// December.
TEST(ServerClockTest, DateTextsUseEnglishNamesInUtc)
{
    const struct {
        std::time_t t;
        const char* text;
    } rows[] = {{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
                {1797377999, "Tue, 15 Dec 2026 23:39:59 GMT"}};
    for (const auto& row : rows) {
        char text[kDateTextChars + 1];
        EXPECT_EQ(formatGmtTime(text, sizeof text, row.t), std::strlen(row.text));
        EXPECT_STREQ(text, row.text);
    }
    // Too small a buffer gives an empty text, never a cut date.
    char tiny[10] = "x";
    EXPECT_EQ(formatGmtTime(tiny, sizeof tiny, 0), 0u);
    EXPECT_STREQ(tiny, "");
}

// A month counts as 30 days here, not as a calendar month: 6 x 30 x 86400 = 15552000 seconds back
// from now.
TEST(ServerClockTest, DateBeforeSixMonthsIs180DaysAgo)
{
    char before[kDateTextChars + 1];
    char expected[kDateTextChars + 1];
    // Retry once when the second turns between the two reads.
    for (int attempt = 0; attempt < 2; ++attempt) {
        formatGmtDateBefore(before, sizeof before, 0, 6, 0, 0, 0, 0);
        formatGmtTime(expected, sizeof expected, std::time(nullptr) - 180 * 86400);
        if (std::strcmp(before, expected) == 0)
            break;
    }
    EXPECT_STREQ(before, expected);
    char later[kDateTextChars + 1];
    formatGmtDate(later, sizeof later, 0);
    EXPECT_EQ(std::string(later).substr(std::strlen(later) - 4), " GMT");
}

// Half a second is exactly 2147483648 units, and the expected constant is 727 above it, so the
// approximation itself is pinned. One microsecond is about 4295 units, which makes the tolerance
// of 2000 less than half a microsecond.
TEST(ServerClockTest, NtpFractionApproximatesMicrosecondsTimes2To32)
{
    EXPECT_EQ(ntpFraction(0), 0u);
    EXPECT_EQ(ntpFraction(500000), 2147484375u);
    // Within a few hundred units of the exact value over the whole second.
    for (uint32_t ms = 0; ms < 1000; ms += 37) {
        const double exact = ms * 1000.0 * 4294967296.0 / 1e6;
        EXPECT_NEAR(static_cast<double>(ntpFraction(ms * 1000)), exact, 2000.0) << ms;
    }
    WallClock wall{};
    NtpTime ntp{};
    wallClock(&wall);
    ntpTimestamp(&ntp);
    EXPECT_EQ(wall.microseconds % 1000, 0u);
    // NTP counts from 1900 and Unix time from 1970, 2208988800 seconds apart. The NTP time is read
    // second, and the unsigned difference would wrap to a huge value if it were earlier, so only 0
    // to 2 seconds later passes.
    const uint32_t expected = static_cast<uint32_t>(wall.seconds) + 2208988800u;
    EXPECT_LE(ntp.seconds - expected, 2u);
}

// Among 100 draws of 32 bits even one repeat is very unlikely, so the limit of 95 leaves ample
// room for chance.
TEST(ServerClockTest, RandomGeneratorGivesVariedWords)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 100; ++i)
        seen.insert(randomU32());
    EXPECT_GT(seen.size(), 95u);
}

// The word count is bytes / 4 + 1, or 0 for no bytes, so 4 bytes give a second word of zero. A
// short tail is shifted to the top of its word: 01 02 becomes 0x0201 and then 0x02010000.
TEST(BitArrayTest, BytesBecomeLittleEndianWordsWithShortTailsHigh)
{
    const struct {
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> words;
    } rows[] = {{{0x01, 0x00, 0x00, 0x80}, {0x80000001u, 0}},
                {{0x01, 0x02}, {0x02010000u}},
                {{0x07}, {0x07000000u}},
                {{0x01, 0x02, 0x03}, {0x03020100u}},
                {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x04030201u, 0x08070605u, 0x09000000u}}};
    for (const auto& row : rows) {
        BitArray bits;
        bits.fromBytes(row.bytes.data(), static_cast<long>(row.bytes.size()));
        ASSERT_EQ(bits.wordCount(), row.words.size());
        for (std::size_t i = 0; i < row.words.size(); ++i)
            EXPECT_EQ(bits.word(i), row.words[i]) << i;
    }
    BitArray mask;
    const uint8_t bytes[] = {0x01, 0x00, 0x00, 0x80};
    mask.fromBytes(bytes, 4);
    // Bit 0 is the lowest bit of the first byte, and 0x80 in the fourth byte is bit 31. Bit 63
    // lies in the extra zero word.
    EXPECT_TRUE(mask.test(0));
    EXPECT_TRUE(mask.test(31));
    EXPECT_FALSE(mask.test(1));
    EXPECT_FALSE(mask.test(63));
    EXPECT_FALSE(mask.test(100000)); // beyond the words: false, never a read past them
    mask.fromBytes(bytes, 0);
    EXPECT_EQ(mask.wordCount(), 0u);
}

// grow keeps the old words and zeroes the new ones, while fromBytes replaces everything and may
// lower the count. 40 bytes give 40 / 4 + 1 = 11 words, and bit 319 is the last bit of the last
// byte.
TEST(BitArrayTest, GrowingPastEightWordsMovesToTheHeapAndKeepsWords)
{
    std::vector<uint8_t> bytes(40, 0xff); // 11 words: on the heap
    BitArray bits;
    bits.fromBytes(bytes.data(), 4);
    bits.grow(3);
    EXPECT_EQ(bits.wordCount(), 3u);
    EXPECT_EQ(bits.word(0), 0xffffffffu);
    EXPECT_EQ(bits.word(2), 0u);
    bits.grow(20);
    EXPECT_EQ(bits.wordCount(), 20u);
    EXPECT_EQ(bits.word(0), 0xffffffffu);
    EXPECT_EQ(bits.word(19), 0u);
    bits.grow(5); // shrinking does nothing
    EXPECT_EQ(bits.wordCount(), 20u);
    bits.fromBytes(bytes.data(), 40);
    EXPECT_EQ(bits.wordCount(), 11u);
    EXPECT_TRUE(bits.test(319));
    bits.fromBytes(bytes.data(), 2); // back inside the object
    EXPECT_EQ(bits.word(0), 0xffff0000u);
}
