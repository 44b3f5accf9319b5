/*
 * Builds small browse trees in memory and checks how their objects behave without any action
 * request. Expiry is shared state between objects: setting a time or adding a child can also
 * change or consult the ancestors, so the order of calls inside a test matters. The rest covers
 * what containers list, which ids and image sources items report, and how a tree registers itself
 * once a directory is attached. The tests share no objects, because each one builds its own
 * through the factory helper.
 */
#include "kiv/dms/UpnpBrowseExternalSources.h"
#include "kiv/dms/UpnpBrowseImage.h"
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/dms/UpnpBrowseStreamableItem.h"
#include "kiv/dms/UpnpBrowseZumletContent.h"
#include "kiv/dms/UpnpContentDirectory.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Hands the new object straight to a boost::shared_ptr of its concrete type, so a test can call
// subclass methods and still compare the pointer with the base pointers that the tree returns.
template <typename T, typename... Args>
boost::shared_ptr<T> make(Args&&... args)
{
    return boost::shared_ptr<T>(new T(std::forward<Args>(args)...));
}

int64_t now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

TEST(UpnpBrowseObject, FreshObjectIsExpiredUntilRefreshed)
{
    auto video = make<UpnpBrowseVideo>("42", "Clip");
    EXPECT_EQ(0, video->getExpiration());
    EXPECT_TRUE(video->isExpired());
    EXPECT_TRUE(video->isParentExpired()); // no parent: its own state
    const int64_t before = now();
    // Zero asks for the default life of 10800 seconds, three hours. The clock is read before and
    // after the call because it may tick in between: with 1000 before and 1001 after, a result
    // from 11800 to 11801 passes.
    video->setExpiration(0);
    EXPECT_FALSE(video->isExpired());
    EXPECT_GE(video->getExpiration(), before + 10800);
    EXPECT_LE(video->getExpiration(), now() + 10800);
    // The stored time lies about three hours ahead, so a time ten seconds in the past must not
    // replace it. If it did, the object would count as expired at once.
    video->setExpiration(now() - 10); // earlier: kept
    EXPECT_FALSE(video->isExpired());
    video->setExpiration(-1);
    EXPECT_EQ(-1, video->getExpiration());
    video->setExpiration(0); // never expires: stays
    EXPECT_EQ(-1, video->getExpiration());
}

TEST(UpnpBrowseObject, ExpirationWalksToTheParents)
{
    auto root = make<UpnpBrowseObjectStatic>("0", "Root", 0);
    root->setExpiration(UpnpBrowseObject::kNeverExpires);
    auto music = make<UpnpBrowseObjectStatic>("1", "Music", 0);
    auto search = make<UpnpBrowseVekSearch>("c/1", "Albums", 3);
    root->addChild(music);
    music->addChild(search);
    // A static container reports -2 instead of a time and leaves the question of expiry to its
    // parent. Here that is the root with -1, so music counts as fresh.
    EXPECT_EQ(-2, music->getExpiration());
    EXPECT_FALSE(music->isExpired()); // its parent never expires
    EXPECT_TRUE(search->isExpired());  // dynamic, never refreshed

    // A child added to the search container refreshes it; the static
    // ancestors keep -2 and -1.
    auto item = make<UpnpBrowseAudio>("7", "Song");
    search->addChild(item);
    EXPECT_EQ(search, item->getParent());
    EXPECT_GT(search->getExpiration(), now() + 10000);
    EXPECT_EQ(-2, music->getExpiration());
    EXPECT_EQ(-1, root->getExpiration());

    // An earlier time leaves the child but still reaches the parent.
    auto child = make<UpnpBrowseVekSearch>("c/3", "Artist", 2);
    child->setExpiration(now() + 5000);
    auto parent = make<UpnpBrowseVekSearch>("c/2", "Artists", 2);
    // Linked with setParent() and not addChild(), since adding a child would refresh the parent to
    // about three hours ahead and the upper bound of now() + 100 below could not hold.
    child->setParent(parent);
    child->setExpiration(now() + 100);
    // The child keeps its 5000 seconds while the parent, which had no time yet, takes the 100. The
    // lower bounds leave ten seconds of slack for a slow run.
    EXPECT_GE(child->getExpiration(), now() + 4990);
    EXPECT_GE(parent->getExpiration(), now() + 90);
    EXPECT_LE(parent->getExpiration(), now() + 100);
    // A negative time is stored and goes no further.
    child->setExpiration(-2);
    // With -2 stored the child no longer has a time of its own and follows its parent, which still
    // holds the 100 seconds set above.
    EXPECT_EQ(-2, child->getExpiration());
    EXPECT_LE(parent->getExpiration(), now() + 100);
    EXPECT_FALSE(child->isExpired()); // with its parent, still fresh
}

TEST(UpnpBrowseObject, StaticContainersFollowTheirParent)
{
    auto orphan = make<UpnpBrowseObjectStatic>("x", "Orphan", 0);
    EXPECT_TRUE(orphan->isExpired());
    {
        // This scope holds the sole owning pointer to the parent. The child's link back does not
        // keep the parent alive, so getParent() is empty once the block ends.
        auto parent = make<UpnpBrowseObjectStatic>("p", "Parent", 0);
        parent->setExpiration(-1);
        parent->addChild(orphan);
        EXPECT_FALSE(orphan->isExpired());
        // A null child is ignored: the count stays 1 and the expiry stays -1.
        parent->addChild(boost::shared_ptr<UpnpBrowseObject>());
        EXPECT_EQ(1, parent->getChildCount());
        EXPECT_EQ(-1, parent->getExpiration());
    }
    EXPECT_FALSE(orphan->getParent()); // gone: the child answers expired again
    EXPECT_TRUE(orphan->isExpired());
    EXPECT_TRUE(orphan->isParentExpired());
}

TEST(UpnpBrowseObject, ListingsOfTheContainerKinds)
{
    auto folder = make<UpnpBrowseObjectStatic>("f", "Folder", 5);
    auto a = make<UpnpBrowseImage>("1", "A");
    auto b = make<UpnpBrowseImage>("2", "B");
    folder->addChild(a);
    folder->addChild(b);
    folder->setAlphabetical(false);
    BrowseResult listed = folder->getChildren();
    ASSERT_EQ(2u, listed.children.size());
    EXPECT_EQ(a, listed.children[0]);
    EXPECT_FALSE(listed.alphabetical);
    listed.children.clear(); // a copy
    EXPECT_EQ(2, folder->getChildCount());

    // By default a static container answers a search with an empty, alphabetical result even
    // though it holds two children. With the search flag off, the same call returns its children.
    EXPECT_TRUE(folder->searchChildren(SearchQuery()).children.empty());
    EXPECT_TRUE(folder->searchChildren(SearchQuery()).alphabetical);
    folder->setUsesSearch(false);
    EXPECT_EQ(2u, folder->searchChildren(SearchQuery()).children.size());

    auto search = make<UpnpBrowseRemoteSearch>("c/9", "Web", 0);
    // -1 means that the number of children is not known yet. Listing the container settles it, and
    // without a search back end the answer is 0.
    EXPECT_EQ(-1, search->getChildCount());
    search->getChildren();
    EXPECT_EQ(0, search->getChildCount());
    EXPECT_EQ(-1, make<UpnpBrowseExternalSources>("/ext/", "Sources", 0)->getChildCount());
    auto widget = make<UpnpBrowseZumletContent>("c/a", "Widget");
    EXPECT_EQ(0, widget->getClassCode());
    EXPECT_EQ(0, widget->getChildCount());

    const SearchQuery query;
    EXPECT_TRUE(query.q.empty());
    EXPECT_TRUE(query.alphabetical);
    EXPECT_EQ(9, query.childClassOverride);
    EXPECT_EQ(0, folder->getChildClass());
}

TEST(UpnpBrowseObject, ClassCodes)
{
    // The index is the class code. Codes 0 and 9 both give the plain container class, and so does
    // -1, which lies outside the table. A code added here also needs the loop's written-out bound
    // raised.
    const char* const expected[] = {"object.container",
                                    "object.container.genre.musicGenre",
                                    "object.container.person.musicArtist",
                                    "object.container.album.musicAlbum",
                                    "object.container.playlistContainer",
                                    "object.container.storageFolder",
                                    "object.container.genre.videoGenre",
                                    "object.container.album.videoAlbum",
                                    "object.container.album.photoAlbum",
                                    "object.container"};
    for (int code = 0; code <= 9; ++code) EXPECT_STREQ(expected[code], UpnpBrowseContainer::upnpClassOf(code)) << code;
    EXPECT_STREQ("object.container", UpnpBrowseContainer::upnpClassOf(-1));
}

TEST(UpnpBrowseObject, ItemsIdsTypesAndSources)
{
    auto audio = make<UpnpBrowseAudio>("m1", "Track");
    auto video = make<UpnpBrowseVideo>("m2", "Film");
    auto image = make<UpnpBrowseImage>("m3", "Photo");
    EXPECT_EQ("i/m1", audio->getId());
    EXPECT_EQ("m1", audio->getMediaId());
    EXPECT_EQ("audio", audio->getMediaType());
    EXPECT_EQ("video", video->getMediaType());
    EXPECT_EQ("photo", image->getMediaType());

    const struct {
        const char* text;
        int rating;
    } ratings[] = {{"", 0}, {"0", 0}, {"3", 3}, {"5", 5}};
    for (const auto& r : ratings) {
        audio->setRating(r.text);
        EXPECT_EQ(r.rating, audio->getRating()) << r.text;
    }

    // The image id is the fallback source; a thumbnail address set afterwards takes its place. The
    // picture below works alike, giving its media id m3 until imageUrl is filled.
    audio->setImageId(L"m1");
    EXPECT_EQ("m1", audio->getImageSource());
    audio->setThumbnailUrl("http://127.0.0.1/t.jpg");
    EXPECT_EQ("http://127.0.0.1/t.jpg", audio->getImageSource());
    EXPECT_EQ("m3", image->getFullImageSource());
    image->imageUrl = "http://127.0.0.1/full.jpg";
    EXPECT_EQ("http://127.0.0.1/full.jpg", image->getFullImageSource());
    // A picture with an address of its own is not asked of the library by its id.
    EXPECT_EQ("http://127.0.0.1/full.jpg", image->getImageSource());

    std::string out;
    try {
        static_cast<UpnpBrowseObject&>(*video).toDidlString(out, "0", boost::shared_ptr<DeviceInfo>());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Invalid call to toDidlString()", e.what());
    }
}

TEST(UpnpBrowseObject, AddingChildrenRegistersThem)
{
    // Declared first and so destroyed last: the tree's objects hold the bare address of this
    // directory, and the local pointers to them are released before it goes.
    UpnpContentDirectory directory;
    auto root = make<UpnpBrowseObjectStatic>("0", "Root", 0);
    root->setExpiration(-1);
    root->addAlias("root");
    auto early = make<UpnpBrowseObjectStatic>("1", "Early", 0);
    root->addChild(early);
    EXPECT_FALSE(directory.findObject("1")); // no owner yet

    root->setContentDirectory(&directory); // walks the stored children
    EXPECT_EQ(root, directory.findObject("0"));
    EXPECT_EQ(root, directory.findObject("root"));
    EXPECT_EQ(early, directory.findObject("1"));

    auto late = make<UpnpBrowseVekSearch>("c/5", "Late", 0);
    early->addChild(late);
    EXPECT_EQ(late, directory.findObject("c/5"));
    EXPECT_EQ(&directory, late->getContentDirectory());
    auto item = make<UpnpBrowseVideo>("v", "Video");
    late->addChild(item); // a dynamic container's child, registered too
    EXPECT_EQ(item, directory.findObject("i/v"));
    // The count is of names, not objects: 0, 1, c/5 and i/v are four objects, and the root's alias
    // is the fifth entry.
    EXPECT_EQ(5u, directory.objectCount());
}

} // namespace
