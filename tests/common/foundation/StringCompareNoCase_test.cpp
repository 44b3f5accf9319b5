#include "kiv/foundation/StringCompareNoCase.h"

#include <gtest/gtest.h>

#include <algorithm>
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
