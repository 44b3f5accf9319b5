// The search service end to end on a built library: its seven-element
// answer, an unknown login, and the public search of shared media.

#include "SatelliteTestSupport.h"

#include <string>
#include <vector>

namespace {

TEST_F(SatelliteTest, SearchMediaAnswersTotalsFieldNamesAndSortedItems)
{
    std::vector<std::wstring> ids;
    for (const wchar_t* title : {L"delta", L"Alpha", L"charlie"}) {
        CMedium medium = created(L"audio");
        ASSERT_EQ(medium.setPropertyValue(L"title", title), 0);
        medium.linkWithUser(true);
        ids.push_back(medium.getKivId());
    }
    HeldVariant out;
    ASSERT_EQ(call(L"SearchMedia", {login, L"mediaType=audio", L"title", L"", L"title:desc", 1, 5}, &out.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 7);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 0), 3);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 1), 0);
    HeldVariant names, items, item;
    VUtil::GetElement_VARIANT(out.v, 3, names.v);
    ASSERT_EQ(VUtil::GetArrayLength(names.v), 2);
    EXPECT_EQ(VUtil::GetElementWString(names.v, 1), L"title");
    VUtil::GetElement_VARIANT(out.v, 4, items.v);
    ASSERT_EQ(VUtil::GetArrayLength(items.v), 2);
    VUtil::GetElement_VARIANT(items.v, 0, item.v);
    EXPECT_EQ(VUtil::GetElementWString(item.v, 0), ids[2]);
    EXPECT_EQ(VUtil::GetElementWString(item.v, 1), L"charlie");
    VUtil::GetElement_VARIANT(items.v, 1, item.v);
    EXPECT_EQ(VUtil::GetElementWString(item.v, 1), L"Alpha");

    // An unknown login: 404 from the connection look-up.
    EXPECT_EQ(call(L"SearchMedia", {L"nobody", L"mediaType=audio", L"title", L"", L"", 0, 5}, &out.v), 404);
    // An unparsable query: the empty answer with totals 0.
    ASSERT_EQ(call(L"SearchMedia", {login, L"title=(", L"title", L"", L"", 0, 5}, &out.v), 0);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 0), 0);
    EXPECT_TRUE(log->mentions(L"***** Failed to parse search query, error 80004005"));
}

} // namespace
