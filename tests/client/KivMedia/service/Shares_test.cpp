// The sharing services on a built library: share users, shares with their
// counts and dates, merges, removals, the share test of one medium and the
// parameter checks of the shared search and the shared playlist.

#include "SatelliteTestSupport.h"

#include "kiv/store/CPlaylist.h"
#include "kiv/foundation/ResultCodes.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

/// A [key, e-mail] pair.
void pair(VARIANT& out, const std::wstring& key, const std::wstring& email) { texts(out, {key, email}); }

/// An array of the given VARIANTs.
void arrayOf(VARIANT& out, std::initializer_list<const VARIANT*> elements)
{
    VariantClear(&out);
    VUtil::CreateVariantArray(out, static_cast<LONG>(elements.size()));
    LONG i = 0;
    for (const VARIANT* element : elements) VUtil::PutElement_VARIANT(out, i++, *element);
}

class SharesTest : public SatelliteTest {
protected:
    /// Shares ids with key through AddSharedMedia; the per-user flag answered.
    LONG share(const std::wstring& key, std::initializer_list<std::wstring> ids, VARIANT* answer = nullptr)
    {
        HeldVariant user, users, idList, out;
        pair(user.v, key, key + L"@mail");
        arrayOf(users.v, {&user.v});
        texts(idList.v, ids);
        EXPECT_EQ(call(L"AddSharedMedia", {login, users.v, idList.v}, &out.v), 0);
        HeldVariant entries, entry;
        VUtil::GetElement_VARIANT(out.v, 1, entries.v);
        VUtil::GetElement_VARIANT(entries.v, 0, entry.v);
        if (answer) VariantCopy(answer, &out.v);
        return VUtil::GetElement_long(entry.v, 2);
    }
    std::vector<std::string> shares()
    {
        return rowsOf("SELECT su.PersonPublicKey, sm.MediumIDStr, sm.AccessCount FROM ShareMap AS sm JOIN ShareUsers "
                      "AS su ON su.ShareUserID=sm.ShareUserID ORDER BY 1, 2");
    }
    std::string id(CMedium& medium) { return kiv::platform::wideToUtf8(medium.getKivId()); }
};

} // namespace

TEST_F(SharesTest, ShareUsersAreStoredOncePerKeyAndListedWithTheirAddresses)
{
    EXPECT_EQ(call(L"AddShareUser", {login, L"k1", L"old@mail"}), 0);
    EXPECT_EQ(call(L"AddShareUser", {login, L"k1", L"new@mail"}), 0);
    EXPECT_EQ(rowsOf("SELECT PersonPublicKey, ContactEmail FROM ShareUsers"), std::vector<std::string>{"k1|new@mail"});
    EXPECT_EQ(call(L"AddShareUser", {login, L"", L"x@mail"}), E_FAIL);
    EXPECT_EQ(rows(L"ShareUsers"), 1);
    // The table that the search reads knows the key at once.
    EXPECT_EQ(app->findShareUsers(login, {L"k1"}).size(), 1u);

    CMedium medium = created(L"audio.file");
    EXPECT_EQ(share(L"k1", {medium.getKivId()}), 1);
    HeldVariant list;
    EXPECT_EQ(call(L"ListShareUsers", {login}, &list.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(list.v), 1);
    HeldVariant first, emails;
    VUtil::GetElement_VARIANT(list.v, 0, first.v);
    EXPECT_EQ(VUtil::GetElementWString(first.v, 0), L"k1");

    HeldVariant keys;
    texts(keys.v, {L"k1", L"unknown"});
    EXPECT_EQ(call(L"RemoveShareUser", {login, keys.v}), 0);
    EXPECT_EQ(rows(L"ShareUsers"), 0);
    EXPECT_EQ(rows(L"ShareMap"), 0);
    EXPECT_TRUE(app->findShareUsers(login, {L"k1"}).empty());

    EXPECT_EQ(call(L"AddShareUser", {L"nobody", L"k", L"e"}), 404);
    EXPECT_EQ(call(L"RemoveShareUser", {login, L"k1"}), 1);
}

TEST_F(SharesTest, SharingAgainResetsTheCountsAndEmptyIdListsChangeNothing)
{
    CMedium a = created(L"audio.file"), b = created(L"video.file");
    HeldVariant answer;
    EXPECT_EQ(share(L"k1", {a.getKivId()}, &answer.v), 1);
    EXPECT_FALSE(VUtil::GetElementWString(answer.v, 0).empty());
    ASSERT_TRUE(run(L"UPDATE ShareMap SET AccessCount=4, LastAccessTime='2020-01-01 00:00:00'"));
    EXPECT_EQ(share(L"k1", {a.getKivId()}), 0);
    EXPECT_EQ(rowsOf("SELECT AccessCount, LastAccessTime FROM ShareMap"), std::vector<std::string>{"0|"});
    EXPECT_EQ(share(L"k1", {a.getKivId(), b.getKivId()}), 1);

    HeldVariant user, users, none, out;
    pair(user.v, L"k2", L"e");
    arrayOf(users.v, {&user.v});
    VUtil::CreateVariantArray(none.v, 0);
    EXPECT_EQ(call(L"AddSharedMedia", {login, users.v, none.v}, &out.v), 1);
    EXPECT_EQ(rows(L"ShareUsers"), 1);
    EXPECT_EQ(call(L"AddSharedMedia", {login, L"not an array", none.v}, &out.v), 1);
}

TEST_F(SharesTest, MergingMovesTheSharesToTheNewKeyAndAnswersItsCounts)
{
    CMedium a = created(L"audio.file"), b = created(L"audio.file");
    share(L"old1", {a.getKivId()});
    share(L"old2", {a.getKivId(), b.getKivId()});
    HeldVariant olds, out;
    texts(olds.v, {L"old1", L"old2"});
    EXPECT_EQ(call(L"UpdateShareUser", {login, L"new", olds.v}, &out.v), 0);
    std::vector<std::string> expected{"new|" + id(a) + "|0", "new|" + id(b) + "|0"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shares(), expected);
    EXPECT_EQ(rowsOf("SELECT PersonPublicKey FROM ShareUsers"), std::vector<std::string>{"new"});
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 4);

    // Without a list: nothing merged, the counts still answered.
    HeldVariant counts;
    EXPECT_EQ(call(L"UpdateShareUser", {login, L"new"}, &counts.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(counts.v), 4);
    HeldVariant audio;
    VUtil::GetElement_VARIANT(counts.v, 0, audio.v);
    EXPECT_EQ(VUtil::GetElementWString(audio.v, 0), L"audio");
    EXPECT_EQ(rows(L"ShareMap"), 2);
}

TEST_F(SharesTest, RemovingSharesByKeyOrFromEverybody)
{
    CMedium a = created(L"audio.file"), b = created(L"audio.file"), c = created(L"audio.file");
    share(L"x", {a.getKivId(), b.getKivId(), c.getKivId()});
    share(L"y", {a.getKivId()});
    HeldVariant keys, ids, out;
    texts(keys.v, {L"x"});
    texts(ids.v, {c.getKivId()});
    EXPECT_EQ(call(L"RemoveSharedMedia", {login, keys.v, ids.v}, &out.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 1);
    HeldVariant entry;
    VUtil::GetElement_VARIANT(out.v, 0, entry.v);
    EXPECT_EQ(VUtil::GetArrayLength(entry.v), 5);
    EXPECT_EQ(VUtil::GetElementWString(entry.v, 0), L"x");

    // Not an array of keys: the media are unshared from everybody.
    HeldVariant both, everybody;
    texts(both.v, {a.getKivId(), b.getKivId()});
    EXPECT_EQ(call(L"RemoveSharedMedia", {login, 0, both.v}, &everybody.v), 0);
    EXPECT_EQ(rows(L"ShareMap"), 0);
    EXPECT_EQ(VUtil::GetArrayLength(everybody.v), 2);
    HeldVariant empty, untouched;
    VUtil::CreateVariantArray(empty.v, 0);
    EXPECT_EQ(call(L"RemoveSharedMedia", {login, 0, empty.v}, &untouched.v), 0);
    EXPECT_EQ(untouched.v.vt, VT_EMPTY);
    EXPECT_EQ(rows(L"ShareUsers"), 2);
}

TEST_F(SharesTest, ManyIdsAreRemovedInBatches)
{
    CMedium a = created(L"audio.file");
    share(L"x", {a.getKivId()});
    HeldVariant ids, out;
    VUtil::CreateVariantArray(ids.v, 1201);
    for (LONG i = 0; i < 1200; ++i) VUtil::PutElement_wstring(ids.v, i, L"none" + std::to_wstring(i));
    VUtil::PutElement_wstring(ids.v, 1200, a.getKivId());
    EXPECT_EQ(call(L"RemoveSharedMedia", {login, 0, ids.v}, &out.v), 0);
    EXPECT_EQ(rows(L"ShareMap"), 0);
    EXPECT_EQ(VUtil::GetArrayLength(out.v), 1);
}

TEST_F(SharesTest, AMediumIsSharedWithAnyOfTheKeysAndCountedOnlyWhenAsked)
{
    CMedium a = created(L"audio.file"), other = created(L"audio.file");
    share(L"a", {other.getKivId()});
    share(L"b", {a.getKivId()});
    struct Case {
        std::wstring keys;
        int code;
    };
    for (const Case& c : std::vector<Case>{{L"a, b", 0}, {L"a,b", 0}, {L"a b", 0}, {L"a", 403}, {L"", 403}})
        EXPECT_EQ(call(L"IsMediumShared", {login, c.keys, a.getKivId()}), c.code) << kiv::platform::wideToUtf8(c.keys);
    // Three elements never count; the flag queues b's access only.
    VectorInfo_s map;
    EXPECT_FALSE(takePropertyQueue(map, 10));
    HeldVariant yes;
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    EXPECT_EQ(call(L"IsMediumShared", {login, L"a b", a.getKivId(), yes.v}), 0);
    ASSERT_TRUE(takePropertyQueue(map, 100));
    EXPECT_EQ(map.at(L"UPDATE_SHARE_COUNTS"), L"UPDATE_SHARE_COUNTS");
    EXPECT_EQ(map.at(L"kivMediumId"), a.getKivId());
    EXPECT_FALSE(takePropertyQueue(map, 10));

    EXPECT_EQ(call(L"IsMediumShared", {login, L"b", L"P9#3"}), 404);
    EXPECT_EQ(call(L"IsMediumShared", {L"nobody", L"b", a.getKivId()}), 404);
}

TEST_F(SharesTest, SharedSearchAndSharedPlaylistCheckTheirRequests)
{
    HeldVariant fields, keys, none, out;
    texts(fields.v, {L"title"});
    texts(keys.v, {L"unknown"});
    EXPECT_EQ(call(L"GetSharedMedia", {login, fields.v, keys.v}, &out.v), 403);
    EXPECT_TRUE(log->has(LOG_INFO, L"CKivMediaApp::GetSharedMedia : public users not found"));
    VUtil::CreateVariantArray(none.v, 0);
    EXPECT_EQ(call(L"GetSharedMedia", {login, none.v}, &out.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 2);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 0), 0);
    EXPECT_EQ(call(L"GetSharedMedia", {login, L"title"}, &out.v), 1);

    HeldVariant user, users, items, notBool;
    pair(user.v, L"k", L"e");
    arrayOf(users.v, {&user.v});
    VUtil::CreateVariantArray(items.v, 0);
    EXPECT_EQ(call(L"CreateSharedPlaylist", {login, users.v, L"t", L"playlist", items.v, 1}), 1);
    EXPECT_EQ(call(L"CreateSharedPlaylist", {login, L"x", L"t", L"playlist", items.v, 1}), 1);
}

TEST(SharedItem, RowsBecomePairsWithTheShareColumnsPairedByPosition)
{
    HeldVariant row, item;
    VUtil::CreateVariantArray(row.v, 4);
    VUtil::PutElement_wstring(row.v, 0, L"Song");
    VUtil::PutElement_wstring(row.v, 1, L"k1, k2");
    VUtil::PutElement_wstring(row.v, 2, L"e1");
    VUtil::PutElement_wstring(row.v, 3, L"Artist");
    CKivMediaApp::sharedItem({L"title", L"sharePersonKeys", L"shareEmails", L"artist"}, row.v, item.v);
    HeldVariant cells, pairs, cell, share;
    VUtil::GetElement_VARIANT(item.v, 0, cells.v);
    VUtil::GetElement_VARIANT(item.v, 1, pairs.v);
    ASSERT_EQ(VUtil::GetArrayLength(cells.v), 2);
    std::wstring name, value;
    VUtil::GetPair(cells.v, 1, name, value);
    EXPECT_EQ(name + L"=" + value, L"artist=Artist");
    ASSERT_EQ(VUtil::GetArrayLength(pairs.v), 2);
    VUtil::GetElement_VARIANT(pairs.v, 1, share.v);
    EXPECT_EQ(VUtil::GetElementWString(share.v, 0), L"k2");
    HeldVariant missing;
    VUtil::GetElement_VARIANT(share.v, 1, missing.v);
    EXPECT_EQ(missing.v.vt, VT_EMPTY);
}

TEST_F(SharesTest, ASharedPlaylistIsCreatedSharedAndWithdrawnFromUnlistedUsers)
{
    CMedium a = created(L"audio.file");
    HeldVariant yes, items, k1, k2, first, second, out;
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    texts(items.v, {a.getKivId()});
    pair(k1.v, L"k1", L"one@mail");
    pair(k2.v, L"k2", L"two@mail");
    arrayOf(first.v, {&k1.v});
    ASSERT_EQ(call(L"CreateSharedPlaylist", {login, first.v, L"party", L"playlist", items.v, Param(yes.v)}, &out.v), 0);
    const std::wstring playlist = VUtil::GetElementWString(out.v, 0);
    ASSERT_FALSE(playlist.empty());
    EXPECT_EQ(rowsOf("SELECT su.PersonPublicKey FROM ShareMap AS sm JOIN ShareUsers AS su ON "
                     "su.ShareUserID=sm.ShareUserID WHERE sm.MediumIDStr='" + kiv::platform::wideToUtf8(playlist) + "'"),
              std::vector<std::string>{"k1"});

    // The same playlist for k2 only: k1 loses it, its entry ends with -1.
    arrayOf(second.v, {&k2.v});
    ASSERT_EQ(call(L"CreateSharedPlaylist",
                   {login, second.v, L"party", L"playlist", items.v, Param(yes.v), Param::empty(), playlist}, &out.v),
              0);
    EXPECT_EQ(VUtil::GetElementWString(out.v, 0), playlist);
    EXPECT_EQ(rowsOf("SELECT su.PersonPublicKey FROM ShareMap AS sm JOIN ShareUsers AS su ON "
                     "su.ShareUserID=sm.ShareUserID WHERE sm.MediumIDStr='" + kiv::platform::wideToUtf8(playlist) + "'"),
              std::vector<std::string>{"k2"});
    HeldVariant entries, last;
    VUtil::GetElement_VARIANT(out.v, 2, entries.v);
    ASSERT_EQ(VUtil::GetArrayLength(entries.v), 2);
    VUtil::GetElement_VARIANT(entries.v, 1, last.v);
    EXPECT_EQ(VUtil::GetElementWString(last.v, 0), L"k1");
    EXPECT_EQ(VUtil::GetElement_long(last.v, 2), -1);

    // A playlist that cannot be made (an unknown medium) fails the whole request.
    HeldVariant unknown;
    texts(unknown.v, {L"Znope"});
    EXPECT_NE(call(L"CreateSharedPlaylist", {login, first.v, L"bad", L"playlist", unknown.v, Param(yes.v)}, &out.v), 0);
}
