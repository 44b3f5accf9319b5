// The string operations the media library store relies on: trimming a set of
// characters, removing a character, searching backwards for a text and
// resolving "." and ".." in a path.
#include "kiv/foundation/CStdStr.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <utility>

namespace {

struct TrimCase {
    const wchar_t* text;
    const wchar_t* set;
    const wchar_t* expected;
};

TEST(CStdStrStore, TrimCharRemovesEverySetMemberFromBothEnds)
{
    const TrimCase cases[] = {
        {L" \t\"abc\" \t", L" \t\"", L"abc"},
        {L"xyabcyx", L"xy", L"abc"},
        {L"a b", L" ", L"a b"},           // inner members are kept
        {L"  ", L" ", L""},               // only members: empty
        {L"", L" ", L""},
        {L"abc", L"", L"abc"},            // an empty set removes nothing
        {L"abc", nullptr, L"abc"},
        {L"\u00e9x\u00e9", L"\u00e9", L"x"},
        {L"\U0001F600a\U0001F600", L"\U0001F600", L"a"},
    };
    for (const TrimCase& c : cases) {
        CStdStrW s(c.text);
        EXPECT_EQ(std::wstring(c.expected), std::wstring(s.TrimChar(c.set))) << "text \"" << c.text << "\"";
    }
    CStdStrW single(L"--a--");
    EXPECT_EQ(L"a", std::wstring(single.TrimChar(L'-'))); // the one-character form is unchanged
}

TEST(CStdStrStore, RemoveCountsAndDropsEveryOccurrence)
{
    CStdStrW s(L"a,b,,c,");
    EXPECT_EQ(4, s.Remove(L','));
    EXPECT_EQ(L"abc", std::wstring(s));
    EXPECT_EQ(0, s.Remove(L','));
    CStdStrW empty;
    EXPECT_EQ(0, empty.Remove(L'x'));
}

TEST(CStdStrStore, ReverseFindStringFindsLastOccurrenceAtOrBeforePosition)
{
    const CStdStrW path(L"/data/KivMediaV2/KivMedia3.db");
    EXPECT_EQ(17, path.ReverseFindString(L"KivMedia"));
    EXPECT_EQ(17, path.ReverseFindString(L"KivMedia", 17));     // a match may start at the position
    EXPECT_EQ(6, path.ReverseFindString(L"KivMedia", 16));
    EXPECT_EQ(-1, path.ReverseFindString(L"KivMedia", 5));
    EXPECT_EQ(-1, path.ReverseFindString(L"missing"));
    EXPECT_EQ(-1, path.ReverseFindString(nullptr));
    EXPECT_EQ(static_cast<int>(path.size()), path.ReverseFindString(L"", -1));
}

TEST(CStdStrStore, CanonicalizeResolvesDotParts)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"/a/./b/../c", L"/a/c"},
        {L"/a/b/../../..", L"/"},
        {L"a/./b/", L"a/b/"},
        {L"/plain/path", L"/plain/path"},
        {L"", L""},
    };
    for (const auto& [in, out] : cases) {
        CStdStrW s(in);
        EXPECT_TRUE(s.Canonicalize());
        EXPECT_EQ(std::wstring(out), std::wstring(s)) << "path \"" << in << "\"";
        EXPECT_EQ(std::wcslen(out), s.size());
    }
}

} // namespace
