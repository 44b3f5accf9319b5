#include "kiv/platform/Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>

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

// These cases hand the formatter what the compiler's printf check rejects on
// purpose: the Windows "%I64d" the log lines use, a null "%s" and a lone "%"
// at the end, all of which the formatter must take.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-overflow"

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

// Plain integer and text conversions are written without the C library; they
// must read as the C library writes them, at the limits too.
TEST(Format, PlainConversionsMatchTheCLibrary)
{
    auto c = [](const char* format, auto value) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, format, value);
        return std::string(buffer);
    };
    EXPECT_EQ(formatNarrow("%d|%d|%d", 0, -1, INT_MIN), c("%d", 0) + "|-1|" + c("%d", INT_MIN));
    EXPECT_EQ(formatNarrow("%i %u %x %X", INT_MAX, UINT_MAX, 0xBEEFu, 0xBEEFu),
              c("%i", INT_MAX) + " " + c("%u", UINT_MAX) + " beef BEEF");
    EXPECT_EQ(formatNarrow("%lld", LLONG_MIN), c("%lld", LLONG_MIN));
    EXPECT_EQ(formatNarrow("%llu|%llx", ULLONG_MAX, ULLONG_MAX), c("%llu", ULLONG_MAX) + "|" + c("%llx", ULLONG_MAX));
    EXPECT_EQ(formatNarrow("%ld %lu %zu %I64d", LONG_MIN, ULONG_MAX, SIZE_MAX, 42LL),
              c("%ld", LONG_MIN) + " " + c("%lu", ULONG_MAX) + " " + c("%zu", SIZE_MAX) + " 42");
    EXPECT_EQ(formatWide(L"%d/%lld/%x", -7, 1234567890123LL, 255u), std::wstring(L"-7/1234567890123/ff"));
    EXPECT_EQ(formatWide(L"[%ls|%s|%S]", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr),
                         L"\u00e9"),
              std::wstring(L"[(null)|(null)|\u00e9]"));
    EXPECT_EQ(formatWide(L"%s=%s", "plain", "caf\xC3\xA9"), std::wstring(L"plain=caf\u00e9"));
    EXPECT_EQ(formatWide(L"100%% %d%%", 5), std::wstring(L"100% 5%"));
}

#pragma GCC diagnostic pop
