#include "kiv/platform/Format.h"

#include <gtest/gtest.h>

using kiv::platform::formatNarrow;
using kiv::platform::formatWide;

TEST(Format, WideAndNarrowArgumentsInBothFormatKinds)
{
    const wchar_t* wide = L"caf\u00e9 \U0001F600";
    const char* narrow = "caf\xC3\xA9";
    EXPECT_EQ(formatWide(L"[%ls|%s]", wide, narrow), std::wstring(L"[caf\u00e9 \U0001F600|caf\u00e9]"));
    EXPECT_EQ(formatNarrow("[%ls|%s]", wide, narrow), std::string("[caf\xC3\xA9 \xF0\x9F\x98\x80|caf\xC3\xA9]"));
    EXPECT_EQ(formatWide(L"%S", wide), std::wstring(wide));
}

TEST(Format, NumbersWidthsAndPrecisions)
{
    struct Case { std::string got, want; };
    const Case cases[] = {
        {formatNarrow("%04d/%02d %03d", 2026, 7, 5), "2026/07 005"},
        {formatNarrow("[%-5.5s]", "WARN"), "[WARN ]"},
        {formatNarrow("[%-5.5s]", "TOOLONG"), "[TOOLO]"},
        {formatNarrow("%ld %lld %u %x %lX", -5L, 1LL << 40, 4000000000u, 255u, 0xABCDEFUL), "-5 1099511627776 4000000000 ff ABCDEF"},
        {formatNarrow("%I64d", 123LL), "123"},
        {formatNarrow("%.2f %5.1f %e", 3.14159, 2.25, 1e10), "3.14   2.2 1.000000e+10"},
        {formatNarrow("%*d|%-*d|", 4, 7, 3, 8), "   7|8  |"},
        {formatNarrow("100%% %c", 'x'), "100% x"},
        {formatNarrow("%zu %p", static_cast<size_t>(9), nullptr), "9 (nil)"},
        {formatNarrow("%s", static_cast<const char*>(nullptr)), "(null)"},
        {formatNarrow("cut %", 1), "cut %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(formatWide(L"%5ls|%-4lc|%.3ls", L"ab", L'\u00e9', L"abcdef"), std::wstring(L"   ab|\u00e9   |abc"));
}

TEST(Format, LongResults)
{
    const std::string big(100000, 'x');
    EXPECT_EQ(formatNarrow("%s!", big.c_str()).size(), big.size() + 1);
    EXPECT_EQ(formatWide(L"%01000d", 1).size(), 1000u);
}
