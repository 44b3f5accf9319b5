// The search back-ends' own logic: container ids against an independent
// re-implementation, condition replacement, grouping into folders,
// containers and items, and the search containers that list them.
#include "kiv/dms/Search.h"
#include "kiv/dms/UpnpBrowseExternalSources.h"
#include "kiv/dms/UpnpBrowseImage.h"
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/dms/UpnpBrowseStreamableItem.h"
#include "kiv/foundation/Utf8.h"

#include <gtest/gtest.h>

#include <map>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

/// A back-end whose source is a fixed answer; it records the queries it ran.
/// Held by a shared pointer with self set, the containers it makes search
/// through it, as the library's do through theirs.
class FixedSearch : public Search {
public:
    // Given to every query, whatever it asks for. A container listed through this back-end
    // therefore gets the same groups and items as its parent.
    SearchResult answer;
    // Queries as they reach the source, in order. Their fields may differ from those the caller
    // passed, because search() can narrow them first.
    std::vector<SearchQuery> ran;
    // Weak, because a back-end that owned itself would never be freed. Where it is left unset, the
    // containers made here get a null back-end, which is enough for tests that only read their
    // queries.
    boost::weak_ptr<Search> self;

    void executeSearch(const SearchQuery& query, SearchResult& result) override
    {
        ran.push_back(query);
        result = answer;
    }
    boost::shared_ptr<UpnpBrowseSearch> createContainer(const std::string& id, const std::string& title,
                                                         int classCode) override
    {
        auto made = boost::shared_ptr<UpnpBrowseSearch>(new UpnpBrowseSearch(id, title, classCode));
        made->setSearchBackend(self.lock());
        return made;
    }
};

// Made in two steps: self can only be set once a shared pointer owns the object. Use this rather
// than a local FixedSearch when a test lists or counts the containers it gets back.
boost::shared_ptr<FixedSearch> sharedFixedSearch()
{
    auto backend = boost::shared_ptr<FixedSearch>(new FixedSearch);
    backend->self = backend;
    return backend;
}

// Items made here carry no tags; a test that needs them adds them afterwards.
SearchItem item(std::initializer_list<std::pair<std::wstring, std::wstring>> properties)
{
    return SearchItem{SearchProperties(properties), {}};
}

// Returns what the script prints, or an empty string when it could not be started or printed
// nothing. popen with "r" only reads, so the input goes through a file, which the temporary stream
// has closed before the command runs.
std::string runPython(const std::string& input)
{
    const std::string in = ::testing::TempDir() + "/hash_in.txt";
    std::ofstream(in) << input;
    const std::string command = "python3 " KIV_DMS_TEST_SOURCE_DIR "/search_hash_reference.py < '" + in + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

} // namespace

// Builds one input line per case, lets the script hash them all in a single run, and compares the
// two outputs as one text, so the order of the cases matters.
TEST(SearchBackends, ContainerIdsMatchTheThirtyTwoBitFormula)
{
    struct Case {
        std::string parent;
        SearchQuery query;
    };
    // Between them the cases cover an ordinary query, empty texts, escaped quotes with a non-ASCII
    // letter, and U+1F3B5. The last hashes as D83C DFB5 and appears both in the UTF-8 parent id
    // and in the wide query, so both ways of reading it are checked.
    std::vector<Case> cases = {
        {"0/music/albums", SearchQuery(L"mediaType=audio album=\"X\"", L"title", true, L"album,...", 3)},
        {"c/1a2b", SearchQuery(L"", L"", false, L"", 9)},
        {"0/photo", SearchQuery(L"mediaType=photo tags=\"caf\u00e9 \\\"x\\\"\"", L"creationDate", true,
                                L"creationDate.year,creationDate.month", 8)},
        // A character above U+FFFF hashes as its surrogate pair.
        {"0/\xF0\x9F\x8E\xB5", SearchQuery(L"artist=\"\U0001F3B5\"", L"playlist", false, L"playlist", 4)},
    };
    // The empty query also gets a start other than zero and a negative count, so that the formula
    // is tried with a sign.
    cases[1].query.start = 40;
    cases[1].query.count = -1;
    std::ostringstream input;
    std::string expected;
    for (const Case& c : cases) {
        const SearchQuery& q = c.query;
        // The column order is a contract with the script: parent, q, fields, groupBy, sortBy,
        // alphabetical as 1 or 0, start, count, class override. A tab or line break inside a value
        // would shift the columns.
        input << c.parent << '\t' << wideToUtf8(q.q) << '\t' << wideToUtf8(q.fields) << '\t' << wideToUtf8(q.groupBy)
              << '\t' << wideToUtf8(q.sortBy) << '\t' << (q.alphabetical ? 1 : 0) << '\t' << q.start << '\t'
              << q.count << '\t' << q.childClassOverride << '\n';
        expected += Search::containerId(c.parent, q) + "\n";
    }
    const std::string reference = runPython(input.str());
    // Stops here, so that a missing interpreter is reported as such and not as a mismatch of ids.
    ASSERT_FALSE(reference.empty()) << "python3 did not run";
    EXPECT_EQ(expected, reference);
}

TEST(SearchBackends, SetQueryConditionReplacesOnlyTheSameField)
{
    // The old condition is removed and the new one is appended after a space, which is why an
    // empty text, or one that began with the field, yields a leading space. An escaped quote does
    // not end a value, but a quote after a doubled backslash does. A value without a closing quote
    // runs to the end of the text, and subalbum does not count as album.
    const struct {
        const wchar_t* text;
        const wchar_t* condition;
        const wchar_t* expected;
    } cases[] = {
        {L"", L"album=\"A\"", L" album=\"A\""},
        {L"mediaType=audio", L"album=\"A\"", L"mediaType=audio album=\"A\""},
        {L"mediaType=audio album=\"x \\\"y\\\" z\" genre=Rock", L"album=\"B\"",
         L"mediaType=audio genre=Rock album=\"B\""},
        {L"album=old genre=Rock", L"album=\"B\"", L" genre=Rock album=\"B\""},
        {L"mediaType=audio album=\"ends with \\\\\"", L"album=\"B\"", L"mediaType=audio album=\"B\""},
        {L"subalbum=x", L"album=\"B\"", L"subalbum=x album=\"B\""},
        {L"mediaType=audio album=\"unterminated", L"album=\"B\"", L"mediaType=audio album=\"B\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(c.expected), Search::setQueryCondition(c.text, c.condition)) << wideToUtf8(c.text);
}

// Follows one answer through search(): the item without an album lands in a folder, each group
// becomes a search container, and the container is then listed through the same back-end.
TEST(SearchBackends, GroupingMakesFolderContainersAndItems)
{
    const auto shared = sharedFixedSearch();
    FixedSearch& backend = *shared;
    backend.answer.items = {item({{L"kivMediumId", L"m1"}, {L"mediaType", L"audio"}, {L"title", L"Song"},
                                  {L"creationDate", L"2020-01-02 10:00:00"}, {L"rating", L"4"},
                                  {L"path", L"/home/a/Music/Song \u00e9.mp3"}, {L"bitrate", L"192"},
                                  {L"acodec", L"mp3"}, {L"container", L"mp3"}, {L"isDRMProtected", L"0"}})};
    // The first value holds quotes and a backslash, so the query built from it below has to escape
    // both.
    backend.answer.groups = {{L"album", L"A \"q\" \\b", 5, L"Album A"}, {L"album", L"B", 2, L"Album B"}};
    BrowseResult result;
    backend.search(result, "0/music", 3, SearchQuery(L"mediaType=audio", L"title", true, L"album,..."));

    // The folder of items without a value comes first, then one container per group in the order
    // of the answer.
    ASSERT_EQ(3u, result.children.size());
    auto folder = boost::dynamic_pointer_cast<UpnpBrowseObjectStatic>(result.children[0]);
    ASSERT_TRUE(folder);
    // The folder's id is the parent's plus "/items", not a hash, and it holds its children itself
    // instead of searching for them.
    EXPECT_EQ("0/music/items", folder->getId());
    EXPECT_EQ("[Unknown album]", folder->getTitle());
    EXPECT_FALSE(folder->getUsesSearch());
    auto song = boost::dynamic_pointer_cast<UpnpBrowseAudio>(folder->getChildren().children.at(0));
    ASSERT_TRUE(song);
    // Only the date part of the creation date is kept; the time is dropped.
    EXPECT_EQ("2020-01-02", song->getDate());
    EXPECT_EQ(4, song->getRating());
    EXPECT_EQ(L"m1", song->getImageId());
    // The file whose size a file URL announces.
    EXPECT_EQ("/home/a/Music/Song \xc3\xa9.mp3", song->filePath);
    // What its stream URL is made from, as the listing read it.
    const StreamFacts facts = song->streamFacts();
    // Copied into a map so that the comparison ignores order. It is exact in both directions:
    // title, rating and date must not appear among the facts, nor may vcodec or streamFormat,
    // which this item lacks.
    const std::map<std::wstring, std::wstring> named(facts.begin(), facts.end());
    const std::map<std::wstring, std::wstring> expected{
        {L"mediaType", L"audio"}, {L"path", L"/home/a/Music/Song \u00e9.mp3"}, {L"bitrate", L"192"},
        {L"acodec", L"mp3"},      {L"container", L"mp3"},                     {L"isDRMProtected", L"0"}};
    EXPECT_EQ(expected, named);
    // A property that is not requested cannot reach the stream facts, so the default field list
    // has to name each of these.
    for (const wchar_t* name : {L"vcodec", L"acodec", L"container", L"isDRMProtected", L"streamFormat"})
        EXPECT_NE(std::wstring(SearchQuery::kDefaultFields).find(name), std::wstring::npos) << wideToUtf8(name);

    auto a = boost::dynamic_pointer_cast<UpnpBrowseSearch>(result.children[1]);
    ASSERT_TRUE(a);
    EXPECT_EQ("Album A", a->getTitle());
    // Grouped again below ("album,..."): its children are what its listing
    // gives (the folder of items without a value and two groups), not the
    // five items the library counts in it.
    EXPECT_EQ(3, a->getChildCount());
    EXPECT_EQ(3u, a->getChildren().children.size());
    EXPECT_EQ(3, a->getClassCode());
    // The value reads back unchanged: backslashes doubled, quotes escaped.
    EXPECT_EQ(L"mediaType=audio album=\"A \\\"q\\\" \\\\b\"", a->getQuery().q);
    EXPECT_EQ(L"album,...", a->getQuery().groupBy);
    // The id is computed from the parent's id and the container's own narrowed query, so anyone
    // holding those two can compute it again.
    EXPECT_EQ(Search::containerId("0/music", a->getQuery()), a->getId());
    EXPECT_EQ('c', a->getId()[0]);

    // The same listing again gives the same ids.
    BrowseResult again;
    // Ids must not depend on the run or on the objects made, or an id handed out by one listing
    // would not match the next.
    backend.search(again, "0/music", 3, SearchQuery(L"mediaType=audio", L"title", true, L"album,..."));
    EXPECT_EQ(a->getId(), again.children[1]->getId());
}

TEST(SearchBackends, GroupingLevelsPlaylistsAndPaths)
{
    FixedSearch backend;
    // This item has neither a playlist nor an artist value, so it shows how each grouping below
    // treats items that belong to no group.
    backend.answer.items = {item({{L"kivMediumId", L"v1"}, {L"mediaType", L"tv.recording"}, {L"title", L"Show"}})};
    backend.answer.groups = {{L"playlist", L"p1", 3, L"List"}};

    BrowseResult lists;
    // The trailing 4 overrides the class passed to search(), which is 0 here; the child's class
    // code below shows which one wins.
    backend.search(lists, "0/pl", 0, SearchQuery(L"", L"title", true, L"playlist", 4));
    ASSERT_EQ(1u, lists.children.size()); // the items are not used
    auto list = boost::dynamic_pointer_cast<UpnpBrowseSearch>(lists.children[0]);
    // A playlist's entries keep the order of the list, so the child query sorts by playlist and is
    // not marked alphabetical.
    EXPECT_EQ(L"playlist", list->getQuery().sortBy);
    EXPECT_FALSE(list->getQuery().alphabetical);
    EXPECT_EQ(4, list->getClassCode());

    backend.answer.groups = {{L"artist", L"X", 1, L"X"}};
    BrowseResult artists;
    backend.search(artists, "0/a", 2, SearchQuery(L"", L"", true, L"artist,album"));
    // Each level uses up the first name of groupBy: "artist,album" leaves "album" for the artist's
    // container. Index 1 is the group, since the folder for the item without an artist comes
    // first.
    EXPECT_EQ(L"album", boost::dynamic_pointer_cast<UpnpBrowseSearch>(artists.children[1])->getQuery().groupBy);

    backend.answer.groups = {{L"virtualPath", L"/d", 1, L"d"}};
    BrowseResult paths;
    backend.search(paths, "0/f", 5, SearchQuery(L"", L"", true, L"virtualPath"));
    ASSERT_EQ(2u, paths.children.size());
    // When grouping by path, items that belong to the folder itself are listed directly beside its
    // sub-folders and not gathered in an extra one.
    EXPECT_TRUE(boost::dynamic_pointer_cast<UpnpBrowseVideo>(paths.children[0])); // tv → video, no folder
}

// The class of each child follows from its media type, sub-types included: audio.broadcast gives
// audio and web.video gives video. The empty type and "document" are left out without a
// placeholder, so five items give three children.
TEST(SearchBackends, ItemKindsAndUnknownTypes)
{
    FixedSearch backend;
    SearchItem photo = item({{L"kivMediumId", L"p"}, {L"mediaType", L"photo"}});
    photo.tags = {L"holiday", L"beach"};
    backend.answer.items = {
        photo,
        item({{L"kivMediumId", L"b"}, {L"mediaType", L"audio.broadcast"}}),
        item({{L"kivMediumId", L"w"}, {L"mediaType", L"web.video"}, {L"streamUrl", L"http://h/v"},
              {L"thumbnailUrl", L"http://h/t.jpg"}}),
        item({{L"kivMediumId", L"e"}, {L"mediaType", L""}}),
        item({{L"kivMediumId", L"d"}, {L"mediaType", L"document"}}),
    };
    BrowseResult result;
    backend.search(result, "0/x", 0, SearchQuery());
    ASSERT_EQ(3u, result.children.size());
    auto image = boost::dynamic_pointer_cast<UpnpBrowseImage>(result.children[0]);
    ASSERT_TRUE(image);
    // A photo's tags become its albums, in their order and converted to UTF-8.
    EXPECT_EQ((std::vector<std::string>{"holiday", "beach"}), image->albums);
    EXPECT_TRUE(boost::dynamic_pointer_cast<UpnpBrowseAudio>(result.children[1]));
    auto web = boost::dynamic_pointer_cast<UpnpBrowseVideo>(result.children[2]);
    ASSERT_TRUE(web);
    // For web media the stream URL serves as image id, not the medium id "w"; library media use
    // their medium id.
    EXPECT_EQ(L"http://h/v", web->getImageId());
    EXPECT_EQ("http://h/t.jpg", web->getThumbnailUrl());
}

// Art is announced from the library's picture of the medium (its
// thumbnailId: its own, its folder's or its album's), not from its id alone.
TEST(SearchBackends, SongsAndVideosHaveArtWhenTheLibraryHoldsAPicture)
{
    // The medium's id is "a" throughout, so the first row proves that having an id is not enough.
    // The art may be the medium's own picture ("a") or one held under another id ("t9", "t3").
    const struct {
        const wchar_t* type;
        const wchar_t* thumbnailId;
        bool art;
    } cases[] = {
        {L"audio", L"", false}, {L"audio", L"a", true},  {L"audio", L"t9", true},
        {L"video", L"", false}, {L"video", L"t3", true},
    };
    for (const auto& c : cases) {
        FixedSearch backend;
        backend.answer.items = {item({{L"kivMediumId", L"a"}, {L"mediaType", c.type}, {L"thumbnailId", c.thumbnailId}})};
        BrowseResult result;
        backend.search(result, "0/x", 0, SearchQuery());
        ASSERT_EQ(1u, result.children.size());
        // The cast to the shared base covers songs and videos alike; it yields null for other
        // kinds, which the assertion catches before the pointer is used.
        auto streamable = boost::dynamic_pointer_cast<UpnpBrowseStreamableItem>(result.children[0]);
        ASSERT_TRUE(streamable);
        EXPECT_EQ(c.art, streamable->hasArt()) << c.type << " " << c.thumbnailId;
    }
}

TEST(SearchBackends, PhotosCarryTheirIndexedSizeUpright)
{
    // The expected size is the one after turning. Orientations 6 and 8 are quarter turns, so 1200
    // by 800 is announced as 800 by 1200, while 1 and 3 leave the sides as they are.
    struct Case {
        const wchar_t* width;
        const wchar_t* height;
        const wchar_t* orientation;
        ImageSize size;
    };
    const Case cases[] = {
        {L"3000", L"2000", L"", {3000, 2000}},
        {L"3000", L"2000", L"1", {3000, 2000}},
        {L"1200", L"800", L"6", {800, 1200}}, // stored turned: seen, and sent, upright
        {L"1200", L"800", L"8", {800, 1200}},
        {L"1200", L"800", L"3", {1200, 800}}, // a half turn keeps the sides
        {L"", L"", L"", {0, 0}},
        {L"12x", L"-4", L"", {0, 0}}, // not a number: unknown, never a wrong size
    };
    for (const Case& c : cases) {
        FixedSearch backend;
        backend.answer.items = {item({{L"kivMediumId", L"p"},
                                      {L"mediaType", L"photo"},
                                      {L"width", c.width},
                                      {L"height", c.height},
                                      {L"orientation", c.orientation}})};
        BrowseResult result;
        backend.search(result, "0/x", 0, SearchQuery());
        ASSERT_EQ(1u, result.children.size());
        auto image = boost::dynamic_pointer_cast<UpnpBrowseImage>(result.children[0]);
        ASSERT_TRUE(image);
        EXPECT_EQ(c.size.width, image->size.width) << c.width << " " << c.orientation;
        EXPECT_EQ(c.size.height, image->size.height) << c.height << " " << c.orientation;
    }
}

TEST(SearchBackends, AListingThatHoldsOnlyPhotosAsksOnlyForAPhotosFields)
{
    // The short list is used only when the text proves that nothing but photos can match. The type
    // must be "photo" or begin with "photo.", so "photography" and the list "photo,video" fail. An
    // OR rules it out wherever it stands, even inside a quoted tag.
    const struct {
        const wchar_t* q;
        bool photosOnly;
    } cases[] = {
        {L"mediaType=photo", true},
        {L"mediaType=photo.file virtualPath=\"/p\"", true},
        {L"mediaType=photo tags=\"sea\" rating>2", true},
        {L"mediaType=photography", false},
        {L"mediaType=photo,video", false},
        {L"mediaType=photo OR mediaType=video", false},
        {L"mediaType=photo tags=\"A OR B\"", false}, // only costs the default
        {L"(mediaType=video OR mediaType=tv)", false},
        {L"mediaType=audio", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        FixedSearch backend;
        // One group and no items, so the listing has a single child and no folder for items
        // without a value.
        backend.answer.groups = {{L"tags", L"sea", 1, L"sea"}};
        const SearchQuery query(c.q, L"title", true, L"tags");
        BrowseResult result;
        backend.search(result, "0/p", 8, query);
        // "tags" is the last grouping level, so making the group's container needs no second
        // query, and ran[0] is the listing itself.
        ASSERT_EQ(1u, backend.ran.size());
        EXPECT_EQ(c.photosOnly ? SearchQuery::kPhotoFields : SearchQuery::kDefaultFields, backend.ran[0].fields)
            << wideToUtf8(c.q);
        // Only the request is leaner: the ids still hash the query's own fields.
        ASSERT_EQ(1u, result.children.size());
        const auto group = boost::dynamic_pointer_cast<UpnpBrowseSearch>(result.children[0]);
        ASSERT_TRUE(group);
        // Had the container inherited the short list, its id would change with the choice of
        // fields, because containerId hashes them.
        EXPECT_EQ(SearchQuery::kDefaultFields, group->getQuery().fields);
        EXPECT_EQ(Search::containerId("0/p", group->getQuery()), group->getId());
    }
    // A query that names its own fields keeps them.
    SearchQuery own(L"mediaType=photo");
    // This query would qualify for the short list, but fields set by the caller are left alone.
    own.fields = L"kivMediumId,mediaType";
    EXPECT_EQ(L"kivMediumId,mediaType", Search::listingQuery(own).fields);
}

TEST(SearchBackends, ContainerSearchCombinesQueries)
{
    auto backend = boost::shared_ptr<FixedSearch>(new FixedSearch);
    auto container = boost::shared_ptr<UpnpBrowseSearch>(new UpnpBrowseSearch("c/5", "Music", 0));
    container->setSearchBackend(backend);
    container->setQuery(SearchQuery(L"mediaType=audio", L"title", false));
    container->setChildClass(3);

    // Three ways to combine: both texts are put in brackets and joined, an empty search falls back
    // to the container's text without brackets, and a search that names its own sort order keeps
    // it. A search without one takes the container's.
    container->searchChildren(SearchQuery(L"artist=x"));
    container->searchChildren(SearchQuery());
    container->searchChildren(SearchQuery(L"", L"date", true, L"", 2));
    ASSERT_EQ(3u, backend->ran.size());
    EXPECT_EQ(L"(mediaType=audio) (artist=x)", backend->ran[0].q);
    EXPECT_EQ(L"title", backend->ran[0].sortBy);
    EXPECT_FALSE(backend->ran[0].alphabetical);
    EXPECT_EQ(L"mediaType=audio", backend->ran[1].q);
    EXPECT_EQ(L"date", backend->ran[2].sortBy);

    // Without a back-end: nothing, alphabetical.
    auto bare = boost::shared_ptr<UpnpBrowseSearch>(new UpnpBrowseSearch("c/6", "Bare", 0));
    BrowseResult none = bare->searchChildren(SearchQuery(L"a=b"));
    EXPECT_TRUE(none.children.empty());
    EXPECT_TRUE(none.alphabetical);

    // A listing adopts the children and keeps their count.
    backend->answer.items = {item({{L"kivMediumId", L"m"}, {L"mediaType", L"audio"}})};
    // -1 stands for a count not yet known. The three searches above did not set it; only listing
    // the container does.
    EXPECT_EQ(-1, container->getChildCount());
    BrowseResult listed = container->getChildren();
    ASSERT_EQ(1u, listed.children.size());
    EXPECT_EQ(1, container->getChildCount());
    // getChildren also makes the container the parent of what it returns.
    EXPECT_EQ(container, listed.children[0]->getParent());
}

// Counts the queries that reach the back-end to tell a kept listing from a new one. A library
// container reuses its listing while library, query, child class and user stay the same.
TEST(SearchBackends, LibraryListingsAnswerTheNextPagesUntilSomethingDiffers)
{
    /// A back-end with a user that a case may change.
    class UserSearch : public FixedSearch {
    public:
        // The user is part of what a kept listing depends on, so one user's listing is not shown
        // to another.
        std::wstring who = L"anna";
        std::wstring user() override { return who; }
    };
    auto backend = boost::shared_ptr<UserSearch>(new UserSearch);
    backend->answer.items = {item({{L"kivMediumId", L"m1"}, {L"mediaType", L"photo"}}),
                             item({{L"kivMediumId", L"m2"}, {L"mediaType", L"photo"}})};
    auto library = boost::shared_ptr<UpnpBrowseSearch>(new UpnpBrowseVekSearch("B", "All Photos", 0));
    library->setSearchBackend(backend);
    library->setQuery(SearchQuery(L"mediaType=photo", L"creationDate:desc", false));

    const BrowseResult first = library->getChildren();
    ASSERT_EQ(2u, first.children.size());
    const BrowseResult again = library->getChildren();
    EXPECT_EQ(1u, backend->ran.size()) << "the next page reads the kept listing";
    // Compares pointers, so the second listing must return the very same children and not equal
    // copies.
    EXPECT_EQ(first.children, again.children);
    EXPECT_FALSE(again.alphabetical);
    EXPECT_EQ(2, library->getChildCount());

    // Each change below makes the next listing ask the library again.
    const struct {
        const char* change;
        std::function<void()> apply;
    } cases[] = {
        {"the library changed", [] { UpnpBrowseSearch::dropListings(); }},
        {"another sort", [&] { library->setQuery(SearchQuery(L"mediaType=photo", L"title", true)); }},
        {"another child class", [&] { library->setChildClass(8); }},
        {"another user", [&] { backend->who = L"ben"; }},
    };
    // Starts at 1, from the first listing. Each case adds exactly one query, on its first listing,
    // and so takes it to 5 by the end of the loop.
    size_t ran = backend->ran.size();
    for (const auto& c : cases) {
        c.apply();
        library->getChildren();
        EXPECT_EQ(++ran, backend->ran.size()) << c.change;
        library->getChildren();
        EXPECT_EQ(ran, backend->ran.size()) << c.change << ", then the same again";
    }
    // The last query was caused by the change of user, yet it still carries the sort order set two
    // cases earlier.
    EXPECT_EQ(L"title", backend->ran.back().sortBy);

    // The web catalogue announces no changes: its containers always ask.
    auto web = boost::shared_ptr<UpnpBrowseSearch>(new UpnpBrowseRemoteSearch("c/1", "Web", 0));
    // Shares the back-end with the library container, so the two listings below must bring the
    // total from 5 to 7.
    web->setSearchBackend(backend);
    web->getChildren();
    web->getChildren();
    EXPECT_EQ(ran + 2, backend->ran.size());
}

// Checks that the childCount written for a group equals the number of children it lists later, and
// what finding that number costs in queries.
TEST(SearchBackends, AGroupAnnouncesTheChildrenItsListingGives)
{
    /// The library's answer for the value a query narrows to.
    class LevelSearch : public FixedSearch {
    public:
        // Keys include the quotes around the value, so they match a condition such as artist="A"
        // and not a stray letter elsewhere in the query.
        std::map<std::wstring, SearchResult> byValue;
        void executeSearch(const SearchQuery& query, SearchResult& result) override
        {
            ran.push_back(query);
            // Cleared first, so a query that matches no key gets an empty answer and not the
            // caller's old content. If several keys match, the last in key order wins.
            result = SearchResult();
            for (const auto& level : byValue)
                if (query.q.find(level.first) != std::wstring::npos) result = level.second;
        }
    };
    const auto song = item({{L"kivMediumId", L"s"}, {L"mediaType", L"audio.file"}});
    const auto document = item({{L"kivMediumId", L"d"}, {L"mediaType", L"document"}});
    auto backend = boost::shared_ptr<LevelSearch>(new LevelSearch);
    backend->self = backend;
    // For "A" the two albums and one folder for the loose song make 3, although the library counts
    // 5 items in the group. For "/d" the sub-folder and the song make 2, as the document is of no
    // listed kind.
    backend->byValue[L"\"A\""] = {2, 1, {{L"album", L"X", 3, L"X"}, {L"album", L"Y", 1, L"Y"}}, {song}};
    backend->byValue[L"\"B\""] = {0, 1, {{L"album", L"Z", 2, L"Z"}}, {}};
    backend->byValue[L"\"/d\""] = {2, 1, {{L"virtualPath", L"/d/e", 4, L"e"}}, {song, document}};
    backend->byValue[L"\"/n\""] = {0, 0, {}, {}};
    backend->byValue[L"\"X\""] = {0, 3, {}, {song, song, song}};

    const struct {
        const wchar_t* groupBy;
        SearchGroup group;
        int announced; // as the parent's listing writes it
    } cases[] = {
        // An artist: its albums and the folder of its songs without one.
        {L"artist,album", {L"artist", L"A", 5, L"A"}, 3},
        {L"artist,album", {L"artist", L"B", 2, L"B"}, 1},
        // A folder: its sub-folders and its own files of a known kind.
        {L"virtualPath,...", {L"virtualPath", L"/d", 6, L"d"}, 2},
        {L"virtualPath,...", {L"virtualPath", L"/n", 0, L"n"}, 0},
        // A last level lists the items the library counts: no query for it.
        {L"album", {L"album", L"X", 3, L"X"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wideToUtf8(c.group.value));
        backend->answer = SearchResult{0, 1, {c.group}, {}};
        FixedSearch parent;
        parent.answer = backend->answer;
        // The parent answers its own listing, but the containers it makes search through the level
        // back-end. The parent's query is thus recorded in the parent and does not disturb the
        // counts taken from backend->ran.
        parent.self = backend;
        BrowseResult listed;
        parent.search(listed, "6", 2, SearchQuery(L"mediaType=audio", L"artist", true, c.groupBy));
        ASSERT_EQ(1u, listed.children.size());
        auto group = boost::dynamic_pointer_cast<UpnpBrowseSearch>(listed.children[0]);
        ASSERT_TRUE(group);
        const std::size_t asked = backend->ran.size();
        std::string didl;
        group->toDidlString(didl, "6", nullptr);
        // The quotes around the number make the match exact: 3 is not found in 13.
        EXPECT_NE(std::string::npos, didl.find(" childCount=\"" + std::to_string(c.announced) + "\"")) << didl;
        // A comma in groupBy means that the group is itself grouped again, so its children are
        // only known after one query. Without a comma the library's item count is used as it
        // stands.
        if (std::wstring(c.groupBy).find(L',') != std::wstring::npos) {
            ASSERT_EQ(asked + 1, backend->ran.size());
            EXPECT_EQ(L"kivMediumId,mediaType", backend->ran.back().fields) << "only what decides the count";
        } else {
            EXPECT_EQ(asked, backend->ran.size());
        }
        EXPECT_EQ(static_cast<std::size_t>(c.announced), group->getChildren().children.size()) << "as Browse lists";
        // Listing the children must not change the number that was announced before.
        EXPECT_EQ(c.announced, group->getChildCount());
    }
}

// A kept count is only as good as the library state it was taken from. dropListings marks the
// change, after which the next count asks again, once.
TEST(SearchBackends, ALibraryCountOfAnOlderLibraryIsCountedAgain)
{
    // "Recently played" was listed empty; then a song was played.
    auto backend = sharedFixedSearch();
    auto recent = boost::shared_ptr<UpnpBrowseSearch>(new UpnpBrowseVekSearch("0/Audio/playlists/recent", "Recent", 4));
    recent->setSearchBackend(backend);
    recent->setQuery(SearchQuery(L"mediaType=audio totalAccessCount>0", L"lastAccessTime:desc", false));
    EXPECT_EQ(0u, recent->getChildren().children.size());
    // The source now has a song, but nothing has announced a change, so the count below still
    // follows the empty listing.
    backend->answer.items = {item({{L"kivMediumId", L"m1"}, {L"mediaType", L"audio"}})};
    EXPECT_EQ(0, recent->getChildCount()) << "as fresh as its listing";
    const std::size_t asked = backend->ran.size();
    UpnpBrowseSearch::dropListings();
    EXPECT_EQ(1, recent->getChildCount()) << "the library changed since it was listed";
    ASSERT_EQ(asked + 1, backend->ran.size());
    // Counting asks only for the fields that decide whether an item is listed, not for those that
    // a full listing would show.
    EXPECT_EQ(L"kivMediumId,mediaType", backend->ran.back().fields);
    EXPECT_EQ(1, recent->getChildCount());
    EXPECT_EQ(asked + 1, backend->ran.size()) << "counted once for this library";
}
