// Quoting, local date texts, prefix bounds and the home-folder form of paths.

#include "kiv/store/MediaTextHelpers.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

TEST(MediaTextHelpers, QuotesAreDoubled)
{
    EXPECT_EQ(escapeSqlQuotes(L"it's"), L"it''s");
    EXPECT_EQ(escapeSqlQuotes(L"''"), L"''''");
    EXPECT_EQ(escapeSqlQuotes(L""), L"");
    EXPECT_EQ(escapeSqlQuotes(L"plain"), L"plain");
}

TEST(MediaTextHelpers, TildeBecomesTheHomeFolder)
{
    TempRoot root; // sets HOME
    const std::wstring home = CStdStr<wchar_t>(std::string(std::getenv("HOME")));
    struct Case {
        const wchar_t* path;
        std::wstring expanded;
    };
    const Case cases[] = {
        {L"~/Music", home + L"/Music"},
        {L"~", home},
        {L"/abs/~x", L"/abs/~x"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        CStdStr<wchar_t> path(c.path);
        expandTildePath(path);
        EXPECT_EQ(path, c.expanded) << c.path;
    }
    unsetenv("HOME");
    CStdStr<wchar_t> path(L"~/Music");
    expandTildePath(path);
    EXPECT_EQ(path, L"/Music");
}

TEST(MediaTextHelpers, LocalDateTimeText)
{
    std::tm local{};
    local.tm_year = 2009 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 30;
    local.tm_hour = 12;
    local.tm_min = 34;
    local.tm_sec = 56;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    EXPECT_EQ(formatLocalDateTime(t), L"2009-06-30 12:34:56");
    EXPECT_EQ(formatLocalDateTime(std::numeric_limits<int64_t>::max()), L"");
}

TEST(MediaTextHelpers, PrefixBoundRaisesTheLastCharacter)
{
    EXPECT_EQ(nextPrefixBound(L"app.audio."), L"app.audio/");
    EXPECT_EQ(nextPrefixBound(L""), L"");
    EXPECT_EQ(nextPrefixBound(L"a\u00ff"), L"a\u0100");
    EXPECT_EQ(nextPrefixBound(L"a\u266b"), L"a\u266c");
    EXPECT_EQ(nextPrefixBound(L"a\ud7ff"), L"a\ue000");     // never into the surrogates
    EXPECT_EQ(nextPrefixBound(L"ab\U0010FFFF"), L"ac");     // carries past the last code point
}
