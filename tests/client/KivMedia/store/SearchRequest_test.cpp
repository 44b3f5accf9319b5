#include "kiv/store/SearchRequest.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

TEST(SearchRequest, KeepsEveryParameterInItsPlace)
{
    const SearchRequest request(nullptr, L"alice", L"title=moon", L"title,artist", L"artist", L"title:desc", 5, 20, L"aux",
                                L"bob carol ");
    EXPECT_EQ(request.getConnection(), nullptr);
    EXPECT_EQ(request.getLogin(), L"alice");
    EXPECT_EQ(request.getQuery(), L"title=moon");
    EXPECT_EQ(request.getFields(), L"title,artist");
    EXPECT_EQ(request.getGroupBy(), L"artist");
    EXPECT_EQ(request.getSortBy(), L"title:desc");
    EXPECT_EQ(request.getStart(), 5);
    EXPECT_EQ(request.getCount(), 20);
    EXPECT_EQ(request.getAuxText(), L"aux");
    EXPECT_EQ(request.getSharedUserNames(), L"bob carol ");
}

TEST(SearchRequest, AdvanceRangeMovesTheWindowPastWhatWasServed)
{
    struct Case {
        int32_t count, start, delivered, skipped;
        int32_t countAfter, startAfter;
    };
    const std::vector<Case> cases = {
        {10, 0, 10, 0, -1, 0},  // exactly used up: -1, not 0 (which is "no limit")
        {10, 0, 4, 0, 6, 0},
        {0, 0, 7, 0, 0, 0},     // no limit stays no limit
        {10, 5, 0, 8, 10, 0},   // start never drops below 0
        {10, 5, 0, 3, 10, 2},
        {10, 0, 0, 3, 10, 0},   // start 0 stays
        {10, 5, 12, 0, -2, 5},  // more delivered than wanted
        {-1, 5, 3, 0, -4, 5},
        {10, INT_MIN + 1, 0, INT_MAX, 10, 0},
        {INT_MIN + 1, 0, INT_MAX, 0, INT_MIN, 0}, // the difference does not wrap
    };
    for (const Case& c : cases) {
        SearchRequest request(nullptr, L"", L"q", L"", L"", L"", c.start, c.count, L"", L"");
        request.advanceRange(c.delivered, c.skipped);
        EXPECT_EQ(request.getCount(), c.countAfter) << c.count << " - " << c.delivered;
        EXPECT_EQ(request.getStart(), c.startAfter) << c.start << " - " << c.skipped;
    }
}
