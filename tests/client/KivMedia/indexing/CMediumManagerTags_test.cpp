/*
 * Checks that countTags counts up from "tags1" and stops at the first missing number, so tags1,
 * tags2 and tags4 give 2, while other spellings do not count.
 */
#include "kiv/indexing/CMediumManager.h"

#include <gtest/gtest.h>

namespace {

TEST(CMediumManagerTags, OnlyTheGaplessNumberedTagsAreCounted)
{
    const struct {
        VectorInfo_s map;
        int count;
    } cases[] = {
        {{}, 0},
        {{{L"tags", L"a"}, {L"tags0", L"b"}, {L"tags2", L"c"}}, 0}, // no "tags1"
        {{{L"tags1", L"a"}, {L"tags3", L"c"}}, 1},
        {{{L"tags1", L"a"}, {L"tags2", L"b"}, {L"tags4", L"d"}}, 2},
        {{{L"Tags1", L"a"}, {L"tags01", L"b"}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CMediumManager::countTags(c.map), c.count) << c.count;

    VectorInfo_s many;
    // Goes past 9, so that two-digit numbers are covered.
    for (int n = 1; n <= 12; ++n) many[L"tags" + std::to_wstring(n)] = L"x";
    EXPECT_EQ(CMediumManager::countTags(many), 12);
}

} // namespace
