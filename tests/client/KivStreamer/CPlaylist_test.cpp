// Playlists of the streaming service: positions, copies, equality and their
// registration under "PL<n>" ids.
#include "kiv/kivstreamer/CMainStreamer.h"
#include "kiv/kivstreamer/CPlaylist.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

namespace {

// The list comes from new and belongs to the caller. The tests either hold it in a unique_ptr or
// hand it to registerPlaylist and leave it alone afterwards.
CPlaylist* playlistOf(std::initializer_list<const wchar_t*> ids, const wchar_t* type = L"audio")
{
    auto* list = new CPlaylist();
    for (const wchar_t* id : ids)
        list->addItem(new CMedium(id, std::wstring(L"/m/") + id + L".mp3", type));
    return list;
}

TEST(CPlaylist, PositionsCountFromOne)
{
    // Position 0 is taken as the first item, just like 1. One past the count, here 4, and every
    // position tried on an empty list give nullptr.
    std::unique_ptr<CPlaylist> list(playlistOf({L"a", L"b", L"c"}));
    EXPECT_EQ(list->getItem(0)->getId(), L"a");
    EXPECT_EQ(list->getItem(1)->getId(), L"a");
    EXPECT_EQ(list->getItem(2)->getId(), L"b");
    EXPECT_EQ(list->getItem(3)->getId(), L"c");
    EXPECT_EQ(list->getItem(4), nullptr);
    EXPECT_EQ(CPlaylist().getItem(0), nullptr);
}

TEST(CPlaylist, CopyOwnsItsOwnItems)
{
    std::unique_ptr<CPlaylist> list(playlistOf({L"a", L"b"}));
    list->setDate(L"2009-03-07");
    CPlaylist copy(*list);
    // The source is emptied before the copy is read, so a copy that merely shared the item
    // pointers would fail here.
    list->clear();
    EXPECT_EQ(list->count(), 0);
    ASSERT_EQ(copy.count(), 2);
    EXPECT_EQ(copy.getItem(2)->getPath(), L"/m/b.mp3");
    EXPECT_EQ(copy.getDate(), L"2009-03-07");
}

TEST(CPlaylist, AllAudio)
{
    // An empty list counts as all audio; a single video item is enough to end that.
    EXPECT_TRUE(CPlaylist().isAllAudio());
    std::unique_ptr<CPlaylist> list(playlistOf({L"a", L"b"}));
    EXPECT_TRUE(list->isAllAudio());
    list->addItem(new CMedium(L"v", L"/m/v.mkv", L"video"));
    EXPECT_FALSE(list->isAllAudio());
}

TEST(CPlaylist, OnlyTheFirstItemResumes)
{
    std::unique_ptr<CPlaylist> list(playlistOf({L"a", L"b"}, L"video"));
    HeldVariant media;
    // 61000 milliseconds are one minute and one second, hence 00:01:01 on the first item.
    list->toVariant(media.v, 61000);
    ASSERT_EQ(VUtil::GetArrayLength(media.v), 2);
    for (LONG i = 0; i < 2; ++i) {
        HeldVariant info;
        VUtil::GetElement_VARIANT(media.v, i, info.v);
        std::wstring top;
        // The second item must have no topText pair at all, not just an empty one.
        EXPECT_EQ(VUtil::FindPair_string(info.v, L"topText", top), i == 0);
        if (i == 0) {
            EXPECT_EQ(top, L"Resuming: 00:01:01");
        }
    }
}

TEST(CPlaylist, EqualityAndRegistration)
{
    // Declared before the core, the root is destroyed after it.
    TempRoot root;
    CMainStreamer core;
    const std::wstring first = core.registerPlaylist(playlistOf({L"a", L"b"}));
    EXPECT_EQ(first, L"PL1");
    // Equal items, start index and offset give back the existing id and use up no number, so the
    // next new list is PL2. A shorter list, another start index or another offset each make a new
    // entry.
    EXPECT_EQ(core.registerPlaylist(playlistOf({L"a", L"b"})), L"PL1");
    EXPECT_EQ(core.registerPlaylist(playlistOf({L"a", L"c"})), L"PL2");
    EXPECT_EQ(core.registerPlaylist(playlistOf({L"a"})), L"PL3");
    CPlaylist* moved = playlistOf({L"a", L"b"});
    moved->setStartIndex(1);
    EXPECT_EQ(core.registerPlaylist(moved), L"PL4");
    CPlaylist* shifted = playlistOf({L"a", L"b"});
    shifted->setOffset(2);
    EXPECT_EQ(core.registerPlaylist(shifted), L"PL5");

    CPlaylist found;
    ASSERT_TRUE(core.findPlaylist(L"PL2", found));
    EXPECT_EQ(found.getId(), L"PL2");
    EXPECT_EQ(found.getItem(2)->getId(), L"c");
    EXPECT_FALSE(core.findPlaylist(L"PL9", found));
}

} // namespace
