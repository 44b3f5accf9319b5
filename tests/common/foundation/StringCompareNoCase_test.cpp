#include "kiv/foundation/StringCompareNoCase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <map>
#include <string>
#include <vector>

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

} // namespace

TEST(StringCompareNoCase, FoldsOnlyAsciiLettersAndOrdersBySignedBytes)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const std::vector<Case> cases{
        {"", "", 0},
        {"anna", "ANNA", 0},
        {"Anna", "anna", 0},
        {"a", "b", -1},
        {"B", "a", 1},
        {"ann", "anna", -1},        // a prefix sorts first
        {"anna", "ann", 1},
        {"[", "a", -1},             // '[' is 0x5B: not folded, and below 'a'
        {"@", "A", -1},
        {"\xc3\x84", "\xc3\xa4", -1}, // bytes above 0x7F are not folded
        {"\xc3", "a", -1},           // and compare as negative signed chars
        {"a\xc3", "A", -1},         // even below the end of the shorter text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(stringCompareNoCase(c.a, c.b)), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(sign(stringCompareNoCase(c.b, c.a)), -c.sign) << '"' << c.b << "\" vs \"" << c.a << '"';
    }
    EXPECT_EQ(stringCompareNoCase("abc", "abd"), 'c' - 'd');
    EXPECT_EQ(stringCompareNoCase("a", "\xff"), 'a' - static_cast<signed char>('\xff'));
}

TEST(StringCompareNoCase, AsMapOrderFoldsCaseVariantsIntoOneKey)
{
    struct Less {
        bool operator()(const std::string& a, const std::string& b) const
        {
            return stringCompareNoCase(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::string, int, Less> index;
    index.emplace("Anna", 1);
    index.emplace("anna", 2); // same key: the first spelling stays
    index.emplace("ben", 3);
    index.emplace("BEN", 4);
    index.emplace("carl", 5);
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index.begin()->first, "Anna");
    EXPECT_EQ(index.find("ANNA")->second, 1);
    EXPECT_EQ(index.find("Ben")->second, 3);
}

TEST(StringCompareNoCase, WideFormFoldsOnlyAsciiLetters)
{
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    };
    const Case cases[] = {
        {L"FLV", L"flv", 0},
        {L"http://", L"HTTP://", 0},
        {L"", L"", 0},
        {L"a", L"", 1},
        {L"", L"a", -1},
        {L"abc", L"ABD", -1},
        {L"\u00c9", L"\u00e9", -1}, // only A-Z fold, whatever the process locale
        {L"Z", L"a", 1},            // 'z' after 'a'
        {L"[", L"a", -1},           // '[' stays itself
    };
    for (const Case& c : cases)
        EXPECT_EQ(sign(stringCompareNoCase(c.a, c.b)), c.sign) << std::wstring(c.a).size() << " " << c.sign;
}

TEST(StartsWithNoCase, FoldsAsciiLettersOnBothSides)
{
    struct Case {
        const char* text;
        const char* prefix;
        bool starts;
    };
    const Case cases[] = {
        {"Content-Length: 12", "content-length:", true},
        {"content-length: 12", "Content-Length:", true},
        {"SELECT * FROM Config", "select * from", true},
        {"HTTP/1.1 200 OK", "http/1.", true},
        {"abc", "", true},
        {"", "", true},
        {"Content-Type: x", "content-length:", false},
        {"content-len", "content-length:", false}, // shorter than the prefix
        {"\xc3\x84x", "\xc3\xa4", false},         // bytes above 0x7F are not folded
        {"[x", "{", false},                        // '[' is not an upper-case '{'
    };
    for (const Case& c : cases)
        EXPECT_EQ(startsWithNoCase(c.text, c.prefix), c.starts) << '"' << c.text << "\" vs \"" << c.prefix << '"';
}

TEST(EqualsNoCase, AsciiFormFoldsAtoZAndTheLocaleFormFoldsAsTheLocaleSays)
{
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool ascii;  // equalsNoCase
        bool locale; // equalsNoCaseInLocale under C.UTF-8
    };
    const Case cases[] = {
        {L"KivMediaV2", L"kivmediav2", true, true},
        {L"IsReady", L"ISREADY", true, true},
        {L"", L"", true, true},
        {L"IsReady", L"IsReadyX", false, false}, // a prefix is not equal
        {L"IsReadx", L"IsReady", false, false},
        {L"[", L"{", false, false},
        {L"\u00c4rger", L"\u00e4rger", false, true}, // beyond ASCII only the locale folds
    };
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    for (const Case& c : cases) {
        EXPECT_EQ(equalsNoCase(c.a, c.b), c.ascii) << std::wstring(c.a).size();
        EXPECT_EQ(equalsNoCase(c.b, c.a), c.ascii) << std::wstring(c.b).size();
        if (utf8) {
            EXPECT_EQ(equalsNoCaseInLocale(c.a, c.b), c.locale) << std::wstring(c.a).size();
            EXPECT_EQ(equalsNoCaseInLocale(c.b, c.a), c.locale) << std::wstring(c.b).size();
        }
    }
    // The narrow form folds A-Z alone as well.
    EXPECT_TRUE(equalsNoCase(std::string_view("Bytes"), std::string_view("bYTES")));
    EXPECT_FALSE(equalsNoCase(std::string_view("bytes"), std::string_view("byte")));
    EXPECT_FALSE(equalsNoCase(std::string_view("\xc3\x84"), std::string_view("\xc3\xa4")));
    EXPECT_FALSE(equalsNoCase(std::string_view("["), std::string_view("{")));

    // The classic locale folds nothing beyond ASCII, for the locale form too.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    EXPECT_FALSE(equalsNoCaseInLocale(L"\u00c4rger", L"\u00e4rger"));
    EXPECT_TRUE(equalsNoCaseInLocale(L"IsReady", L"isready"));
    std::setlocale(LC_CTYPE, before.c_str());
    EXPECT_TRUE(utf8) << "C.UTF-8 is missing: the locale form went untested beyond ASCII";
}
