// The fixed browse tree built by the ContentDirectory, and the widget menus
// hung into it.
#include "kiv/dms/UpnpBrowseExternalSources.h"
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/dms/UpnpContentDirectory.h"
#include "kiv/dms/Zumlet.h"
#include "kiv/foundation/Utf8.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives the ids in listing order. A null pointer or an object that is no container gives an empty
// list, so compared with a filled list it shows up as an ordinary failure.
std::vector<std::string> childIds(const boost::shared_ptr<UpnpBrowseObject>& object)
{
    std::vector<std::string> ids;
    const auto container = boost::dynamic_pointer_cast<UpnpBrowseContainer>(object);
    if (!container) return ids;
    for (const auto& child : container->getChildren().children) ids.push_back(child->getId());
    return ids;
}

/// Every container below object, depth first.
void walk(const boost::shared_ptr<UpnpBrowseObject>& object, std::vector<boost::shared_ptr<UpnpBrowseObject>>& all)
{
    // The object goes in before its children, so a walk from the root counts the root too.
    all.push_back(object);
    const auto fixed = boost::dynamic_pointer_cast<UpnpBrowseObjectStatic>(object);
    // Only fixed containers are opened. Searches and external sources are listed as leaves, and
    // their children are not asked for. The recursion ends because the fixed containers form a
    // tree.
    if (!fixed) return;
    for (const auto& child : fixed->getChildren().children) walk(child, all);
}

std::wstring widget(const std::wstring& id, const std::wstring& categories)
{
    // The pieces are joined without escaping, so ids and titles passed in must hold no XML special
    // characters.
    return L"<zumlet apiVersion=\"1.0\" name=\"W\" id=\"" + id + L"\" settingsUrl=\"/s\">" + categories + L"</zumlet>";
}

// The title doubles as the url: title Tv gives /Tv. It must not be "s", since /s is the
// settingsUrl written by widget(), and a category that points at the settings page is left out of
// the widget's categories.
std::wstring category(const std::wstring& title, const std::wstring& parentMenu)
{
    return L"<kivCategory title=\"" + title + L"\" type=\"zumletContent\" parentMenu=\"" + parentMenu + L"\"><url>/" +
           title + L"</url></kivCategory>";
}

// googletest builds a new fixture for each test, so menus hung in by one test do not reach the
// next. Members are built in order and destroyed in reverse, so root exists before directory and
// outlives it. The directory gets null pointers for its collaborators: the fixed tree has to come
// up without them.
class TreeTest : public ::testing::Test {
protected:
    TempRoot root;
    UpnpContentDirectory directory{boost::shared_ptr<KivDMSSatellite>(), nullptr, boost::shared_ptr<UpnpWebImage>()};
};

} // namespace

TEST_F(TreeTest, IdsAliasesAndChildOrders)
{
    // One row for each fixed container, with its children in the order a client sees them. A
    // container added to the tree needs its own row here, its id in its parent's row, and new
    // totals at the end of the test.
    const struct {
        const char* id;
        std::vector<std::string> children;
    } parents[] = {
        {"0", {"1", "2", "3", "12"}},
        {"1", {"0/Audio/playlists", "6", "7", "5", "100", "14", "4", "0/Audio/radios"}},
        {"0/Audio/playlists", {"0/Audio/playlists/added", "0/Audio/playlists/recent", "0/Audio/playlists/most", "F"}},
        {"100", {"101", "102", "103", "104", "105", "106"}},
        {"0/Audio/radios",
         {"0/Audio/radios/internet", "0/Audio/radios/favorites", "0/Audio/radios/recorder", "0/Audio/radios/online"}},
        {"2",
         {"0/Video/playlists", "0/Video/date", "200", "0/Video/folders", "8", "0/Video/online", "0/Video/tv",
          "0/Video/webcams"}},
        {"0/Video/playlists", {"0/Video/playlists/added", "0/Video/playlists/recent", "0/Video/playlists/most", "10"}},
        {"200", {"201", "202", "203", "204", "205", "206"}},
        {"0/Video/online", {"0/Video/online/external"}},
        {"0/Video/tv",
         {"0/Video/tv/live", "0/Video/tv/favorites", "0/Video/tv/internet", "0/Video/tv/internet/favorites",
          "0/Video/tv/recorded"}},
        {"3", {"0/Pictures/playlists", "C", "D2", "300", "0/Pictures/folders", "B"}},
        {"0/Pictures/playlists",
         {"0/Pictures/playlists/added", "0/Pictures/playlists/recent", "0/Pictures/playlists/most", "11"}},
        {"300", {"301", "302", "303", "304", "305", "306"}},
        {"12", {"13", "17"}},
        {"17", {"0/Playlist/folders/audio", "0/Playlist/folders/video", "0/Playlist/folders/photo"}},
    };
    for (const auto& parent : parents) {
        const auto object = directory.findObject(parent.id);
        ASSERT_TRUE(object) << parent.id;
        // Vectors are compared element by element, so a changed order fails as well as a missing
        // or extra child.
        EXPECT_EQ(parent.children, childIds(object)) << parent.id;
        for (const auto& child : parent.children) {
            const auto found = directory.findObject(child);
            ASSERT_TRUE(found) << child;
            // Compares pointers: the parent has to be the very object found under the parent's id,
            // not another one with an equal id.
            EXPECT_EQ(object, found->getParent()) << child;
        }
    }
    const struct {
        const char* alias;
        const char* id;
    } aliases[] = {{"0\\Music\\", "1"}, {"0\\Movie\\", "2"}, {"15", "2"}, {"0\\Photo\\", "3"}, {"16", "3"}};
    for (const auto& alias : aliases) {
        const auto found = directory.findObject(alias.alias);
        ASSERT_TRUE(found) << alias.alias;
        // An alias leads to the object itself, which still reports its real id: looking up 15
        // gives an object that calls itself 2.
        EXPECT_EQ(alias.id, found->getId());
    }

    std::vector<boost::shared_ptr<UpnpBrowseObject>> all;
    walk(directory.getRoot(), all);
    int fixed = 0, library = 0, external = 0;
    for (const auto& object : all) {
        if (boost::dynamic_pointer_cast<UpnpBrowseObjectStatic>(object)) ++fixed;
        else if (boost::dynamic_pointer_cast<UpnpBrowseVekSearch>(object)) ++library;
        else if (boost::dynamic_pointer_cast<UpnpBrowseExternalSources>(object)) ++external;
        // Holds only while ids are unique. If two nodes shared an id, the later registration would
        // win and the earlier node would fail here.
        EXPECT_EQ(object, directory.findObject(object->getId())) << object->getId();
        EXPECT_FALSE(object->isParentExpired()) << object->getId();
    }
    // The 15 fixed containers are the 15 rows of the table above, root included. Those rows name
    // 71 children, and with the root that makes 72 objects, the same as 15 + 55 + 2.
    EXPECT_EQ(15, fixed);
    EXPECT_EQ(55, library);
    EXPECT_EQ(2, external);
    // objectCount() counts keys, not objects: an object with one alias adds two.
    EXPECT_EQ(72u + 5u, directory.objectCount()); // the ids and the five aliases
}

TEST_F(TreeTest, QueriesThatDifferFromTheirSiblings)
{
    // Picks nodes whose query breaks the pattern of their neighbours, so a slip in a shared
    // builder or a copied row shows. Query, sort and group texts must match whole, including the
    // order of terms and the spaces between them.
    const struct {
        const char* id;
        const wchar_t* q;
        const wchar_t* sortBy;
        const wchar_t* groupBy;
        bool alphabetical;
        int childClass;
    } cases[] = {
        {"0/Video/tv/live", L"mediaType=tv.channel", L"", L"", false, 0},
        {"14", L"mediaType=audio.file", L"album,trackNumber", L"virtualPath,...", true, 5},
        {"0/Video/folders", L"mediaType=video.file", L"virtualPath", L"virtualPath,...", true, 5},
        {"13", L"", L"title", L"playlist", true, 4},
        {"5", L"mediaType=audio", L"genre,artist,album,trackNumber", L"genre,artist,album", true, 1},
        {"C", L"mediaType=photo", L"creationDate:desc", L"creationDate.year,creationDate.month", true, 8},
        {"306", L"mediaType=photo rating=0", L"title", L"", true, 0},
        {"203", L"mediaType=video rating>2", L"title", L"", true, 0},
        {"0/Audio/playlists/recent", L"mediaType=audio totalAccessCount>0", L"lastAccessTime:desc", L"", false, 4},
    };
    for (const auto& c : cases) {
        const auto container = boost::dynamic_pointer_cast<UpnpBrowseContainer>(directory.findObject(c.id));
        // The cast gives null both for an unknown id and for an object that is no container, so
        // this one check covers both before getQuery() is called.
        ASSERT_TRUE(container) << c.id;
        const SearchQuery& query = container->getQuery();
        EXPECT_EQ(c.q, query.q) << c.id;
        EXPECT_EQ(c.sortBy, query.sortBy) << c.id;
        EXPECT_EQ(c.groupBy, query.groupBy) << c.id;
        EXPECT_EQ(c.alphabetical, query.alphabetical) << c.id;
        EXPECT_EQ(c.childClass, container->getChildClass()) << c.id;
        // The same for every row, although childClass differs: the class of the children is set
        // apart from the container's own class code, and not through the override in the query.
        EXPECT_EQ(0, container->getClassCode()) << c.id;
        EXPECT_EQ(SearchQuery::kNoClassOverride, query.childClassOverride) << c.id;
    }
    const auto online = boost::dynamic_pointer_cast<UpnpBrowseObjectStatic>(directory.findObject("0/Video/online"));
    ASSERT_TRUE(online);
    EXPECT_FALSE(online->getUsesSearch());
    // A Search inside runs no library search: its stored child answers.
    const auto found = online->searchChildren(SearchQuery(L"mediaType=video")).children;
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("0/Video/online/external", found[0]->getId());
    const auto radios = boost::dynamic_pointer_cast<UpnpBrowseExternalSources>(directory.findObject("0/Audio/radios/online"));
    ASSERT_TRUE(radios);
    EXPECT_EQ(L"audio", radios->getMediaType());
}

TEST_F(TreeTest, WidgetMenusHangUnderTheirParentMenus)
{
    LogCapture log;
    // One widget with seven categories. Five name menus that exist in the tree, /others is known
    // but gets no place in it, and /nowhere is unknown. /VIDEO/TV is in capitals to show that case
    // does not matter.
    const auto widgets = std::vector<boost::shared_ptr<Zumlet>>{
        boost::make_shared<Zumlet>(widget(L"w1", category(L"Tv", L"/VIDEO/TV") + category(L"Songs", L"/audio") +
                                                     category(L"Web", L"/audio/onlineRadios") +
                                                     category(L"Misc", L"/others") +
                                                     category(L"Odd", L"/nowhere") +
                                                     category(L"Clips", L"/video/onlineVideos") +
                                                     category(L"Pics", L"/photo"))),
    };
    const uint64_t before = directory.getSystemUpdateIdValue();
    // The wait is longer than a full second, so even an update id that moves in steps of one
    // second has to be larger afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    directory.addZumletMenus(widgets);
    EXPECT_GT(directory.getSystemUpdateIdValue(), before);

    // fixedChildren repeats the child counts of the tree without widgets, such as 5 for
    // 0/Video/tv. When the fixed tree changes, these numbers must follow.
    const struct {
        const char* parent;
        size_t fixedChildren;
        const char* title;
    } placed[] = {{"0/Video/tv", 5, "Tv"},        {"1", 8, "Songs"},          {"0/Audio/radios", 4, "Web"},
                  {"0/Video/online", 1, "Clips"}, {"3", 6, "Pics"}};
    for (const auto& p : placed) {
        const auto children = boost::dynamic_pointer_cast<UpnpBrowseContainer>(directory.findObject(p.parent))
                                  ->getChildren()
                                  .children;
        // Each menu gains exactly one page, and it comes after the fixed children, which is why
        // the checks below look at back().
        ASSERT_EQ(p.fixedChildren + 1, children.size()) << p.parent;
        EXPECT_EQ(p.title, children.back()->getTitle()) << p.parent;
        // Hanging a page into a menu must also register it, or a client could list it but not open
        // it by id.
        EXPECT_EQ(children.back(), directory.findObject(children.back()->getId())) << p.parent;
    }
    EXPECT_EQ(4u, childIds(directory.findObject("0")).size()) << "nothing under the root";

    // The widget runtime comes back with the same widgets: nothing doubles.
    directory.addZumletMenus({boost::make_shared<Zumlet>(widget(L"w1", category(L"Tv", L"/video/tv")))});
    // Five fixed children plus one page. The second call names the same widget and title with the
    // menu in small letters, and still leaves one Tv page.
    EXPECT_EQ(6u, childIds(directory.findObject("0/Video/tv")).size());
    directory.addZumletMenus({});

    // Read after all three calls, so messages from the repeated and the empty call are covered as
    // well.
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Unknown parent menu '/nowhere'")) << text;
    EXPECT_EQ(std::string::npos, text.find("Unknown parent menu '/others'")) << text;
    EXPECT_EQ(std::string::npos, text.find("Unknown parent menu '/VIDEO/TV'")) << text;
}
