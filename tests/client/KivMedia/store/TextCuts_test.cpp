// The text cuts: index words, value pieces by property, and lower-casing
// that does not depend on the process's locale.

#include "kiv/store/TextCuts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

using Pieces = TextPieces;

// Runs splitIntoWords on a fresh list. The check on its result is not fatal, so the pieces are
// still returned and compared by the caller.
Pieces words(const std::wstring& text)
{
    Pieces out;
    EXPECT_TRUE(splitIntoWords(text, out));
    return out;
}

} // namespace

TEST(TextCuts, IndexWords)
{
    struct Case {
        std::wstring text;
        Pieces words;
    };
    // The full stop is treated apart from the other marks. Commas, hyphens and exclamation marks
    // cut and vanish, while a '.' stays in its token: "2.0.1" is one word and "end." keeps its
    // stop. A token made of nothing but full stops is dropped, so ". . ." gives no words.
    const Case cases[] = {
        {L"Hello, World!", {L"hello", L"world"}},
        {L"Version 2.0.1", {L"version", L"2.0.1"}},
        {L"...", {}},
        {L"a--b", {L"a", L"b"}},
        {L"one\ftwo", {L"one", L"two"}},
        {L"  Tab\tand\nline  ", {L"tab", L"and", L"line"}},
        {L"end. of it.", {L"end.", L"of", L"it."}},   // the token is kept with its full stops
        {L"la la la", {L"la", L"la", L"la"}},         // duplicates stay, in order
        {L"", {}},
        {L",;:!?", {}},
        {L". . .", {}},
        {L"\u00c9T\u00c9 Stra\u00dfe", {L"\u00e9t\u00e9", L"stra\u00dfe"}},
    };
    for (const Case& c : cases) EXPECT_EQ(words(c.text), c.words) << testing::PrintToString(c.text);

    // New words go behind what the list already holds; the splitter does not clear it.
    Pieces appended{L"kept"};
    splitIntoWords(L"new", appended);
    EXPECT_EQ(appended, (Pieces{L"kept", L"new"}));
}

TEST(TextCuts, VeryLongTextsSplitWhole)
{
    std::wstring text;
    for (int i = 0; i < 100000; ++i) text += L"word ";
    EXPECT_EQ(words(text).size(), 100000u);
    // Half a million separators leave no empty pieces behind, and an equally long run of letters
    // stays one word instead of being cut at some length.
    EXPECT_EQ(words(std::wstring(500000, L'-')).size(), 0u);
    EXPECT_EQ(words(std::wstring(500000, L'x')).size(), 1u);
}

TEST(TextCuts, LowerCasingIsTheSameInEveryLocale)
{
    const std::wstring text = L"\u00c9COLE \u0130STANBUL \u0394\u0395\u039b\u03a4\u0391 ABC";
    const char* saved = std::setlocale(LC_ALL, nullptr);
    // A later setlocale call may overwrite the string behind the returned pointer, so the name is
    // copied before the locale changes.
    const std::string restore = saved ? saved : "C";
    std::setlocale(LC_ALL, "C");
    const Pieces inC = words(text);
    std::setlocale(LC_ALL, "C.UTF-8");
    const Pieces inUtf8 = words(text);
    // The old locale is back before the first ASSERT, because a failed ASSERT leaves the test at
    // once and later tests would run in the wrong locale.
    std::setlocale(LC_ALL, restore.c_str());
    EXPECT_EQ(inC, inUtf8);
    ASSERT_EQ(inC.size(), 4u);
    EXPECT_EQ(inC[0], L"\u00e9cole");
    EXPECT_EQ(inC[2], L"\u03b4\u03b5\u03bb\u03c4\u03b1");
    EXPECT_EQ(inC[3], L"abc");
}

TEST(TextCuts, TrimAndStripPunctuation)
{
    // Trimming works from both ends and stops at the first other character, so the dot inside
    // "a.b" survives. Stripping, checked below, removes marks anywhere but keeps the blank: "a.b-c
    // d" becomes "abc d".
    EXPECT_EQ(trimWordPunctuation(L"..(hello)!.. "), L"hello");
    EXPECT_EQ(trimWordPunctuation(L"a.b"), L"a.b");
    EXPECT_EQ(trimWordPunctuation(L"!?."), L"");
    EXPECT_EQ(trimWordPunctuation(L""), L"");
    EXPECT_EQ(stripWordPunctuation(L"a.b-c d"), L"abc d");
    EXPECT_EQ(stripWordPunctuation(L"..."), L"");
}

TEST(TextCuts, LowerTokens)
{
    Pieces out;
    // Adjacent commas count as one cut, but a field holding just a blank is trimmed to an empty
    // token and kept. That is why the five comma-separated fields give four tokens.
    splitToLowerTokens(L"  Title , ARTIST, ,, Album  ", out, L",");
    EXPECT_EQ(out, (Pieces{L"title", L"artist", L"", L"album"}));
    Pieces none;
    splitToLowerTokens(L"", none, L",");
    EXPECT_TRUE(none.empty());
}

TEST(TextCuts, ValuePieces)
{
    using Splitter = bool (*)(CStdStr<wchar_t>, TextPieces&);
    struct Case {
        Splitter split;
        std::wstring text;
        Pieces pieces;
    };
    // In a virtual path the first '/' never cuts: "/Music/Rock/AC" starts with "/Music", and
    // "Music/Rock/AC" starts with "Music/Rock". A file name is cut at its last '.', unless that
    // dot leads the name, and an empty ending is dropped. In splitPathLevels the text behind the
    // last '.' stays whole even when it contains a '/', as "2/track" shows.
    const Case cases[] = {
        {&splitFieldsBySeparators, L"2009-06-30 12:34:56", {L"2009", L"06", L"30", L"12", L"34", L"56"}},
        {&splitFieldsBySeparators, L"2009/06/30", {L"2009", L"06", L"30"}},
        {&splitMediaType, L"audio.file", {L"audio", L"file"}},
        {&splitMediaType, L"video.file.recorded.tv", {L"video", L"file", L"recorded", L"tv"}},
        {&splitAtPathSeparators, L"a/b\\c:d", {L"a", L"b", L"c", L"d"}},
        {&splitPathLevels, L"/media/Music/Rock/song.mp3", {L"media", L"Music", L"Rock", L"song", L"mp3"}},
        {&splitPathLevels, L"/song", {L"song"}},
        {&splitPathLevels, L"/media/song", {L"media", L"song"}},
        {&splitPathLevels, L"/a:b/c\\d/e", {L"a:b", L"c\\d", L"e"}}, // only '/' cuts a Linux path
        {&splitPathLevels, L"/m/v1.2/track", {L"m", L"v1", L"2/track"}}, // the last '.' of the whole path
        {&splitPathLevels, L"", {}},
        {&splitVirtualPath, L"/Music/Rock/AC", {L"/Music", L"Rock", L"AC"}},
        {&splitVirtualPath, L"Music/Rock/AC", {L"Music/Rock", L"AC"}},
        {&splitVirtualPath, L"/Music", {L"/Music"}},
        {&splitVirtualPath, L"", {}},
        {&splitFileName, L".hidden", {L".hidden"}},
        {&splitFileName, L"archive.tar.gz", {L"archive.tar", L"gz"}},
        {&splitFileName, L"name.", {L"name"}},
        {&splitFileName, L"", {}},
    };
    for (const Case& c : cases) {
        Pieces out;
        // Empty text also counts as success here, with no pieces; normalizePropertyValue refuses
        // it.
        EXPECT_TRUE(c.split(c.text, out));
        EXPECT_EQ(out, c.pieces) << testing::PrintToString(c.text);
    }
}

TEST(TextCuts, ValuePiecesByProperty)
{
    struct Case {
        std::wstring name;
        std::wstring value;
        Pieces pieces;
    };
    // The property name picks the way of cutting, whatever its case: "MEDIATYPE" is cut at dots
    // like a media type. An artist is cut at '/' as well.
    const Case cases[] = {
        {L"lastModified", L"2009-06-30 12:34:56", {L"2009", L"06", L"30", L"12", L"34", L"56"}},
        {L"playtime", L"01:02", {L"01", L"02"}},
        {L"FileName", L"song.mp3", {L"song", L"mp3"}},
        {L"path", L"/m/a/b.ogg", {L"m", L"a", L"b", L"ogg"}},
        {L"virtualPath", L"/Music/Rock", {L"/Music", L"Rock"}},
        {L"MEDIATYPE", L"audio.file", {L"audio", L"file"}},
        {L"artist", L"AC/DC", {L"AC", L"DC"}},
    };
    for (const Case& c : cases) {
        Pieces out;
        EXPECT_TRUE(normalizePropertyValue(c.name, c.value, out));
        EXPECT_EQ(out, c.pieces) << testing::PrintToString(c.name);
    }
    Pieces out;
    // An empty value and an empty name are both refused, and neither call leaves a piece in the
    // list.
    EXPECT_FALSE(normalizePropertyValue(L"lastModified", L"", out));
    EXPECT_FALSE(normalizePropertyValue(L"", L"value", out));
    EXPECT_TRUE(out.empty());
}
