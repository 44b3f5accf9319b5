// The Search action of the ContentDirectory over the fixed tree, against a
// library stand-in behind the search back-end interface, and the
// ConnectionManager's actions.
#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/Search.h"
#include "kiv/dms/UpnpAdapter.h"
#include "kiv/dms/UpnpBrowseContainer.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/dms/UpnpConnectionManager.h"
#include "kiv/dms/UpnpContentDirectory.h"
#include "kiv/dms/UpnpSearchAnswers.h"
#include "kiv/dms/UpnpWebImage.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"

#include "DidlTestSupport.h"
#include "DmsTestSupport.h"
#include "LogCapture.h"
#include "TestImageSource.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/make_shared.hpp>

#include <set>
#include <string>
#include <vector>

namespace {

// One UPnP action call as a service handler receives it. A test builds it from a name and argument
// XML, passes request to onActionRequest, then reads error() and out(). It owns the request and
// both documents hanging from it, so results must be read while it lives.
struct Action {
    UpnpActionRequest* request{UpnpActionRequest_new()};

    // The arguments go into the XML as they are, so callers must escape text values first. For
    // "Search" the text becomes a u:Search element in the namespace of the named service, version
    // 1.
    Action(const char* name, const std::string& arguments, const char* service = "ContentDirectory")
    {
        UpnpActionRequest_strcpy_ActionName(request, name);
        const std::string text = std::string("<u:") + name + " xmlns:u=\"urn:schemas-upnp-org:service:" + service +
                                 ":1\">" + arguments + "</u:" + name + ">";
        IXML_Document* document = nullptr;
        // A non-fatal check, because GoogleTest's ASSERT macros return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(IXML_SUCCESS, ixmlParseBufferEx(text.c_str(), &document)) << text;
        UpnpActionRequest_set_ActionRequest(request, document);
    }
    ~Action()
    {
        // The documents are reached through the request, so they are freed before it is deleted.
        // Either pointer may be null: a refused action leaves no result document.
        if (IXML_Document* d = UpnpActionRequest_get_ActionRequest(request)) ixmlDocument_free(d);
        if (IXML_Document* d = upnpadapter::actionResult(request)) ixmlDocument_free(d);
        UpnpActionRequest_delete(request);
    }
    // A copy would share the raw request pointer, and the second destructor would free it again.
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    int error() const { return upnpadapter::errCode(request); }
    // Reads one output argument from the result document. Tests assert error() == 0 first, since a
    // refused action has no such document.
    std::string out(const char* name) const
    {
        return IXmlUtils::getDocumentNodeValue(upnpadapter::actionResult(request), name);
    }
};

// Works character by character on the input, so the ampersands it writes are not escaped again: x
// = "a" becomes x = &quot;a&quot;.
std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Builds the full Search argument list. Start "0" with count "0" asks for all matches from the
// first one. Only the criteria are escaped, so the other values must be valid XML text already.
// idName lets a test send the container's id as ObjectID instead of ContainerID.
std::string searchArgs(const std::string& id, const std::string& criteria, const std::string& start = "0",
                       const std::string& count = "0", const std::string& sort = "", const char* idName = "ContainerID")
{
    return std::string("<") + idName + ">" + id + "</" + idName + "><SearchCriteria>" + escape(criteria) +
           "</SearchCriteria><Filter>*</Filter><StartingIndex>" + start + "</StartingIndex><RequestedCount>" + count +
           "</RequestedCount><SortCriteria>" + sort + "</SortCriteria>";
}

const char* const kAudio = "upnp:class derivedfrom \"object.item.audioItem\"";

// Collects id attributes in document order. The leading space in the pattern keeps parentID from
// matching, and the pattern's five characters explain the offset. It looks at every element, so
// the id of a nested desc element is returned too.
std::vector<std::string> idsOf(const std::string& didl)
{
    std::vector<std::string> ids;
    for (size_t at = didl.find(" id=\""); at != std::string::npos; at = didl.find(" id=\"", at + 1)) {
        const size_t from = at + 5;
        ids.push_back(didl.substr(from, didl.find('"', from) - from));
    }
    return ids;
}

/// The media library as the back-end sees it: answers every query with its
/// items and keeps the last query.
struct Library : Search {
    std::vector<SearchItem> items;
    // The most recent query, overwritten by each search; a test can plant a marker here to prove
    // that no search took place.
    SearchQuery last;
    int searches{0};

    // Adds a medium whose title is built from its id, "T a0" for a0. Without a url the streamUrl
    // property is left out altogether rather than stored empty.
    void add(const std::wstring& id, const std::wstring& type, const std::wstring& url = L"")
    {
        SearchItem item;
        item.properties = {{L"kivMediumId", id}, {L"mediaType", type}, {L"title", L"T " + id}};
        if (!url.empty()) item.properties[L"streamUrl"] = url;
        items.push_back(item);
    }
    // Ignores the query's conditions and returns the whole list. Any filtering or paging a test
    // sees in an answer was therefore done by the directory, and itemCount is the size of the
    // unfiltered list.
    void executeSearch(const SearchQuery& query, SearchResult& result) override
    {
        ++searches;
        last = query;
        result.items = items;
        result.itemCount = static_cast<int32_t>(items.size());
    }
    boost::shared_ptr<UpnpBrowseSearch> createContainer(const std::string& id, const std::string& title,
                                                         int classCode) override
    {
        return boost::make_shared<UpnpBrowseSearch>(id, title, classCode);
    }
};

/// The fixed tree whose stream URLs come from the test: one entry per
/// distinct id, as the stream proxy answers.
class TreeDirectory : public UpnpContentDirectory {
public:
    // Built with a null satellite and null second argument; stream URLs come from the override
    // below and images from a test source.
    TreeDirectory() : UpnpContentDirectory(boost::shared_ptr<KivDMSSatellite>(), nullptr, makeImages()) {}
    // Counts one request per call, however many ids it carries. lastIds keeps the list as passed,
    // repeats included, while the returned map holds one entry per distinct id, so it can be
    // smaller than the list.
    std::map<std::wstring, StreamInfo> getStreamUrls(const std::vector<std::wstring>& ids,
                                                     const boost::shared_ptr<DeviceInfo>&,
                                                     const std::vector<std::wstring>&,
                                                     const std::vector<StreamFacts>&) override
    {
        ++requests;
        lastIds = ids;
        std::map<std::wstring, StreamInfo> streams;
        for (const auto& id : ids) streams[id] = StreamInfo{L"http://s/" + id, 128};
        return streams;
    }
    // Static because it runs in the base class initializer, before this object's own members
    // exist.
    static boost::shared_ptr<UpnpWebImage> makeImages()
    {
        return boost::make_shared<UpnpWebImage>("/images/", boost::make_shared<TestImageSource>());
    }
    int requests{0};
    std::vector<std::wstring> lastIds;
};

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dmstest::ensureQtApplication();
        dmstest::setProgramVersion("2.1.0");
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", utf8ToWide(KIV_DMS_INSTALL_DIR));
        // These containers get the library as their back-end. A search of "1" is answered by "4",
        // one of "2" by "8" and one of "3" by "B", so the aliases need no back-end of their own.
        for (const char* id : {"4", "8", "B", "7", "0/Video/online"})
            boost::dynamic_pointer_cast<UpnpBrowseContainer>(directory.findObject(id))->setSearchBackend(library);
        // Five audio items, a0 to a4, which the tests see as i/a0 to i/a4. The totals of "5" below
        // come from here.
        for (int i = 0; i < 5; ++i) library->add(L"a" + std::to_wstring(i), L"audio.file");
    }

    // Members are built in this order and destroyed in reverse, so the temporary root outlives the
    // library and the directory.
    TempRoot root;
    boost::shared_ptr<Library> library = boost::make_shared<Library>();
    TreeDirectory directory;
};

} // namespace

// Each row sends one Search and inspects the query the library received.
TEST_F(SearchTest, ContainersCriteriaAndSortsBecomeTheLibraryQuery)
{
    // In the sort column, "+" becomes ":asc", "-" becomes ":desc" and a missing sign gives no
    // direction, so "+upnp:album, dc:date" turns into " album:asc, date". Surrounding spaces and
    // empty list entries are dropped. Without sort criteria the container's own order is used,
    // such as "album,trackNumber" for "7".
    const struct {
        const char* container;
        const char* idName;
        const char* sort;
        const wchar_t* parent; // the searched container's own query
        const wchar_t* sortBy;
        const char* answeredAs;
    } cases[] = {
        {"1", "ContainerID", "+dc:title,-upnp:originalTrackNumber", L"mediaType=audio", L" title:asc, trackNumber:desc",
         "4"},
        {"2", "ContainerID", "+upnp:album, dc:date", L"mediaType=video", L" album:asc, date", "8"},
        {"3", "ContainerID", "  -dc:title  ", L"mediaType=photo", L" title:desc", "B"},
        {"16", "ContainerID", ",,+dc:title,", L"mediaType=photo", L" title:asc", "B"},
        {"7", "ContainerID", "", L"mediaType=audio", L"album,trackNumber", "7"},
        {"4", "ObjectID", "", L"mediaType=audio", L"title", "4"},
    };
    for (const auto& c : cases) {
        Action search("Search", searchArgs(c.container, "upnp:class derivedfrom \"object.item.audioItem\"", "0", "0",
                                           c.sort, c.idName));
        directory.onActionRequest(search.request);
        ASSERT_EQ(0, search.error()) << c.container;
        EXPECT_EQ(L"(" + std::wstring(c.parent) + L") (mediaType=audio)", library->last.q) << c.container;
        EXPECT_EQ(c.sortBy, library->last.sortBy) << c.container;
        EXPECT_EQ("5", search.out("TotalMatches"));
        const std::string didl = search.out("Result");
        // The items name the container that answered as their parent, not the id that was asked: a
        // search of "1" shows parentID "4".
        EXPECT_NE(std::string::npos, didl.find(std::string("parentID=\"") + c.answeredAs + "\"")) << didl;
        std::string error;
        EXPECT_TRUE(didltest::wellFormed(didl, error)) << error;
    }
    // Container classes group the answer.
    Action albums("Search", searchArgs("1", "upnp:class = \"object.container.album.musicAlbum\""));
    directory.onActionRequest(albums.request);
    EXPECT_EQ(0, albums.error());
    // A criterion on an album container class must set the grouping, so that the answer consists
    // of albums rather than tracks.
    EXPECT_EQ(L"album", library->last.groupBy);
}

// "*" lists every object under the container: the library is asked with the
// container's own query alone; criteria that hold for nothing ask nothing.
TEST_F(SearchTest, EveryObjectAndNoObjectNeedNoCondition)
{
    // "@refID exists false" holds for every object here and behaves like "*". "@refID exists true"
    // holds for none, so the total is 0 and the library is never called.
    const struct {
        const char* criteria;
        int searches; // library searches made
        const char* total;
    } cases[] = {
        {"*", 1, "5"},
        {"@refID exists false", 1, "5"},
        {"@refID exists true", 0, "0"},
    };
    for (const auto& c : cases) {
        const int before = library->searches;
        // A marker that survives only if no search is made, which is what the row with 0 searches
        // expects to find afterwards.
        library->last = SearchQuery(L"none asked");
        Action search("Search", searchArgs("1", c.criteria));
        directory.onActionRequest(search.request);
        ASSERT_EQ(0, search.error()) << c.criteria;
        EXPECT_EQ(c.searches, library->searches - before) << c.criteria;
        // With no condition to add, the container's query is passed bare, without the parentheses
        // that a combined query has.
        EXPECT_EQ(c.searches ? L"mediaType=audio" : L"none asked", library->last.q) << c.criteria;
        EXPECT_EQ(c.total, search.out("TotalMatches")) << c.criteria;
    }
}

TEST_F(SearchTest, PagesCountAllMatchesAndAskStreamsOncePerPage)
{
    // Of the five items, start 3 with count 9 is cut to the last two, and start 5 is just past the
    // end. The last row uses the largest unsigned 32-bit value for both numbers; their sum does
    // not fit in 32 bits, so an end computed that way would wrap.
    const struct {
        const char* start;
        const char* count;
        std::vector<std::string> ids;
    } cases[] = {
        {"0", "0", {"i/a0", "i/a1", "i/a2", "i/a3", "i/a4"}},
        {"1", "2", {"i/a1", "i/a2"}},
        {"3", "9", {"i/a3", "i/a4"}},
        {"5", "2", {}},
        {"4294967295", "4294967295", {}},
    };
    for (const auto& c : cases) {
        const int before = directory.requests;
        Action search("Search", searchArgs("1", kAudio, c.start, c.count));
        directory.onActionRequest(search.request);
        ASSERT_EQ(0, search.error()) << c.start;
        EXPECT_EQ(c.ids, idsOf(search.out("Result"))) << c.start;
        EXPECT_EQ(std::to_string(c.ids.size()), search.out("NumberReturned"));
        // The total counts all matches, not the page, and stays 5 even when the page is empty.
        EXPECT_EQ("5", search.out("TotalMatches"));
        // Stream URLs are fetched with one call for the whole page, not one per item, and an empty
        // page makes no call.
        EXPECT_EQ(c.ids.empty() ? before : before + 1, directory.requests) << c.start;
    }
}

// These conditions are applied to the library's answer, and only then is the page cut and the
// total counted.
TEST_F(SearchTest, NegatedAndPresenceConditionsNarrowTheLibrarysAnswerBeforeItIsPaged)
{
    library->items.clear();
    // The rows mix capitals on purpose: "Music Box" and "little box" must both fall to
    // doesNotContain, whether the criteria say "Box" or "box". Media without album or artist text
    // count as not having that property.
    const struct {
        const wchar_t* id;
        const wchar_t* title;
        const wchar_t* album;
        const wchar_t* artist;
    } media[] = {{L"a0", L"Music Box", L"Toys", L"Quokka"},
                 {L"a1", L"Quiet", L"", L"Wombat"},
                 {L"a2", L"little box", L"", L"quokka trio"},
                 {L"a3", L"Loud", L"Noise", L""}};
    for (const auto& m : media) {
        SearchItem item;
        item.properties = {{L"kivMediumId", m.id}, {L"mediaType", L"audio.file"}, {L"title", m.title},
                           {L"album", m.album}, {L"artist", m.artist}};
        library->items.push_back(item);
    }
    // Each row needs at least two expected ids, because the page check below reads the second one.
    const struct {
        const char* criteria;
        const wchar_t* query; // what the library is asked (inside the container's own query)
        std::vector<std::string> ids;
    } cases[] = {
        {"dc:title doesNotContain \"Box\"", L"", {"i/a1", "i/a3"}},
        {"upnp:album exists true", L"", {"i/a0", "i/a3"}},
        {"upnp:album exists false", L"", {"i/a1", "i/a2"}},
        {"upnp:class derivedfrom \"object.item.audioItem\" and dc:title doesNotContain \"box\"", L"mediaType=audio",
         {"i/a1", "i/a3"}},
        {"dc:creator exists true and upnp:album exists false", L"", {"i/a1", "i/a2"}},
    };
    for (const auto& c : cases) {
        // Asks for one item from index 1. For doesNotContain "Box" the matches are a1 and a3, so
        // the page must hold a3. Paging before filtering would pick a1, the library's own second
        // item; a1 is not the second match in any row, so that mistake cannot pass.
        Action search("Search", searchArgs("1", c.criteria, "1", "1"));
        directory.onActionRequest(search.request);
        ASSERT_EQ(0, search.error()) << c.criteria;
        EXPECT_NE(std::wstring::npos, library->last.q.find(c.query)) << c.criteria;
        // The total is the number of matches after the check, neither the library's four items nor
        // the single item on the page.
        EXPECT_EQ(std::to_string(c.ids.size()), search.out("TotalMatches")) << c.criteria;
        std::vector<std::string> items = idsOf(search.out("Result"));
        // An item's artist comes with a desc element of its own id.
        items.erase(std::remove(items.begin(), items.end(), "artist"), items.end());
        EXPECT_EQ(std::vector<std::string>{c.ids[1]}, items) << c.criteria << ": the page after the check";
    }
    Action creator("Search", searchArgs("1", "dc:creator contains \"Quokka\""));
    directory.onActionRequest(creator.request);
    ASSERT_EQ(0, creator.error());
    // Unlike the negated and presence conditions, contains is put into the library's query, with
    // dc:creator mapped to artist.
    EXPECT_NE(std::wstring::npos, library->last.q.find(L"artist=~\"Quokka\"")) << wideToUtf8(library->last.q);
}

TEST_F(SearchTest, ItemsSharingAStreamAreAnswered)
{
    // Two entries of one web radio: one stream id, one URL for both.
    library->items.clear();
    // For web radio the stream is asked for by its URL, so these two media share one stream id.
    library->add(L"r1", L"web.audio", L"http://radio/live");
    library->add(L"r2", L"web.audio", L"http://radio/live");
    library->add(L"a1", L"audio.file");
    Action search("Search", searchArgs("1", kAudio));
    directory.onActionRequest(search.request);
    ASSERT_EQ(0, search.error());
    EXPECT_EQ("3", search.out("NumberReturned"));
    // Three ids go out, the radio's twice, but only two distinct streams come back. Items must
    // therefore find their stream by id; matching by position or comparing the counts would lose
    // one.
    EXPECT_EQ(3u, directory.lastIds.size());
    const std::string didl = search.out("Result");
    size_t urls = 0;
    for (size_t at = didl.find("http://s/http://radio/live"); at != std::string::npos;
         at = didl.find("http://s/http://radio/live", at + 1))
        ++urls;
    // One URL for each of the two radio entries; the audio file has a different one.
    EXPECT_EQ(2u, urls) << didl;
}

TEST_F(SearchTest, BadRequestsAnswerTheirErrors)
{
    // Created before the first request, so that the lines logged by every case below are captured.
    LogCapture log;
    const std::string good = "upnp:class derivedfrom \"object.item.audioItem\"";
    // The codes are those of UPnP: 708 for criteria that cannot be parsed or are not supported,
    // 701 for an id that is unknown or not a container, 402 for arguments that are missing,
    // repeated or negative where an unsigned number is due.
    const struct {
        std::string arguments;
        int error;
    } cases[] = {
        {searchArgs("1", "upnp:class derivedfrom"), 708},
        {searchArgs("1", "dc:nonsense = \"x\""), 708},
        {searchArgs("nowhere", good), 701},
        {searchArgs("i/a0", good), 701},
        {"<ContainerID>1</ContainerID><SearchCriteria>*</SearchCriteria><Filter>*</Filter>", 402},
        {searchArgs("1", good) + "<Filter>*</Filter>", 402},
        {searchArgs("1", good, "-1", "10"), 402},
        {searchArgs("1", good, "0", "-1"), 402},
        {searchArgs("1", good) + "<ObjectID>4</ObjectID><ObjectID>8</ObjectID>", 402},
    };
    // An item id: list "4" once so its items are registered.
    Action listing("Search", searchArgs("1", good));
    // After this listing "i/a0" is a known object, so its 701 comes from being an item and not
    // from being unknown.
    directory.onActionRequest(listing.request);
    ASSERT_EQ(0, listing.error());
    for (const auto& c : cases) {
        Action search("Search", c.arguments);
        directory.onActionRequest(search.request);
        EXPECT_EQ(c.error, search.error()) << c.arguments;
        // A refused request carries no result document at all, not even a partial one.
        EXPECT_EQ(nullptr, upnpadapter::actionResult(search.request)) << c.arguments;
    }
    // A failing library search.
    struct Failing : Library {
        // Derives from Library so that only the search fails; createContainer still works as
        // usual.
        void executeSearch(const SearchQuery&, SearchResult&) override { throw std::runtime_error("library down"); }
    };
    // Replaces the back-end on "4", because that container answers the search of "1" sent next.
    boost::dynamic_pointer_cast<UpnpBrowseContainer>(directory.findObject("4"))
        ->setSearchBackend(boost::make_shared<Failing>());
    Action failing("Search", searchArgs("1", good));
    directory.onActionRequest(failing.request);
    // The exception must be turned into error 501 inside the handler instead of reaching the
    // caller.
    EXPECT_EQ(501, failing.error());

    const std::string text = log.text();
    // Each text is looked up on its own, so their order in the log is not checked. The adjacent
    // literals starting with the objectId form a single text spanning several log lines.
    for (const char* line : {"Failed to parse search query:\n\tupnp:class derivedfrom",
                             "Unimplemented search: ", "\tobjectId: 1\n\tsearchCriteria: dc:nonsense = \"x\"\n\t"
                                                       "filter: *\n\tstartingIndex: 0\n\trequestedCount: 0\n\tsortCriteria: ",
                             "Unknown objectID 'nowhere'", "Search exception: library down"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
}

// A Search answers from the tree without changing it: however often a
// player searches, the searched container keeps its children and the
// registry its entries; the answer's objects stay reachable by id for a
// while, naming the searched container as their parent.
TEST_F(SearchTest, SearchesNeverChangeTheTreeTheySearch)
{
    // SetUp gives these two no back-end, and they are searched under their own ids below.
    for (const char* id : {"0", "12"})
        boost::dynamic_pointer_cast<UpnpBrowseContainer>(directory.findObject(id))->setSearchBackend(library);
    const struct {
        const char* container;
        const char* idName;
        const char* answeredAs;
    } cases[] = {{"0", "ContainerID", "0"}, {"12", "ObjectID", "12"}, {"1", "ContainerID", "4"}};
    for (const auto& c : cases) {
        // Looks up the container that really answers, "4" for a search of "1", since that is where
        // leftover children would collect.
        const auto searched = boost::dynamic_pointer_cast<UpnpBrowseContainer>(directory.findObject(c.answeredAs));
        const int rootChildren = boost::dynamic_pointer_cast<UpnpBrowseContainer>(directory.getRoot())->getChildCount();
        const int searchedChildren = searched->getChildCount();
        // The counts are taken before the first round. If answers were kept in the tree, they
        // would be 40 * 5 = 200 higher after the rounds.
        const size_t registered = directory.objectCount();
        for (int round = 0; round < 40; ++round) {
            // Each answer holds other media, as the library changes.
            library->items.clear();
            for (int i = 0; i < 5; ++i)
                library->add(L"r" + std::to_wstring(round) + L"-" + std::to_wstring(i), L"audio.file");
            Action search("Search", searchArgs(c.container, kAudio, "0", "0", "", c.idName));
            directory.onActionRequest(search.request);
            ASSERT_EQ(0, search.error()) << c.container;
            ASSERT_EQ("5", search.out("NumberReturned")) << c.container;
        }
        EXPECT_EQ(4, rootChildren);
        EXPECT_EQ(rootChildren,
                  boost::dynamic_pointer_cast<UpnpBrowseContainer>(directory.getRoot())->getChildCount());
        EXPECT_EQ(searchedChildren, searched->getChildCount()) << c.container;
        EXPECT_EQ(registered, directory.objectCount()) << c.container;

        // The last medium of the last round: rounds run from 0 to 39 and items from 0 to 4.
        const auto answered = directory.findObject("i/r39-4");
        ASSERT_TRUE(answered) << c.container;
        EXPECT_EQ(c.answeredAs, UpnpContentDirectory::parentIdOf(*answered));
        // A player may browse an object it got from a search, so the id must work through the
        // action interface too, not just through findObject.
        Action metadata("Browse", "<ObjectID>i/r39-4</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag>"
                                  "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
                                  "<SortCriteria></SortCriteria>");
        directory.onActionRequest(metadata.request);
        EXPECT_EQ(0, metadata.error()) << c.container;
    }
    // The three containers produced 3 * 40 * 5 = 600 answered objects in all; the store that keeps
    // them reachable must stay within its capacity.
    EXPECT_LE(directory.answerCount(), UpnpSearchAnswers::kCapacity);
}

// Calls the service's handler directly, with no device or network. The refused calls use the UPnP
// codes 706 for an unknown connection, 402 for bad arguments and 401 for an action that is not
// offered.
TEST(ConnectionManager, AnswersItsThreeActions)
{
    TempRoot root;
    UpnpConnectionManager manager;
    Action protocols("GetProtocolInfo", "", "ConnectionManager");
    manager.onActionRequest(protocols.request);
    ASSERT_EQ(0, protocols.error());
    EXPECT_EQ("", protocols.out("Sink"));
    const std::string source = protocols.out("Source");
    std::vector<std::string> entries;
    // Splits at commas. For "a,b" it takes "a" from 0, "b" from 2, then stops because 4 is past
    // the size 3. The <= lets a trailing comma yield an empty entry, which the prefix check
    // further down then rejects.
    for (size_t from = 0; from <= source.size();) {
        const size_t to = std::min(source.find(',', from), source.size());
        entries.push_back(source.substr(from, to - from));
        from = to + 1;
    }
    // A set drops repeats, so equal sizes mean that no protocol entry is listed twice.
    EXPECT_EQ(entries.size(), std::set<std::string>(entries.begin(), entries.end()).size()) << source;
    // Looked up as parts of the whole text, so these may be followed by further parameters; the
    // next list demands complete entries.
    for (const char* expected : {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM",
                                 "http-get:*:video/x-ms-wmv:DLNA.ORG_PN=WMVMED_BASE", "http-get:*:image/tif"})
        EXPECT_NE(std::string::npos, source.find(expected)) << expected << " in " << source;
    // The files sent as they are, with each profile they may name.
    const std::string file = ";DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000";
    // The shared suffix starts with a semicolon to follow a profile name. Formats listed without a
    // profile, such as FLAC and Matroska, use substr(1) to drop it.
    for (const std::string& expected :
         {"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3" + file, "http-get:*:audio/mp4:DLNA.ORG_PN=AAC_ISO_320" + file,
          "http-get:*:audio/flac:" + file.substr(1), "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5" + file,
          "http-get:*:video/mpeg:DLNA.ORG_PN=AVC_TS_MP_SD_AAC_MULT5_ISO" + file,
          "http-get:*:video/x-matroska:" + file.substr(1),
          std::string("http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_CI=1;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=00d00000000000000000000000000000")})
        EXPECT_NE(entries.end(), std::find(entries.begin(), entries.end(), expected)) << expected << " in " << source;
    for (const auto& entry : entries) EXPECT_EQ(0u, entry.find("http-get:*:")) << entry;
    EXPECT_EQ(std::string::npos, source.find("application/octet-stream"));

    Action ids("GetCurrentConnectionIDs", "", "ConnectionManager");
    manager.onActionRequest(ids.request);
    ASSERT_EQ(0, ids.error());
    // A service without PrepareForConnection has just the default connection, whose id is 0.
    EXPECT_EQ("0", ids.out("ConnectionIDs"));

    Action info("GetCurrentConnectionInfo", "<ConnectionID>0</ConnectionID>", "ConnectionManager");
    manager.onActionRequest(info.request);
    ASSERT_EQ(0, info.error());
    // Connection 0 has no rendering or transport service and no known peer, hence the -1 ids; the
    // direction is Output because this side sends the media.
    const std::pair<const char*, const char*> fields[] = {
        {"RcsID", "-1"},           {"AVTransportID", "-1"}, {"ProtocolInfo", ""}, {"PeerConnectionManager", ""},
        {"PeerConnectionID", "-1"}, {"Direction", "Output"}, {"Status", "OK"}};
    for (const auto& field : fields) EXPECT_EQ(field.second, info.out(field.first)) << field.first;

    // A well-formed id other than 0, including -1, is an unknown connection; a missing or repeated
    // argument is refused as malformed, even when both copies say 0.
    const std::pair<const char*, int> refused[] = {{"<ConnectionID>1</ConnectionID>", 706},
                                                   {"<ConnectionID>-1</ConnectionID>", 706},
                                                   {"", 402},
                                                   {"<ConnectionID>0</ConnectionID><ConnectionID>0</ConnectionID>", 402}};
    for (const auto& r : refused) {
        Action bad("GetCurrentConnectionInfo", r.first, "ConnectionManager");
        manager.onActionRequest(bad.request);
        EXPECT_EQ(r.second, bad.error()) << r.first;
    }
    Action unknown("PrepareForConnection", "", "ConnectionManager");
    manager.onActionRequest(unknown.request);
    EXPECT_EQ(401, unknown.error());
}
