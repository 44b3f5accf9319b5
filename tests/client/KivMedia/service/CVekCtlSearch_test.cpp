// The search service end to end on a built library: its seven-element
// answer, an unknown login, and the public search of shared media.

#include "SatelliteTestSupport.h"

#include "kiv/platform/Text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Creates three media in a known order, asks for them by descending title from position 1, and
// checks the answer element by element. The same service is then sent an unknown login, two
// malformed queries and a query without matches, because each of these has its own result code.
TEST_F(SatelliteTest, SearchMediaAnswersTotalsFieldNamesAndSortedItems)
{
    std::vector<std::wstring> ids;
    for (const wchar_t* title : {L"delta", L"Alpha", L"charlie"}) {
        CMedium medium = created(L"audio");
        ASSERT_EQ(medium.setPropertyValue(L"title", title), 0);
        medium.linkWithUser(true);
        // Ids are kept in creation order, not in title order: ids[0] is "delta", ids[1] "Alpha",
        // ids[2] "charlie".
        ids.push_back(medium.getKivId());
    }
    HeldVariant out;
    // Descending titles give delta, charlie, Alpha. The 1 skips delta, and the 5 leaves room for
    // both others.
    ASSERT_EQ(call(L"SearchMedia", {login, L"mediaType=audio", L"title", L"", L"title:desc", 1, 5}, &out.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 7);
    // The total counts every match, including the one skipped by the start position: 3 here,
    // although only two items come back.
    EXPECT_EQ(VUtil::GetElement_long(out.v, 0), 3);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 1), 0);
    HeldVariant names, items, item;
    VUtil::GetElement_VARIANT(out.v, 3, names.v);
    // One requested field gives two names, since cell 0 of every item holds the medium's id.
    // "title" is therefore at index 1, in the names as in the items.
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
    // An unparsable query is a bad parameter (code 1), not an empty match;
    // the log says why.
    for (const wchar_t* query : {L"title=(", L"a=1&b=2"}) {
        EXPECT_EQ(call(L"SearchMedia", {login, query, L"title", L"", L"", 0, 5}, &out.v), 1)
            << kiv::platform::wideToUtf8(query);
    }
    // The log carries E_FAIL from the parse while the caller gets 1, so the two codes must not be
    // expected to agree.
    EXPECT_TRUE(log->mentions(L"***** Failed to parse search query, error 80004005"));
    EXPECT_TRUE(log->mentions(L"ERROR DURING PARSING !!! syntax error"));
    // A query that parses and matches nothing still answers 0.
    ASSERT_EQ(call(L"SearchMedia", {login, L"title=nothing", L"title", L"", L"", 0, 5}, &out.v), 0);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 0), 0);
}

// Shares two of three media with one user each, then asks for shared media by one key, by two keys
// and by none. "three" is never shared and must not turn up in any answer.
TEST_F(SatelliteTest, GetSharedMediaListsTheMediaSharedWithTheKeysAndWithWhom)
{
    std::vector<std::wstring> ids;
    for (const wchar_t* title : {L"one", L"two", L"three"}) {
        CMedium medium = created(L"audio");
        ASSERT_EQ(medium.setPropertyValue(L"title", title), 0);
        medium.linkWithUser(true);
        ids.push_back(medium.getKivId());
    }
    // "one" with k1, "two" with k2, "three" with nobody.
    for (int i = 0; i < 2; ++i) {
        const std::wstring key = L"k" + std::to_wstring(i + 1);
        HeldVariant user, users, list, out;
        // A user is a pair of key and mail, for example k1 and k1@mail. AddSharedMedia takes an
        // array of such users, hence the extra array of one around it.
        texts(user.v, {key, key + L"@mail"});
        VUtil::CreateVariantArray(users.v, 1);
        VUtil::PutElement_VARIANT(users.v, 0, user.v);
        texts(list.v, {ids[i]});
        ASSERT_EQ(call(L"AddSharedMedia", {login, users.v, list.v}, &out.v), 0);
    }
    struct Case {
        std::vector<std::wstring> keys;
        std::vector<std::wstring> titles;
    };
    // An empty key list does not mean an empty answer: it selects the media shared with anybody,
    // here "one" and "two". Expected titles must be written in ascending order, because the found
    // ones are sorted before the comparison.
    for (const Case& c : std::vector<Case>{{{L"k1"}, {L"one"}}, {{L"k2", L"k1"}, {L"one", L"two"}}, {{}, {L"one", L"two"}}}) {
        HeldVariant fields, keys, out;
        texts(fields.v, {L"title"});
        VUtil::CreateVariantArray(keys.v, static_cast<LONG>(c.keys.size()));
        for (std::size_t i = 0; i < c.keys.size(); ++i) VUtil::PutElement_wstring(keys.v, static_cast<LONG>(i), c.keys[i]);
        ASSERT_EQ(call(L"GetSharedMedia", {login, fields.v, keys.v}, &out.v), 0);
        ASSERT_EQ(VUtil::GetArrayLength(out.v), 2);
        EXPECT_EQ(VUtil::GetElement_long(out.v, 0), static_cast<LONG>(c.titles.size()));
        HeldVariant items;
        VUtil::GetElement_VARIANT(out.v, 1, items.v);
        std::vector<std::wstring> titles;
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(items.v); ++i) {
            HeldVariant item, cells, shares, share;
            VUtil::GetElement_VARIANT(items.v, i, item.v);
            VUtil::GetElement_VARIANT(item.v, 0, cells.v);
            std::wstring name, value;
            for (LONG k = 0; k < VUtil::GetArrayLength(cells.v); ++k) {
                // Cells are name and value pairs, so the title is found by its name and its
                // position among them does not matter.
                VUtil::GetPair(cells.v, k, name, value);
                if (name == L"title") titles.push_back(value);
            }
            VUtil::GetElement_VARIANT(item.v, 1, shares.v);
            // Each medium was shared with exactly one user above, so more than one share would
            // mean that users of different media got mixed.
            ASSERT_EQ(VUtil::GetArrayLength(shares.v), 1);
            VUtil::GetElement_VARIANT(shares.v, 0, share.v);
            // Checks that key and mail come from the same user without naming which: k2 must come
            // with k2@mail.
            EXPECT_EQ(VUtil::GetElementWString(share.v, 1), VUtil::GetElementWString(share.v, 0) + L"@mail");
        }
        std::sort(titles.begin(), titles.end());
        EXPECT_EQ(titles, c.titles);
    }
}

} // namespace
