// An answer item's properties: values by the answer's shared names, read by name.
#include "kiv/dms/SearchProperties.h"

#include <gtest/gtest.h>

TEST(SearchProperties, ItemsOfOneAnswerShareItsNamesAndReadTheirOwnValues)
{
    auto names = std::make_shared<SearchProperties::Names>(
        SearchProperties::Names{L"kivMediumId", L"title", L"title", L"tags", L"mediaType"});
    SearchProperties first(names), second(names);
    first.setAt(0, L"m1");
    first.setAt(2, L"later title"); // the first place of "title" has none yet
    first.setAt(1, L"ignored");     // ... and a repeated name keeps its first value
    second.setAt(0, L"m2");
    second.setAt(1, L"Two");
    second.setAt(2, L"ignored");
    second.setAt(9, L"beyond the names");
    EXPECT_EQ(L"m1", first.value(L"kivMediumId"));
    EXPECT_EQ(L"later title", first.value(L"title"));
    EXPECT_EQ(L"Two", second.value(L"title"));
    // A name without a value, or not among the names: empty, and not there.
    EXPECT_EQ(L"", first.value(L"tags"));
    EXPECT_FALSE(first.has(L"tags"));
    EXPECT_FALSE(first.has(L"path"));
    // A name given by hand takes its free place, or joins this item alone.
    first[L"mediaType"] = L"photo";
    first[L"path"] = L"/p.jpg";
    EXPECT_EQ(L"photo", first.value(L"mediaType"));
    EXPECT_EQ(L"/p.jpg", first.value(L"path"));
    EXPECT_FALSE(second.has(L"mediaType"));
    EXPECT_FALSE(second.has(L"path"));
    EXPECT_EQ(5u, names->size());
}

TEST(SearchProperties, PairsKeepTheFirstValueOfARepeatedName)
{
    const SearchProperties made{{L"a", L"1"}, {L"b", L""}, {L"a", L"2"}};
    EXPECT_EQ(L"1", made.value(L"a"));
    EXPECT_TRUE(made.has(L"b"));
    EXPECT_EQ(L"", made.value(L"b"));
    EXPECT_FALSE(SearchProperties().has(L"a"));
}
