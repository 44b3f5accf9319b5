// Browse and the small actions of the ContentDirectory, called as libupnp
// calls them: with the action's document, answered in the request.
#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/Search.h"
#include "kiv/dms/UpnpAdapter.h"
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/dms/UpnpBrowseStreamableItem.h"
#include "kiv/dms/WrittenPages.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"

#include "DidlTestSupport.h"
#include "DmsTestSupport.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Compared character by character, at the start of a result and, with the closing tag added, as
// the entire text of an empty page. A change in attribute order or spacing therefore fails the
// tests.
const char* const kDidlStart =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";

/// One action request built from argument elements, as libupnp hands it over.
struct Action {
    UpnpActionRequest* request{UpnpActionRequest_new()};

    // Wraps the arguments in the action's element, so "Browse" gives <u:Browse ...>...</u:Browse>.
    // The arguments go in unescaped and must already be well-formed XML, or the parse check fails
    // with the text shown.
    Action(const char* name, const std::string& arguments)
    {
        UpnpActionRequest_strcpy_ActionName(request, name);
        const std::string text = std::string("<u:") + name +
                                 " xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">" + arguments +
                                 "</u:" + name + ">";
        IXML_Document* document = nullptr;
        EXPECT_EQ(IXML_SUCCESS, ixmlParseBufferEx(text.c_str(), &document)) << text;
        UpnpActionRequest_set_ActionRequest(request, document);
    }
    ~Action()
    {
        // Both documents are fetched through the request, so they have to be freed before the
        // request itself is deleted. The result is null after a refused action, hence the test on
        // it.
        if (IXML_Document* d = UpnpActionRequest_get_ActionRequest(request)) ixmlDocument_free(d);
        if (IXML_Document* d = upnpadapter::actionResult(request)) ixmlDocument_free(d);
        UpnpActionRequest_delete(request);
    }
    // A copy would hold the same request pointer, and the two destructors would free it and its
    // documents twice.
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    int error() const { return upnpadapter::errCode(request); }
    // Reads one output argument by its element name. Check error() first, since a refused request
    // has no result document to read from.
    std::string out(const char* name) const
    {
        return IXmlUtils::getDocumentNodeValue(upnpadapter::actionResult(request), name);
    }
};

// The defaults 0 and 0 ask for everything from the first child on. Numbers are passed as text so
// that a test can send "x", "-1" or a value beyond 32 bits, and idName lets it send the id under
// another element name.
std::string browseArgs(const std::string& id, const std::string& flag, const std::string& start = "0",
                       const std::string& count = "0", const char* idName = "ObjectID")
{
    return std::string("<") + idName + ">" + id + "</" + idName + "><BrowseFlag>" + flag +
           "</BrowseFlag><Filter>*</Filter><StartingIndex>" + start + "</StartingIndex><RequestedCount>" + count +
           "</RequestedCount><SortCriteria></SortCriteria>";
}

/// The ids of the DIDL elements, in order.
std::vector<std::string> idsOf(const std::string& didl)
{
    std::vector<std::string> ids;
    // The leading blank and the small letters keep parentID=" from matching. From ` id="i/t3"` the
    // five characters up to the opening quote are skipped and i/t3 is taken, up to the closing
    // quote.
    for (size_t at = didl.find(" id=\""); at != std::string::npos; at = didl.find(" id=\"", at + 1)) {
        const size_t from = at + 5;
        ids.push_back(didl.substr(from, didl.find('"', from) - from));
    }
    return ids;
}

// Gives each test a fresh tree: container 0 holds container 1, which holds the ten audio items
// i/t0 to i/t9. Tests put further containers under top, and these are registered as they are added
// because the directory is attached by then.
class BrowseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dmstest::ensureQtApplication();
        dmstest::setProgramVersion("2.1.0");
        // The profiles installed beside the programs: one default profile.
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                            utf8ToWide(KIV_DMS_INSTALL_DIR));
        top = boost::make_shared<UpnpBrowseObjectStatic>("0", "Root", 0);
        // Music is static and follows its parent's expiry, so this one setting keeps both
        // containers fresh for the whole test.
        top->setExpiration(UpnpBrowseObject::kNeverExpires);
        music = boost::make_shared<UpnpBrowseObjectStatic>("1", "Music", 0);
        music->addAlias("music");
        top->addChild(music);
        for (int i = 0; i < 10; ++i) {
            auto track = boost::make_shared<UpnpBrowseAudio>("t" + std::to_string(i), "Track " + std::to_string(i));
            // Stream requests name a medium by this id, which is why the directory's lastIds later
            // shows t3 for the item i/t3.
            track->setImageId(L"t" + std::to_wstring(i));
            music->addChild(track);
        }
        // Attached last, in one step: the call walks the finished tree and registers the
        // containers, the alias and the ten tracks.
        top->setContentDirectory(&directory);
    }

    // The order of the members matters. The temporary root exists before the directory is
    // constructed and outlasts it, and the tree pointers are released before the directory whose
    // address their objects hold.
    TempRoot root;
    didltest::Directory directory;
    boost::shared_ptr<UpnpBrowseObjectStatic> top, music;
};

TEST_F(BrowseTest, MetadataNamesTheParentAndCountsOne)
{
    // The alias "music" leads to the same object as "1", so its parent is 0, and the root reports
    // -1 as its parent. The last case sends the id as ContainerID, which is accepted in place of
    // ObjectID.
    const struct {
        const char* id;
        const char* parentId;
        const char* idName;
    } cases[] = {{"0", "-1", "ObjectID"}, {"1", "0", "ObjectID"}, {"music", "0", "ObjectID"},
                 {"i/t3", "1", "ObjectID"}, {"1", "0", "ContainerID"}};
    for (const auto& c : cases) {
        // A start of 7 and a count of 3 are sent on purpose. Metadata describes one object, so
        // both are ignored and one element comes back with a total of 1.
        Action browse("Browse", browseArgs(c.id, "BrowseMetadata", "7", "3", c.idName));
        directory.onActionRequest(browse.request);
        ASSERT_EQ(0, browse.error()) << c.id;
        const std::string didl = browse.out("Result");
        EXPECT_EQ(0u, didl.find(kDidlStart)) << didl;
        EXPECT_NE(std::string::npos, didl.find(std::string("parentID=\"") + c.parentId + "\"")) << didl;
        EXPECT_EQ("1", browse.out("NumberReturned"));
        EXPECT_EQ("1", browse.out("TotalMatches"));
        EXPECT_EQ(std::to_string(directory.findObject(c.id)->getUpdateId()), browse.out("UpdateID"));
        std::string error;
        EXPECT_TRUE(didltest::wellFormed(didl, error)) << error << didl;
    }
    // The one item asked its stream alone.
    EXPECT_EQ(std::vector<std::wstring>{L"t3"}, directory.lastIds);
    // Containers ask for no streams. The values left after the loop are therefore those of i/t3,
    // although the case of a container ran after it.
    EXPECT_EQ(std::vector<std::wstring>{L"audio"}, directory.lastTypes);
}

TEST_F(BrowseTest, PagesInUnsignedArithmetic)
{
    // Expected pages over ten tracks: start 4 with count 3 gives t4 to t6, count 0 means the rest,
    // and a start at or past 10 gives an empty page and no error. Text that is no number, like
    // "x", counts as 0.
    const struct {
        const char* start;
        const char* count;
        unsigned returned;
        const char* first;
    } cases[] = {
        {"0", "0", 10, "i/t0"},          {"4", "3", 3, "i/t4"},        {"4", "0", 6, "i/t4"},
        {"9", "5", 1, "i/t9"},           {"10", "5", 0, nullptr},      {"12", "0", 0, nullptr},
        {"4294967295", "10", 0, nullptr}, {"4294967290", "4294967295", 0, nullptr},
        // A count near the top must not wrap round onto an empty page.
        {"3", "4294967295", 7, "i/t3"},  {"99999999999", "1", 0, nullptr}, {"x", "2", 2, "i/t0"},
    };
    // The wrap to guard against is start plus count in 32 bits: 3 + 4294967295 comes to 2, an end
    // before the start, which would look like an empty page. The right answer is the 10 - 3 = 7
    // tracks that remain.
    for (const auto& c : cases) {
        Action browse("Browse", browseArgs("1", "BrowseDirectChildren", c.start, c.count));
        directory.onActionRequest(browse.request);
        ASSERT_EQ(0, browse.error()) << c.start << "/" << c.count;
        const std::string didl = browse.out("Result");
        const auto ids = idsOf(didl);
        EXPECT_EQ(c.returned, ids.size()) << c.start << "/" << c.count;
        EXPECT_EQ(std::to_string(c.returned), browse.out("NumberReturned"));
        EXPECT_EQ("10", browse.out("TotalMatches"));
        if (c.first) {
            ASSERT_FALSE(ids.empty());
            EXPECT_EQ(c.first, ids.front());
        } else {
            // An empty page is still a complete document with its opening and closing tags, and
            // TotalMatches stays 10, so a player can tell the end of the list from an empty
            // container.
            EXPECT_EQ(std::string(kDidlStart) + "</DIDL-Lite>", didl);
        }
        EXPECT_EQ(std::to_string(music->getUpdateId()), browse.out("UpdateID"));
    }
}

TEST_F(BrowseTest, BadRequestsGetTheirCodes)
{
    // Three codes are told apart: 402 for missing, repeated or malformed arguments, 701 for an id
    // that is not registered, and 710 for asking the children of an item. The flag is matched
    // exactly, so a different case or a trailing blank is refused.
    const struct {
        const char* name;
        std::string arguments;
        int code;
        const char* logLine;
    } cases[] = {
        {"no id at all", "<BrowseFlag>BrowseMetadata</BrowseFlag><Filter/><StartingIndex>0</StartingIndex>"
                         "<RequestedCount>0</RequestedCount><SortCriteria/>",
         402, "Browse (Err 402): "},
        {"id twice", "<ObjectID>0</ObjectID>" + browseArgs("1", "BrowseMetadata"), 402, "Browse (Err 402): "},
        {"no flag", "<ObjectID>0</ObjectID><Filter/><StartingIndex>0</StartingIndex><RequestedCount>0"
                    "</RequestedCount><SortCriteria/>",
         402, "Browse (Err 402): "},
        {"no sort criteria", "<ObjectID>0</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag><Filter/>"
                             "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>",
         402, "Browse (Err 402): "},
        {"small letters", browseArgs("0", "browsemetadata"), 402, "Invalid arguements, returning 402"},
        {"flag with blank", browseArgs("0", "BrowseMetadata "), 402, "Invalid arguements, returning 402"},
        {"unknown id", browseArgs("nope", "BrowseMetadata"), 701, "Unknown objectID 'nope'"},
        {"unknown id for its children", browseArgs("nope", "BrowseDirectChildren"), 701, "Unknown objectID 'nope'"},
        // A negative value is no index: never read as 0, the first page.
        {"negative start", browseArgs("1", "BrowseDirectChildren", "-1", "10"), 402, "is negative"},
        {"negative count", browseArgs("1", "BrowseDirectChildren", "0", " -5"), 402, "is negative"},
        {"children of an item", browseArgs("i/t1", "BrowseDirectChildren"), 710, "ObjectID 'i/t1' is not a container"},
    };
    for (const auto& c : cases) {
        std::remove((kiv::platform::logFolder() + "/Capture.log").c_str()); // one case's lines only
        // Made after the old file is removed and before the request runs, so the count of exactly
        // one line below belongs to this case alone.
        LogCapture log;
        Action browse("Browse", c.arguments);
        directory.onActionRequest(browse.request);
        EXPECT_EQ(c.code, browse.error()) << c.name;
        // A refused action must leave no result document behind, not even an empty one.
        EXPECT_FALSE(upnpadapter::actionResult(browse.request)) << c.name;
        EXPECT_EQ(1, log.count(c.logLine)) << c.name;
    }
}

TEST_F(BrowseTest, OneStreamRequestPerPageAndTheSameMediumTwice)
{
    // The same medium twice, and an image beside it: one request, answered.
    auto twice = boost::make_shared<UpnpBrowseObjectStatic>("c/2", "Twice", 0);
    // The items have ids of their own, i/a and i/b, but share one image id. The single request
    // names that id twice, once per item, so the list is not thinned out, and both items get the
    // same URL.
    for (const char* id : {"a", "b"}) {
        auto track = boost::make_shared<UpnpBrowseAudio>(id, "Same");
        track->setImageId(L"same");
        twice->addChild(track);
    }
    top->addChild(twice);
    Action browse("Browse", browseArgs("c/2", "BrowseDirectChildren"));
    directory.onActionRequest(browse.request);
    ASSERT_EQ(0, browse.error());
    EXPECT_EQ(1, directory.requests);
    EXPECT_EQ((std::vector<std::wstring>{L"same", L"same"}), directory.lastIds);
    EXPECT_EQ(2, static_cast<int>(idsOf(browse.out("Result")).size()));
    EXPECT_NE(std::string::npos, browse.out("Result").find(">http://s/same.mp3</res>"));

    // A failed bus request (empty map) answers 501.
    directory.answer = [](const std::vector<std::wstring>&) { return didltest::Directory::Streams(); };
    LogCapture log;
    // The page holds t0 to t2 and the replaced answer has a URL for none of them, which gives the
    // log's 0 against 3. The whole page fails; no items without streams are sent.
    Action failed("Browse", browseArgs("1", "BrowseDirectChildren", "0", "3"));
    directory.onActionRequest(failed.request);
    EXPECT_EQ(501, failed.error());
    EXPECT_EQ(1, log.count("Inconsistent URL list (got 0, expecting 3)"));
}

TEST_F(BrowseTest, NumberedTitlesForPlayersThatSortThemselves)
{
    auto sorter = boost::make_shared<DeviceInfo>();
    // Such a player orders titles by itself and would lose the container's own order. Numbers in
    // front of the titles keep it, and they are needed just when the container is not alphabetical
    // already.
    sorter->alphaSorted = true;
    music->setAlphabetical(false);
    std::string didl;
    uint32_t returned = 0, total = 0;
    ASSERT_EQ(0, directory.browseDirectChildren(music, "1", sorter, 0, 0, didl, returned, total));
    // Ten children need two digits, so the first nine numbers get a blank in front. A blank sorts
    // before a digit, which puts " 2." ahead of "10."; without it, "10." would come first.
    EXPECT_NE(std::string::npos, didl.find("<dc:title> 1. Track 0</dc:title>")) << didl;
    EXPECT_NE(std::string::npos, didl.find("<dc:title>10. Track 9</dc:title>")) << didl;

    // Cleared so that what is found next comes from this call. The text starts with the item
    // itself, since browseDirectChildren() gives the elements without the DIDL-Lite tags around
    // them.
    didl.clear();
    // The number is the place in the container, not on the page: start 4 begins with 5. The width
    // also follows the ten children and not the two requested, so pages fetched separately still
    // sort together.
    ASSERT_EQ(0, directory.browseDirectChildren(music, "1", sorter, 4, 2, didl, returned, total));
    EXPECT_EQ(0u, didl.find("<item id=\"i/t4\" parentID=\"1\" restricted=\"1\"><dc:title> 5. Track 4</dc:title>"))
        << didl;

    // Nine children: one digit; already in title order or another player: none.
    auto nine = boost::make_shared<UpnpBrowseObjectStatic>("c/9", "Nine", 0);
    for (int i = 0; i < 9; ++i) nine->addChild(boost::make_shared<UpnpBrowseObjectStatic>("n" + std::to_string(i), "N", 0));
    nine->setAlphabetical(false);
    didl.clear();
    // Start 8 with count 1 picks the ninth child, whose number needs no blank because nine
    // children fit in one digit.
    ASSERT_EQ(0, directory.browseDirectChildren(nine, "c/9", sorter, 8, 1, didl, returned, total));
    EXPECT_NE(std::string::npos, didl.find("<dc:title>9. N</dc:title>")) << didl;
    nine->setAlphabetical(true);
    didl.clear();
    directory.browseDirectChildren(nine, "c/9", sorter, 8, 1, didl, returned, total);
    EXPECT_NE(std::string::npos, didl.find("<dc:title>N</dc:title>")) << didl;
    nine->setAlphabetical(false);
    didl.clear();
    directory.browseDirectChildren(nine, "c/9", boost::make_shared<DeviceInfo>(), 8, 1, didl, returned, total);
    EXPECT_NE(std::string::npos, didl.find("<dc:title>N</dc:title>")) << didl;
}

/// A library whose answer the test sets; counts the searches it runs.
class PhotoLibrary : public Search {
public:
    SearchResult answer;
    int ran{0};
    void executeSearch(const SearchQuery&, SearchResult& result) override
    {
        // The complete answer is copied whatever window the query asks for. This class does not
        // override readsPages(), so the container cuts the pages itself, and one search can serve
        // them all.
        ++ran;
        result = answer;
    }
    boost::shared_ptr<UpnpBrowseSearch> createContainer(const std::string& id, const std::string& title,
                                                         int classCode) override
    {
        return boost::make_shared<UpnpBrowseSearch>(id, title, classCode); // photos make no groups
    }
};

// The properties decide what the container makes of the item: media type photo gives an image, and
// the id p0 is listed as i/p0.
SearchItem photo(const std::wstring& id, const std::wstring& title)
{
    return SearchItem{SearchProperties({{L"kivMediumId", id}, {L"mediaType", L"photo"}, {L"title", title}}), {}};
}

/// The image paths below the folder that a DIDL-Lite text names.
std::vector<std::string> imagePaths(const std::string& didl)
{
    std::vector<std::string> paths;
    static const std::string folder = "/images/";
    for (size_t at = didl.find(folder); at != std::string::npos; at = didl.find(folder, at + 1)) {
        const size_t from = at + folder.size();
        paths.push_back(didl.substr(from, didl.find('<', from) - from));
    }
    return paths;
}

TEST_F(BrowseTest, APageOfPhotosOfAKeptListingIsGivenAgainUntilTheListingGoes)
{
    auto library = boost::make_shared<PhotoLibrary>();
    library->answer.items = {photo(L"p0", L"Photo 0"), photo(L"p1", L"Photo 1"), photo(L"p2", L"Photo 2")};
    auto photos = boost::make_shared<UpnpBrowseVekSearch>("B", "All Photos", 0);
    photos->setSearchBackend(library);
    photos->setQuery(SearchQuery(L"mediaType=photo", L"title", true));
    top->addChild(photos);
    // Checks success and the total of 3 on each call, whatever range is asked, and returns the
    // text so that pages can be compared as a whole.
    auto page = [&](const boost::shared_ptr<DeviceInfo>& device, uint32_t start, uint32_t count) {
        std::string didl;
        uint32_t returned = 0, total = 0;
        EXPECT_EQ(0, directory.browseDirectChildren(photos, "B", device, start, count, didl, returned, total));
        EXPECT_EQ(3u, total);
        return didl;
    };
    // Asks the image folder for a path as a web request would; 0 means that the path is known. The
    // info object is freed before the answer is returned.
    auto served = [&](const std::string& path) {
        UpnpFileInfo* info = UpnpFileInfo_new();
        const bool known = directory.images->getInfo(nullptr, path.c_str(), info) == 0;
        UpnpFileInfo_delete(info);
        return known;
    };
    auto player = boost::make_shared<DeviceInfo>();
    player->imageWidth = 640;
    player->imageHeight = 480;

    const std::string first = page(player, 0, 2);
    ASSERT_NE(std::string::npos, first.find("Photo 1")) << first;
    EXPECT_EQ(std::string::npos, first.find("Photo 2")) << first;
    EXPECT_GT(WrittenPages::processBytes(), 0u) << "the page is kept with the listing";
    const std::vector<std::string> paths = imagePaths(first);
    ASSERT_EQ(8u, paths.size()) << first; // icon, album art, picture and its DA entry, each
    // Other listings' images push the page's ids out of the folder's table...
    for (size_t i = 0; i < UpnpWebImage::kTableCapacity; ++i)
        directory.images->issueImage("other" + std::to_string(i));
    // Must hold for the rest to prove anything: if the ids were still in the table, the check
    // after the second page would pass without their having been issued again.
    ASSERT_FALSE(served(paths[0]));
    // ...and the page given again issues them again.
    EXPECT_EQ(first, page(player, 0, 2));
    // Equal text is not enough. A kept page whose image ids had dropped out of the table would
    // look right and yet name pictures that can no longer be fetched.
    for (const auto& path : paths)
        EXPECT_TRUE(served(path)) << path;

    // Another range or another player's profile is a page of its own.
    EXPECT_NE(std::string::npos, page(player, 1, 2).find("Photo 2"));
    auto television = boost::make_shared<DeviceInfo>();
    television->imageWidth = 1920;
    television->imageHeight = 1080;
    // The picture size is written into the addresses, so a page kept for the 640 by 480 player
    // must not be given to this one.
    const std::string large = page(television, 0, 2);
    EXPECT_NE(std::string::npos, large.find("/w/1920/h/1080/")) << large;
    EXPECT_EQ(std::string::npos, large.find("/w/640/h/480/")) << large;
    EXPECT_EQ(1, library->ran) << "every page came from the one listing";

    // A write in the library drops the listing, and its pages with it.
    library->answer.items[0] = photo(L"p0", L"Renamed");
    // The changed answer has no effect while the listing is kept. Dropping the listings makes the
    // next page search again, which takes the counter from 1 to 2.
    UpnpBrowseSearch::dropListings();
    EXPECT_NE(std::string::npos, page(player, 0, 2).find("Renamed"));
    EXPECT_EQ(2, library->ran);
}

/// The library as SearchMedia answers: the window of start and count (0:
/// no limit) over its groups, then its items, with the totals of the whole
/// answer. Keeps every window it was asked for.
class WindowLibrary : public Search {
public:
    std::vector<SearchGroup> groups;
    std::vector<SearchItem> items;
    std::vector<std::pair<int32_t, int32_t>> asked; // start, count
    // Tells the container that it may ask for a window instead of the whole answer. With false,
    // the tests of the windows below would see whole listings.
    bool readsPages() const override { return true; }
    void executeSearch(const SearchQuery& query, SearchResult& result) override
    {
        // Recorded before anything is answered, so windows that turn out empty are counted too.
        asked.emplace_back(query.start, query.count);
        // The totals describe the whole answer even when the window is empty; the container takes
        // its child count from them without reading the rest.
        result.groupCount = static_cast<int32_t>(groups.size());
        result.itemCount = static_cast<int32_t>(items.size());
        const size_t start = static_cast<size_t>(query.start);
        // How many results may still be given. Both loops below use it up, so groups and items
        // together stay within the count.
        size_t left = query.count == 0 ? SIZE_MAX : static_cast<size_t>(query.count);
        for (size_t i = start; i < groups.size() && left > 0; ++i, --left) result.groups.push_back(groups[i]);
        // The start counts over groups and items as one list. With one group and three items,
        // start 0 and count 2 give the group and item 0, while start 2 skips the group and begins
        // at item 1.
        for (size_t i = start > groups.size() ? start - groups.size() : 0; i < items.size() && left > 0; ++i, --left)
            result.items.push_back(items[i]);
    }
    boost::shared_ptr<UpnpBrowseSearch> createContainer(const std::string& id, const std::string& title,
                                                         int classCode) override
    {
        return boost::make_shared<UpnpBrowseSearch>(id, title, classCode);
    }
};

using Windows = std::vector<std::pair<int32_t, int32_t>>;

// Photo i stands at position i, so a page's expected ids follow from its start alone until a test
// removes items.
boost::shared_ptr<WindowLibrary> photoLibrary(int photos)
{
    auto library = boost::make_shared<WindowLibrary>();
    for (int i = 0; i < photos; ++i)
        library->items.push_back(photo(L"p" + std::to_wstring(i), L"Photo " + std::to_wstring(i)));
    return library;
}

/// The item ids "i/p<first>" .. of n photos.
std::vector<std::string> photoIds(uint32_t first, uint32_t n)
{
    std::vector<std::string> ids;
    for (uint32_t i = first; i < first + n; ++i) ids.push_back("i/p" + std::to_string(i));
    return ids;
}

/// A library container of query on library, in the tree.
boost::shared_ptr<UpnpBrowseVekSearch> libraryContainer(const boost::shared_ptr<UpnpBrowseObjectStatic>& top,
                                                        const std::string& id, const boost::shared_ptr<Search>& library,
                                                        const SearchQuery& query)
{
    auto container = boost::make_shared<UpnpBrowseVekSearch>(id, "Photos", 0);
    container->setSearchBackend(library);
    container->setQuery(query);
    top->addChild(container);
    return container;
}

TEST_F(BrowseTest, APageOfALibraryContainerIsReadAsThatPageWithTheTotal)
{
    // 450 photos, more than a page of 200; a folder of a folder tree without
    // folders of its own is the same.
    const struct {
        // The window's start is a signed 32-bit value, so 4294967295 is asked as INT32_MAX and
        // does not turn into -1. Nothing lies there, but the library still reports its total, and
        // the player gets an empty page of 450.
        uint32_t start, count;
        uint32_t returned;     // from start on
        int32_t askedStart;    // the one window the library is asked for
    } cases[] = {{0, 200, 200, 0},     {200, 200, 200, 200}, {400, 200, 50, 400},         {449, 1, 1, 449},
                 {450, 10, 0, 450},    {1000, 5, 0, 1000},   {0, 0, 450, 0},              {4294967295u, 5, 0, INT32_MAX}};
    const SearchQuery queries[] = {SearchQuery(L"mediaType=photo", L"creationDate:desc"),
                                   SearchQuery(L"mediaType=photo.file virtualPath=\"/p\"", L"virtualPath", true,
                                               L"virtualPath,...")};
    const auto player = boost::make_shared<DeviceInfo>();
    int made = 0;
    for (const SearchQuery& query : queries)
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << wideToUtf8(query.q) << " start " << c.start << " count " << c.count);
            // A new library and a new container for each case, so that no listing kept from an
            // earlier case can answer and hide a wrong window.
            const auto library = photoLibrary(450);
            const auto photos = libraryContainer(top, "B" + std::to_string(made++), library, query);
            std::string didl;
            uint32_t returned = 0, total = 0;
            ASSERT_EQ(0, directory.browseDirectChildren(photos, "B", player, c.start, c.count, didl, returned, total));
            EXPECT_EQ(450u, total);
            EXPECT_EQ(c.returned, returned);
            EXPECT_EQ(photoIds(c.returned ? c.start : 0, c.returned), idsOf(didl));
            EXPECT_EQ((Windows{{c.askedStart, static_cast<int32_t>(c.count)}}), library->asked)
                << "only the page is asked for";
            // The count is the library's total, not the number of children read: the case of start
            // 449 fetched a single photo and still reports 450.
            EXPECT_EQ(450, photos->getChildCount());
        }
}

TEST_F(BrowseTest, AfterTheFirstPageTheRestIsReadInOneWindow)
{
    const auto library = photoLibrary(450);
    const auto photos = libraryContainer(top, "B", library, SearchQuery(L"mediaType=photo", L"creationDate:desc"));
    const auto player = boost::make_shared<DeviceInfo>();
    // Returns the ids in order after checking the total, which the caller states because it
    // shrinks from 450 to 449 and 448 during the test.
    auto page = [&](uint32_t start, uint32_t count, uint32_t expectTotal) {
        std::string didl;
        uint32_t returned = 0, total = 0;
        EXPECT_EQ(0, directory.browseDirectChildren(photos, "B", player, start, count, didl, returned, total));
        EXPECT_EQ(expectTotal, total);
        return idsOf(didl);
    };
    // Step three wants 100 to 299 but holds 200 to 399. It does not fetch just the gap: it asks
    // for everything from 100 on with count 0. Step four lacks 0 to 99 and reads from 0 in the
    // same way, after which nothing more is asked.
    const struct {
        uint32_t start, count;
        Windows asked; // by then, in all
    } steps[] = {{200, 200, {{200, 200}}},              // a first look in the middle: that page alone
                 {200, 200, {{200, 200}}},              // the same page again
                 {100, 200, {{200, 200}, {100, 0}}},    // a page it lacks: the rest from there
                 {0, 100, {{200, 200}, {100, 0}, {0, 0}}},
                 {0, 0, {{200, 200}, {100, 0}, {0, 0}}}, // all of it kept
                 {440, 100, {{200, 200}, {100, 0}, {0, 0}}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "start " << step.start << " count " << step.count);
        // The number of ids expected: count 0 stands for all 450, and the page is cut at the end,
        // so start 440 with count 100 gives 10.
        const uint32_t n = std::min<uint32_t>(step.count ? step.count : 450, 450 - step.start);
        EXPECT_EQ(photoIds(step.start, n), page(step.start, step.count, 450));
        EXPECT_EQ(step.asked, library->asked);
    }

    // A write in the library drops the slots...
    library->items.pop_back();
    UpnpBrowseSearch::dropListings();
    // Emptied so that the windows expected from here on are counted afresh, without the three from
    // the steps above.
    library->asked.clear();
    EXPECT_EQ(photoIds(0, 200), page(0, 200, 449));
    EXPECT_EQ((Windows{{0, 200}}), library->asked);
    // ...and one seen only in a new total leaves none of the old ones on a page.
    library->items.erase(library->items.begin());
    // This time no listing was dropped. Places 0 to 199 are held, so the library is asked for the
    // rest from 200, and its total of 448 no longer matches 449. The old children are discarded
    // and the page is read again from 100. With p0 gone, place 100 now holds p101.
    EXPECT_EQ(photoIds(101, 200), page(100, 200, 448));
    EXPECT_EQ((Windows{{0, 200}, {200, 0}, {100, 200}}), library->asked);
}

TEST_F(BrowseTest, ChildrenThatAreNotTheItemsOneForOneAreListedWhole)
{
    const auto player = boost::make_shared<DeviceInfo>();
    SearchItem stranger = photo(L"x", L"Stranger");
    // photo() made it a known kind, so the properties are replaced outright by ones whose media
    // type the container cannot turn into a child.
    stranger.properties = SearchProperties({{L"kivMediumId", L"x"}, {L"mediaType", L"other"}, {L"title", L"X"}});
    // Paging works while child n is item n of the library. A folder or an unknown item shows up in
    // the first window, {0, 2}, and forces a whole read. The grouping and the alternative can be
    // told from the query, so they start with {0, 0}.
    const struct {
        const char* what;
        SearchQuery query;
        bool folder;      // the answer holds a folder
        bool strangeItem; // and an item of no known kind
        std::vector<std::string> firstPage;
        uint32_t total;
        Windows asked; // for two pages, a change and the first page again
    } cases[] = {
        {"a folder with folders", SearchQuery(L"mediaType=photo.file", L"virtualPath", true, L"virtualPath,..."), true,
         false, {"i/p0", "i/p1"}, 4, {{0, 2}, {0, 0}, {0, 0}}},
        {"a grouping", SearchQuery(L"mediaType=photo", L"title", true, L"tags"), false, false,
         {"B/items"}, 1, {{0, 0}, {0, 0}}},
        {"an alternative", SearchQuery(L"mediaType=photo OR rating>3"), false, false, {"i/p0", "i/p1"}, 3,
         {{0, 0}, {0, 0}}},
        {"an item of no known kind", SearchQuery(L"mediaType=photo"), false, true, {"i/p0", "i/p1"}, 3,
         {{0, 2}, {0, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto library = photoLibrary(3);
        if (c.folder) library->groups.push_back(SearchGroup{L"virtualPath", L"/p/sub", 1, L"sub"});
        // Put at place 1 so that the first window of two already contains it. It is left out of
        // the listing, which moves the later items up: four items, but p0 and p1 on the first page
        // and a total of 3.
        if (c.strangeItem) library->items.insert(library->items.begin() + 1, stranger);
        const auto photos = libraryContainer(top, "B", library, c.query);
        auto page = [&](uint32_t start) {
            std::string didl;
            uint32_t returned = 0, total = 0;
            EXPECT_EQ(0, directory.browseDirectChildren(photos, "B", player, start, 2, didl, returned, total));
            EXPECT_EQ(c.total, total);
            return idsOf(didl);
        };
        EXPECT_EQ(c.firstPage, page(0));
        // Served from the whole listing read for the first page, so it adds no window to the list.
        page(2);
        UpnpBrowseSearch::dropListings();
        // Even after the listings are dropped the container remembers that it cannot be paged: it
        // asks for {0, 0} at once and does not try {0, 2} again.
        EXPECT_EQ(c.firstPage, page(0));
        EXPECT_EQ(c.asked, library->asked) << "one page read at most, then the whole listing";
    }
}

TEST_F(BrowseTest, APageOfSongsOfAKeptListingKeepsItsStreamUrls)
{
    auto library = boost::make_shared<WindowLibrary>();
    for (int i = 0; i < 5; ++i)
        library->items.push_back(SearchItem{SearchProperties({{L"kivMediumId", L"s" + std::to_wstring(i)},
                                                              {L"mediaType", L"audio.file"},
                                                              {L"title", L"Song " + std::to_wstring(i)}}),
                                            {}});
    const auto songs = libraryContainer(top, "4", library, SearchQuery(L"mediaType=audio", L"title"));
    // Pages are three songs long, so start 0 gives s0 to s2 and start 3 the remaining two. Each
    // call must succeed, also when a song has no URL.
    auto page = [&](const boost::shared_ptr<DeviceInfo>& device, uint32_t start) {
        std::string didl;
        uint32_t returned = 0, total = 0;
        EXPECT_EQ(0, directory.browseDirectChildren(songs, "4", device, start, 3, didl, returned, total));
        return didl;
    };
    const auto player = boost::make_shared<DeviceInfo>(), other = boost::make_shared<DeviceInfo>();
    const std::string first = page(player, 0);
    ASSERT_NE(std::string::npos, first.find("http://s/s0.mp3")) << first;
    EXPECT_EQ(1, directory.requests);
    EXPECT_EQ(first, page(player, 0)) << "the page given again";
    EXPECT_EQ(1, directory.requests) << "without asking for its streams again";
    // Another range of the same player needs streams that were not fetched yet, which makes the
    // second request; the other player's page makes the third.
    page(player, 3);
    page(other, 0); // another player's session has URLs of its own
    EXPECT_EQ(3, directory.requests);
    UpnpBrowseSearch::dropListings();
    page(player, 0);
    EXPECT_EQ(4, directory.requests) << "a write in the library drops them";

    // A medium that got no URL this time is asked for again next time.
    directory.answer = [](const std::vector<std::wstring>& ids) {
        didltest::Directory::Streams streams;
        // Each id gets an entry, with an empty URL for s1. That differs from the empty map, which
        // fails a page with 501: here the page is still answered.
        for (const auto& id : ids) streams[id] = StreamInfo{id == L"s1" ? L"" : L"http://s/" + id + L".mp3", 128};
        return streams;
    };
    UpnpBrowseSearch::dropListings();
    page(player, 0);
    page(player, 0);
    // Four requests were made before, and both calls add one. The page with s1 lacking its URL is
    // not given again as it stands, otherwise the second call would leave the count at 5.
    EXPECT_EQ(6, directory.requests);
}

TEST_F(BrowseTest, SmallActionsAnswerTheirOneArgument)
{
    // The update id is read once, when the table is built, so asking for it must not change it.
    const struct {
        const char* action;
        const char* argument;
        std::string value;
    } cases[] = {{"GetSearchCapabilities", "SearchCaps",
                  "dc:title,dc:creator,upnp:artist,upnp:album,upnp:genre,upnp:class,@refID"},
                 {"GetSortCapabilities", "SortCaps", ""},
                 {"GetSystemUpdateID", "Id", std::to_string(directory.getSystemUpdateIdValue())}};
    for (const auto& c : cases)
        for (int again = 0; again < 2; ++again) {
            // These actions take no arguments, and each is called twice to show that the first
            // answer leaves nothing behind that alters the second.
            Action action(c.action, "");
            directory.onActionRequest(action.request);
            ASSERT_EQ(0, action.error()) << c.action;
            EXPECT_EQ(c.value, action.out(c.argument)) << c.action;
        }
}

} // namespace
