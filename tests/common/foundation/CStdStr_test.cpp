/*
 * Checks the wide and narrow string class against literal results: conversion to and from UTF-8,
 * assignment from its own buffer, loading by resource id, formatting, searching and cutting, and
 * path joining. The string table registered here is where the resource test looks up its ids, so
 * the two must change together. Otherwise the tests share no state, but steps inside one often
 * build on the string the step before left behind.
 */
#include "kiv/foundation/CStdStr.h"

#include <gtest/gtest.h>

namespace {

// The executable's string table, as a program registers it at start-up.
const StringResourceTable g_strings({{101, L"Media library"}, {102, L"caf\u00e9"}, {103, std::wstring(L"cut\0here", 8)}});

} // namespace

TEST(CStdStr, ConvertsBetweenWideAndNarrow)
{
    CStdStrW w("caf\xC3\xA9");
    EXPECT_EQ(w, L"caf\u00e9");
    CStdStrA a(L"caf\u00e9 \U0001F600");
    EXPECT_EQ(a, "caf\xC3\xA9 \xF0\x9F\x98\x80");
    // Built with an explicit length, so the zero in the middle counts as text and must survive the
    // conversion.
    CStdStrA withZero(std::wstring(L"a\0b", 3));
    EXPECT_EQ(withZero, std::string("a\0b", 3));
    a = L"x";
    EXPECT_EQ(a, "x");
    a = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(a.empty());
    w += "\xC3\xA9";
    EXPECT_EQ(w, L"caf\u00e9\u00e9");
    a += L"\u20AC";
    EXPECT_EQ(a, "\xE2\x82\xAC");
    EXPECT_EQ(CStdStrA::CStdStr_fromWideCString(nullptr), "");
    EXPECT_EQ(CStdStrW::CStdStr_fromNarrow("ab"), L"ab");
}

TEST(CStdStr, SelfAliasingAssignAndAppend)
{
    CStdStrW w(L"0123456789");
    // The source points into the string's own storage, so the assignment must not overwrite or
    // free it before the characters are read.
    w = w.c_str() + 4; // its own tail
    EXPECT_EQ(w, L"456789");
    w += w.c_str();
    EXPECT_EQ(w, L"456789456789");
    CStdStrA a("abc");
    a.AssignString(a);
    EXPECT_EQ(a, "abc");
    a.AppendCString(nullptr);
    a = static_cast<const char*>(nullptr);
    EXPECT_TRUE(a.empty());
}

TEST(CStdStr, ResourceIdsLoadTheExecutablesStrings)
{
    // A pointer whose value is a small number is taken as a resource id, not as an address: 101 is
    // looked up in the table and its text loaded.
    CStdStrW w(reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(101)));
    EXPECT_EQ(w, L"Media library");
    CStdStrA a(reinterpret_cast<const char*>(static_cast<uintptr_t>(102)));
    EXPECT_EQ(a, "caf\xC3\xA9");
    CStdStrW cut;
    EXPECT_TRUE(cut.LoadString(103));
    EXPECT_EQ(cut, L"cut");
    CStdStrW keep(L"keep");
    EXPECT_FALSE(keep.LoadString(999));
    EXPECT_EQ(keep, L"keep");
    EXPECT_FALSE(keep.TryLoad(0));
    EXPECT_FALSE(keep.TryLoad(0x10000));
    EXPECT_TRUE(keep.TryLoad(999)); // in range, missing: true, unchanged
    EXPECT_EQ(keep, L"keep");
}

TEST(CStdStr, Formatting)
{
    CStdStrW w;
    w.Format(L"%ls=%d [%-5.5s]", L"caf\u00e9", 42, "WARN");
    EXPECT_EQ(w, L"caf\u00e9=42 [WARN ]");
    w.AppendFormat(L"%ls", std::wstring(1000, L'x').c_str());
    EXPECT_EQ(w.size(), 15u + 1000u);
    CStdStrA a;
    a.Format("%s|%ls", "n", L"\u00e9");
    EXPECT_EQ(a, "n|\xC3\xA9");
}

TEST(CStdStr, SearchCutTrimReplace)
{
    const CStdStrW s(L"abcabc");
    struct Case { int got, want; };
    const Case finds[] = {
        {s.FindString(L"ca"), 2}, {s.FindString(L"zz"), -1}, {s.FindString(nullptr), -1},
        {s.FindChar(L'b', 2), 4}, {s.FindChar(L'z'), -1}, {s.ReverseFind(L'a'), 3}, {s.ReverseFind(L'z'), -1},
    };
    for (const Case& c : finds)
        EXPECT_EQ(c.got, c.want);

    EXPECT_EQ(s.Left(2), L"ab");
    EXPECT_EQ(s.Left(0), L"");
    EXPECT_EQ(s.Left(99), L"abcabc");
    EXPECT_EQ(s.Right(2), L"bc");
    EXPECT_EQ(s.Right(-1), L"");
    EXPECT_EQ(s.Right(99), L"abcabc");
    // A negative start counts as 0 and does not shorten the count, so two characters still come
    // back.
    EXPECT_EQ(s.Mid(-3, 2), L"ab");
    EXPECT_EQ(s.Mid(4, 99), L"bc");
    EXPECT_EQ(s.Mid(9, 1), L"");
    EXPECT_EQ(s.Mid(1, -1), L"");

    CStdStrW t(L"xxaxx");
    t.TrimChar(L'x');
    EXPECT_EQ(t, L"a");
    CStdStrW only(L"xxx");
    only.TrimChar(L'x');
    EXPECT_TRUE(only.empty());
    CStdStrW r(L"a//");
    r.TrimRightChar(L'/');
    EXPECT_EQ(r, L"a");
    CStdStrW sp(L" \t\n a ");
    sp.TrimLeft();
    EXPECT_EQ(sp, L"a ");

    CStdStrW rep(L"a.b.c");
    EXPECT_EQ(rep.ReplaceChar(L'.', L'/'), 2);
    EXPECT_EQ(rep.ReplaceString(L"/", L"::"), 2);
    EXPECT_EQ(rep, L"a::b::c");
    EXPECT_EQ(rep.ReplaceString(L"::", nullptr), 2);
    EXPECT_EQ(rep, L"abc");
    EXPECT_EQ(rep.ReplaceString(L"", L"x"), 0);
    // InsertChar returns the new length, and an index past the end appends.
    EXPECT_EQ(rep.InsertChar(1, L'-'), 4);
    EXPECT_EQ(rep.InsertChar(99, L'!'), 5);
    EXPECT_EQ(rep, L"a-bc!");

    CStdStrA buf("ab");
    std::char_traits<char>::copy(buf.GetBuffer(8), "hello\0", 6);
    // Without an argument the length is found by the zero copied in after "hello", giving 5; with
    // one, the text is cut to that length.
    buf.ReleaseBuffer();
    EXPECT_EQ(buf, "hello");
    buf.ReleaseBuffer(2);
    EXPECT_EQ(buf, "he");
}

TEST(CStdStr, CombinePathResolvesParts)
{
    struct Case { const wchar_t* base; const wchar_t* rel; const wchar_t* want; };
    const Case cases[] = {
        {L"/home/kiv", L"Music", L"/home/kiv/Music"},
        {L"/home/kiv/", L"Music/../Videos", L"/home/kiv/Videos"},
        {L"/home/kiv", L"./a/./b", L"/home/kiv/a/b"},
        {L"/home/kiv", L"/etc/x", L"/etc/x"},
        {L"/a", L"../../..", L"/"},
        {L"", L"rel/x", L"rel/x"},
        {L"/a/b", L"", L"/a/b"},
        {L"/a", L"b/", L"/a/b/"},
    };
    // ".." at the root stays there, so three of them from /a give /; an absolute second part
    // replaces the base, and a trailing slash is kept.
    for (const Case& c : cases) {
        CStdStrW p(c.base);
        p.CombinePath(c.rel);
        EXPECT_EQ(p, c.want) << c.base << " + " << c.rel;
    }
}
