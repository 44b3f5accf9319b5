// Search requests on built libraries: sort rules and cache keys, sorted item
// pages with their totals, bad input, and a generated library checked
// against hand-written SQL.
#include "ModelTestSupport.h"
#include "SearchLibraryWriter.h"

#include "kiv/search/CKivSearchAPI.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CShareUser.h"
#include "kiv/store/SearchRequest.h"
#include "kiv/vek/VUtil.h"
#include "kiv/foundation/ResultCodes.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Rules = std::vector<std::pair<std::wstring, int32_t>>;

Rules rulesOf(const SearchRequest& request)
{
    Rules out;
    for (const SortRule& rule : request.getSortRules()) out.emplace_back(rule.name, rule.flags);
    return out;
}

TEST(SearchRequestKeys, SortRulesAndCacheKeys)
{
    // A null key leaves the cache key unchecked; the rules are compared in each case.
    struct Case {
        const wchar_t* login;
        const wchar_t* q;
        const wchar_t* fields;
        const wchar_t* groupBy;
        const wchar_t* sortBy;
        int32_t start;
        int32_t count;
        const wchar_t* key;
        Rules rules;
    };
    // The names are split at commas and blanks, and empty ones drop out: ":desc nosuch" leaves one
    // rule. An unknown direction counts as none, so title:sideways gives 17 as nosuch alone does,
    // and duration:asc gives 33 as year without a direction does. random by itself becomes a rule
    // on mediaType. Of the eleven names a to k ten are kept.
    const Case cases[] = {
        {L"anna", L"mediaType=audio", L"title", L"album", L"", 0, 20, L"anna//mediaType=audio/title/album//20/0", {}},
        {L"anna", L"", L"", L"", L"title:desc, year", 0, 0, L"anna/////title:desc, year/0/0",
         {{L"title", 18}, {L"year", 33}}},
        {L"anna", L"", L"", L"", L"random", 0, 0, nullptr, {{L"mediaType", 256}}},
        {L"anna", L"", L"", L"", L"artist:random", 0, 0, nullptr, {{L"artist", 256}}},
        {L"anna", L"", L"", L"", L"virtualPath,,duration:asc  title:sideways", 0, 0, nullptr,
         {{L"virtualPath", 65}, {L"duration", 33}, {L"title", 17}}},
        {L"anna", L"", L"", L"", L":desc nosuch", 0, 0, nullptr, {{L"nosuch", 17}}},
        {L"anna", L"", L"", L"", L"a b c d e f g h i j k", 0, 0, nullptr,
         {{L"a", 17}, {L"b", 17}, {L"c", 17}, {L"d", 17}, {L"e", 17}, {L"f", 17}, {L"g", 17}, {L"h", 17}, {L"i", 17},
          {L"j", 17}}},
        // count before start; a slash of q stays as it is.
        {L"bob", L"path=/a/b", L"title", L"", L"", 20, 0, L"bob//path=/a/b/title///0/20", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sortBy " << kiv::platform::wideToUtf8(c.sortBy));
        SearchRequest request(nullptr, c.login, c.q, c.fields, c.groupBy, c.sortBy, c.start, c.count, L"", L"");
        EXPECT_EQ(rulesOf(request), c.rules);
        if (c.key) {
            EXPECT_EQ(request.getCacheKey(), c.key);
        }
    }
    // The next to last argument comes second in the key, right after the login. Then follow q,
    // fields, groupBy and sortBy, and at the end count before start. An empty part still keeps its
    // slash, which is why four stand in a row here.
    SearchRequest withAux(nullptr, L"anna", L"q", L"", L"", L"", 0, 20, L"aux", L"");
    EXPECT_EQ(withAux.getCacheKey(), L"anna/aux/q////20/0");
}

/// One search's outputs.
struct Outcome {
    int32_t status{0};
    // The totals start at -1, which is no count, so a search that does not write them shows.
    int32_t itemTotal{-1};
    int32_t groupTotal{-1};
    std::vector<std::wstring> fieldNames;
    /// Per item: its field values as texts (an empty VARIANT as "").
    std::vector<std::vector<std::wstring>> items;
    // Kept apart from items, since an output left VT_EMPTY and an empty array both give no items.
    VARTYPE itemsType{VT_EMPTY};
};

/// ASCII case folded, as NOCASE compares.
std::wstring folded(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

// Whatever is not a BSTR turns into an empty text, so a missing value and an empty one look alike
// in Outcome.
std::wstring textOf(const VARIANT& v) { return v.vt == VT_BSTR ? std::wstring(v.bstrVal) : std::wstring(); }

// Builds small libraries through the store and runs requests on the held connection. search()
// makes a new CKivSearchAPI for each request and copies its outputs into an Outcome, so that a
// test can compare plain texts.
class SearchRequestTest : public BuiltLibraryTest {
protected:
    /// A new medium with the properties; its kivMediumId.
    std::wstring medium(const std::vector<std::pair<std::wstring, std::wstring>>& properties, bool available = true)
    {
        CMedium created(holder.get());
        EXPECT_EQ(created.addToDB(), 0);
        for (const auto& [name, value] : properties) EXPECT_EQ(created.setPropertyValue(name, value), 0);
        // The availability is set last, by this link. With false the medium stays in the store
        // with its properties, but searches neither list nor count it.
        created.linkWithUser(available);
        return created.getKivId();
    }
    Outcome search(const std::wstring& q, const std::wstring& fields, const std::wstring& sortBy, int32_t start,
                   int32_t count, const std::wstring& groupBy = L"", std::vector<int64_t> shareUserIds = {})
    {
        CKivSearchAPI api(login, L"", q, fields, groupBy, sortBy, start, count, holder.get(), app.get());
        HeldVariant groups, names, items;
        Outcome out;
        out.status = api.search(&groups.v, &names.v, &items.v, &out.itemTotal, &out.groupTotal, shareUserIds);
        // An output the search did not write is still VT_EMPTY here and counts as length 0, so the
        // loops below simply do nothing for it.
        const LONG n = VUtil::GetArrayLengthEmpty(names.v);
        for (LONG i = 0; i < n; ++i) out.fieldNames.push_back(VUtil::GetElementWString(names.v, i));
        out.itemsType = items.v.vt;
        const LONG m = VUtil::GetArrayLengthEmpty(items.v);
        for (LONG i = 0; i < m; ++i) {
            // Each item is an array of its own whose elements follow fieldNames: element 0 is the
            // kivMediumId, then come the requested fields in order.
            HeldVariant item;
            VUtil::GetElement_VARIANT(items.v, i, item.v);
            std::vector<std::wstring> values;
            const LONG k = VUtil::GetArrayLengthEmpty(item.v);
            for (LONG j = 0; j < k; ++j) {
                HeldVariant value;
                VUtil::GetElement_VARIANT(item.v, j, value.v);
                values.push_back(textOf(value.v));
            }
            out.items.push_back(values);
        }
        return out;
    }
    static std::vector<std::wstring> column(const Outcome& out, std::size_t index)
    {
        std::vector<std::wstring> values;
        for (const auto& item : out.items) values.push_back(index < item.size() ? item[index] : L"<none>");
        return values;
    }
    /// Statements prepared on the held connection right now.
    int liveStatements() const
    {
        int n = 0;
        // SQLite lists the connection's prepared statements itself: a null statement asks for the
        // first one, and each one asks for the next until null comes back.
        for (sqlite3_stmt* s = sqlite3_next_stmt(holder->connection->getHandle(), nullptr); s;
             s = sqlite3_next_stmt(holder->connection->getHandle(), s))
            ++n;
        return n;
    }
    /// Three audio media (one more unavailable), one video.
    void smallLibrary()
    {
        // The keys of the available audio media are their titles, which lets a test get from a
        // listed title to its id. The unavailable medium repeats the title c under a key of its
        // own, so it shows as a second c wherever it slips in.
        ids[L"b"] = medium({{L"mediaType", L"audio"}, {L"title", L"b"}, {L"album", L"X"}});
        ids[L"A"] = medium({{L"mediaType", L"audio"}, {L"title", L"A"}, {L"album", L"Y"}});
        ids[L"c"] = medium({{L"mediaType", L"audio"}, {L"title", L"c"}});
        ids[L"gone"] = medium({{L"mediaType", L"audio"}, {L"title", L"c"}}, false);
        ids[L"v"] = medium({{L"mediaType", L"video"}, {L"title", L"a video"}});
    }
    std::map<std::wstring, std::wstring> ids;
};

TEST_F(SearchRequestTest, PagesAreSortedWithTotalsOfTheAvailableMedia)
{
    smallLibrary();
    struct Case {
        const char* what;
        std::wstring sortBy;
        int32_t start;
        int32_t count;
        std::vector<std::wstring> titles;
    };
    // A count of 0 means no limit and a negative one nothing at all. A negative start counts as 0.
    // In the largest window start plus count is 4294967294, more than 32 bits with a sign can
    // hold, so a sum taken in int32_t would overflow.
    const Case cases[] = {
        {"first page", L"title", 0, 2, {L"A", L"b"}},
        {"descending", L"title:desc", 0, 2, {L"c", L"b"}},
        {"second page", L"title", 2, 2, {L"c"}},
        {"no limit", L"title", 0, 0, {L"A", L"b", L"c"}},
        {"no limit from 1", L"title", 1, 0, {L"b", L"c"}},
        {"past the end", L"title", 10, 5, {}},
        {"negative start", L"title", -2147483647 - 1, 2, {L"A", L"b"}},
        {"largest window", L"title", 2147483647, 2147483647, {}},
        {"nothing wanted", L"title", 0, -1, {}},
        {"unknown sort name", L"nosuch:sideways title", 0, 0, {L"A", L"b", L"c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // title is asked for twice and comes back once, at its first place; kivMediumId is put in
        // front unasked. That makes the titles column 1.
        const Outcome out = search(L"mediaType=audio", L"title, album, title", c.sortBy, c.start, c.count);
        // The total speaks of the whole answer and not of the window, so it stays 3 even where the
        // page is empty.
        EXPECT_EQ(out.itemTotal, 3);
        EXPECT_EQ(out.groupTotal, 0);
        EXPECT_EQ(column(out, 1), c.titles);
        if (c.titles.empty()) continue;
        EXPECT_EQ(out.fieldNames, (std::vector<std::wstring>{L"kivMediumId", L"title", L"album"}));
        EXPECT_EQ(column(out, 0)[0], ids[c.titles[0]]);
    }
    const Outcome first = search(L"mediaType=audio", L"title,album", L"title", 0, 2);
    EXPECT_EQ(column(first, 2), (std::vector<std::wstring>{L"Y", L"X"}));
    // An unknown field comes back empty.
    const Outcome unknown = search(L"mediaType=audio", L"nosuch title", L"title", 0, 1);
    ASSERT_EQ(unknown.items.size(), 1u);
    EXPECT_EQ(unknown.items[0], (std::vector<std::wstring>{ids[L"A"], L"", L"A"}));
}

TEST_F(SearchRequestTest, TotalsOfOrQueriesAgreeWithTheirItems)
{
    // An OR query over unavailable media: counted as the pages list them,
    // so that a client paging by the total never runs past the end.
    smallLibrary();
    // Three media have a matching title, the unavailable one among them, so a count that forgets
    // availability on the OR path would give 3.
    const Outcome out = search(L"title=b OR title=c", L"title", L"title", 0, 0);
    EXPECT_EQ(out.itemTotal, 2);
    EXPECT_EQ(column(out, 1), (std::vector<std::wstring>{L"b", L"c"}));
    const Outcome all = search(L"", L"title", L"title", 0, 0);
    EXPECT_EQ(all.itemTotal, 4);
    EXPECT_EQ(all.items.size(), 4u);
}

TEST_F(SearchRequestTest, EveryWindowHasTheWholeAnswersTotalAndIsItsSlice)
{
    // Ties of title (in two cases) across window edges, unavailable media,
    // a folder with a sub-folder, media shared with one user, and two media
    // without a title (first ascending, last descending): a window is read
    // alone (walking the title's order where the answer is big enough) and
    // counted apart, and must agree with the whole answer.
    const struct {
        const wchar_t* title;
        const wchar_t* folder;
        bool available;
        bool shared;
    } media[] = {
        {L"Same", L"3/Music", true, true},    {L"same", L"3/Music", true, false}, {L"Same", L"3/Music/Sub", true, true},
        {L"other", L"3/Music", true, true},   {L"same", L"3/Music", false, true}, {L"Song b", L"3/Music/Sub", true, false},
        {L"song a", L"3/Music", true, true},  {L"Same", L"3/Music", true, false}, {L"zed", L"3/Other", true, true},
    };
    std::vector<std::wstring> shared;
    for (const auto& m : media) {
        const std::wstring id = medium({{L"mediaType", L"audio"}, {L"title", m.title}, {L"virtualPath", m.folder}},
                                       m.available);
        // The unavailable medium is shared as well, so the user's total of 5 comes from six shared
        // media.
        if (m.shared) shared.push_back(id);
    }
    medium({{L"mediaType", L"video"}, {L"title", L"same"}});
    // Each with a path, so that its record holds its id: the two are told apart.
    medium({{L"mediaType", L"photo"}, {L"path", L"/p/1.jpg"}});
    medium({{L"mediaType", L"photo"}, {L"path", L"/p/2.jpg"}});
    ASSERT_TRUE(holder->connection->BeginTransaction());
    CShareUser anna(login, L"key-anna", L"anna@example.org");
    ASSERT_EQ(anna.addToDB(*holder), 0);
    for (const std::wstring& id : shared) ASSERT_EQ(anna.addMedium(*holder, id, L"2024-01-02 03:04:05"), 0);
    ASSERT_TRUE(holder->connection->CommitTransaction());
    const int64_t annaId = count(L"SELECT ShareUserID FROM ShareUsers WHERE ContactEmail='anna@example.org'");

    struct Case {
        const char* what;
        const wchar_t* q;
        const wchar_t* groupBy;
        std::vector<int64_t> users;
        int32_t total;
        const wchar_t* sortBy;
    };
    // By hand: nine audio media less the unavailable one make 8, and the video and two photos
    // bring every medium to 11. ~so matches Song b and song a. With virtualPath as the group the
    // items are the 5 available ones directly in 3/Music; those in its sub-folder are not among
    // them. No medium is given a trackNumber, so that order is all ties and agrees only if ties
    // break the same way in each window.
    const Case cases[] = {
        {"plain type", L"mediaType=audio", L"", {}, 8, L"title"},
        {"shared user", L"mediaType=audio", L"", {annaId}, 5, L"title"},
        {"search text", L"title=~so", L"", {}, 2, L"title"},
        {"every medium", L"", L"", {}, 11, L"title"},
        {"folder tree", L"mediaType=audio AND virtualPath=\"3/Music\"", L"virtualPath", {}, 5, L"title"},
        {"plain type, descending", L"mediaType=audio", L"", {}, 8, L"title:desc"},
        {"shared user, descending", L"mediaType=audio", L"", {annaId}, 5, L"title:desc"},
        {"every medium, descending", L"", L"", {}, 11, L"title:desc"},
        {"folder tree, descending", L"mediaType=audio AND virtualPath=\"3/Music\"", L"virtualPath", {}, 5,
         L"title:desc"},
        {"a numeric order", L"mediaType=audio", L"", {}, 8, L"trackNumber"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome whole = search(c.q, L"title", c.sortBy, 0, 0, c.groupBy, c.users);
        ASSERT_EQ(whole.itemTotal, c.total);
        const std::vector<std::wstring> all = column(whole, 0);
        ASSERT_EQ(all.size(), static_cast<std::size_t>(c.total));
        const int32_t groups = whole.groupTotal;
        // The last start lies just past the last item, so the windows cut off by the end and the
        // empty one are covered too.
        for (int32_t start = 0; start <= groups + c.total; ++start) {
            for (const int32_t count : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message() << "start " << start << " count " << count);
                const Outcome page = search(c.q, L"title", c.sortBy, start, count, c.groupBy, c.users);
                EXPECT_EQ(page.itemTotal, c.total);
                EXPECT_EQ(page.groupTotal, groups);
                // The groups come first: the items' window is what they leave.
                const int32_t groupsShown = std::max(0, std::min(groups - start, count));
                // Example with one group, five items and count 3. Start 0 shows the group and two
                // items: groupsShown is 1, from 0, to 2. Start 2 has passed the group: groupsShown
                // is 0, from 1, to 4.
                const int32_t from = std::max(0, start - groups);
                const int32_t to = std::min(c.total, from + count - groupsShown);
                const std::vector<std::wstring> slice(all.begin() + std::min(from, to), all.begin() + to);
                EXPECT_EQ(column(page, 0), slice);
            }
        }
    }
}

TEST_F(SearchRequestTest, AnOlderLibraryGetsItsOrderTablesFilledAndTheyFollowEveryWrite)
{
    // Two pairs that differ only in case, a and A, b and B, give ties in the title order, and the
    // medium added last has no title.
    std::vector<std::wstring> made;
    for (const wchar_t* title : {L"d", L"B", L"a", L"c", L"b", L"A"})
        made.push_back(medium({{L"mediaType", L"audio"}, {L"title", title}}));
    made.push_back(medium({{L"mediaType", L"audio"}}));
    // Every window of two against the whole answer, in both directions; the
    // window's start makes each request one the cache has not seen.
    int32_t round = 0;
    const auto windowsAgree = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const wchar_t* sortBy : {L"title", L"title:desc"}) {
            const std::vector<std::wstring> all = column(search(L"mediaType=audio", L"title", sortBy, 0, 0), 0);
            for (int32_t start = 0; start < static_cast<int32_t>(all.size()); ++start) {
                // The width grows by one each round, to 2, 3, 4 and 5 over the four calls. The
                // cache key holds count and start, so a start used again in a later round is still
                // a new request.
                const Outcome page = search(L"mediaType=audio", L"title", sortBy, start, 2 + round);
                const auto from = all.begin() + start;
                EXPECT_EQ(column(page, 0), std::vector<std::wstring>(from, std::min(all.end(), from + 2 + round)))
                    << kiv::platform::wideToUtf8(sortBy) << " from " << start;
            }
        }
        ++round;
    };
    windowsAgree("new library");

    // A file of before the order tables: their tables (and triggers) gone.
    ASSERT_TRUE(run(L"DROP TABLE MediumOrder_title; DROP TABLE MediumOrder_creationDate;"));
    windowsAgree("without order tables");
    // Building the scheme on an existing library brings the tables back and fills them from the
    // titles already stored; the count below would be 0 if it only created them.
    ASSERT_EQ(app->buildDBScheme(login), S_OK);
    EXPECT_EQ(count(L"SELECT count(*) FROM MediumOrder_title"), count(L"SELECT count(*) FROM Medium_title"));
    windowsAgree("opened again");

    // A new title, a title given, a medium removed.
    CMedium renamed(holder.get(), made[2]);
    ASSERT_EQ(renamed.setPropertyValue(L"title", L"zz"), 0);
    CMedium titled(holder.get(), made[6]);
    ASSERT_EQ(titled.setPropertyValue(L"title", L"0"), 0);
    // This delete goes straight to the table and past CMedium, so the order table can follow only
    // by its trigger.
    ASSERT_TRUE(run(L"DELETE FROM Medium_title WHERE mediumId=(SELECT MediumID FROM Mediums WHERE MediumIDStr='" +
                    made[0] + L"')"));
    // The join keeps an order row only if its text is the medium's present title. Equal counts
    // mean that no stale row is left; the next check, against Medium_title, finds missing ones.
    EXPECT_EQ(count(L"SELECT count(*) FROM MediumOrder_title o JOIN Medium_title s ON s.mediumId=o.MediumID JOIN "
                    L"PropValue v ON v.PropValueID=s.PropValueID AND v.Text=o.Text"),
              count(L"SELECT count(*) FROM MediumOrder_title"));
    EXPECT_EQ(count(L"SELECT count(*) FROM MediumOrder_title"), count(L"SELECT count(*) FROM Medium_title"));
    windowsAgree("after the writes");
}

TEST_F(SearchRequestTest, PagesAndValuesLeaveNoStatementBehindInTheConnectionCache)
{
    smallLibrary();
    // A query is kept prepared from its second run on; its other pages and
    // values run the same statements. A page is read by walking its order or
    // by sorting, as its window and answer decide: both are seen first.
    for (int i = 0; i < 2; ++i) {
        for (int32_t start = 0; start < 3; ++start) {
            search(L"mediaType=audio", L"title", L"title", start, 1);
            search(L"title=b OR title=c", L"title", L"title", start, 1);
        }
    }
    // The count after warming up is the yardstick. Its value does not matter, only that new pages
    // and new values add nothing to it.
    const int settled = liveStatements();
    // The same shape of query with other values: a search that wrote its values into the SQL text
    // would need a new statement for each pair.
    const wchar_t* const pairs[] = {L"title=b OR title=c", L"title=a OR title=c", L"title=x OR title=b"};
    for (int32_t start = 0; start < 3; ++start) {
        const Outcome out = search(L"mediaType=audio", L"title", L"title", start, 1);
        EXPECT_EQ(out.items.size(), 1u);
        search(pairs[start], L"title", L"title", start, 1);
    }
    EXPECT_EQ(liveStatements(), settled);
}

TEST_F(SearchRequestTest, BadQueriesAndEmptyFieldsLeaveTheOutputsAlone)
{
    smallLibrary();
    // The open parenthesis without a value makes parse refuse the query; names and items must then
    // stay empty, as they were handed in.
    CKivSearchAPI api(login, L"", L"title=(", L"title", L"", L"", 0, 0, holder.get(), app.get());
    HeldVariant groups, names, items;
    int32_t itemTotal = 7, groupTotal = 7;
    EXPECT_EQ(api.search(&groups.v, &names.v, &items.v, &itemTotal, &groupTotal, {}),
              E_FAIL);
    EXPECT_EQ(names.v.vt, VT_EMPTY);
    EXPECT_EQ(items.v.vt, VT_EMPTY);

    const Outcome noFields = search(L"mediaType=audio", L"", L"title", 0, 0);
    EXPECT_EQ(noFields.itemsType, VT_EMPTY);
    EXPECT_TRUE(noFields.fieldNames.empty());
    // Grouped: the two albums, then the items: the media without an album.
    const Outcome grouped = search(L"mediaType=audio", L"title", L"title", 0, 0, L"album");
    // b has album X and A has album Y, which makes two groups; c has none and is left as the
    // single item.
    EXPECT_EQ(grouped.groupTotal, 2);
    EXPECT_EQ(grouped.itemTotal, 1);
    EXPECT_EQ(column(grouped, 1), (std::vector<std::wstring>{L"c"}));
}

TEST_F(SearchRequestTest, ValuesWithoutWordsMatchTheirLiteralText)
{
    // '%', '_', a quote and a backslash are no index words and no wildcards:
    // such a value finds the values that hold it, never every value.
    for (const wchar_t* title : {L"100%", L"a_b", L"it's", L"C:\\x", L"plain"})
        ids[title] = medium({{L"mediaType", L"audio"}, {L"title", title}});
    struct Case {
        const wchar_t* query;
        std::vector<std::wstring> titles;
    };
    // The backslash is escaped twice, for C++ and for the search language, so the value that parse
    // yields is a single one. %% finds nothing because no title has two in a row, and %25 is not
    // decoded to %. != gives the rest, with C:\x after a_b as the order ignores case.
    const Case cases[] = {
        {L"title=%", {L"100%"}},
        {L"title=_", {L"a_b"}},
        {L"title='", {L"it's"}},
        {L"title=\"\\\\\"", {L"C:\\x"}},
        {L"title=%%", {}},
        {L"title!=%", {L"a_b", L"C:\\x", L"it's", L"plain"}},
        {L"title=%25", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.query));
        const Outcome out = search(c.query, L"title", L"title", 0, 0);
        // Two cases expect no titles, which a failed search would give as well; the status tells
        // them apart.
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(column(out, 1), c.titles);
    }
}

TEST_F(SearchRequestTest, AnUnparsableQuerySaysWhy)
{
    smallLibrary();
    for (const wchar_t* query : {L"a=1&b=2", L"title=("}) {
        CKivSearchAPI api(login, L"", query, L"title", L"", L"", 0, 0, holder.get(), app.get());
        HeldVariant groups, names, items;
        int32_t itemTotal = 0, groupTotal = 0;
        EXPECT_EQ(api.search(&groups.v, &names.v, &items.v, &itemTotal, &groupTotal, {}),
                  E_FAIL);
        // The reason stays on the api object after search() has failed, so it must be read from
        // that same object.
        EXPECT_EQ(api.parseError(), L"syntax error") << kiv::platform::wideToUtf8(query);
    }
    CKivSearchAPI api(login, L"", L"title=b", L"title", L"", L"", 0, 0, holder.get(), app.get());
    HeldVariant groups, names, items;
    int32_t itemTotal = 0, groupTotal = 0;
    EXPECT_EQ(api.search(&groups.v, &names.v, &items.v, &itemTotal, &groupTotal, {}), 0);
    EXPECT_TRUE(api.parseError().empty());
}

TEST_F(SearchRequestTest, GeneratedLibraryMatchesHandWrittenSql)
{
    ASSERT_TRUE(search_fixture::writeLibrary(*holder, 500, 20));
    ASSERT_EQ(count(L"SELECT COUNT(*) FROM Mediums"), 10000);

    const Outcome out = search(L"mediaType=audio genre=jazz", L"title,artist", L"title", 0, 50);
    // Each condition is a subquery of its own, as one property row cannot be both a mediaType and
    // a genre; the two are joined by AND, as the blank in the query means. Availability is asked
    // for here because the search leaves unavailable media out.
    const std::string matching =
        "FROM Mediums m JOIN Medium_title t ON t.mediumId=m.MediumID JOIN PropValue v ON v.PropValueID=t.PropValueID "
        "WHERE m.Available!=0 AND m.MediumID IN (SELECT mpm.MediumID FROM MediumPropMap mpm JOIN Property p ON "
        "p.PropID=mpm.PropID JOIN PropName pn ON pn.PropNameID=p.PropNameID JOIN PropValue pv ON "
        "pv.PropValueID=p.PropValueID WHERE pn.Text='mediaType' AND pv.Text='audio') AND m.MediumID IN (SELECT "
        "mpm.MediumID FROM MediumPropMap mpm JOIN Property p ON p.PropID=mpm.PropID JOIN PropName pn ON "
        "pn.PropNameID=p.PropNameID JOIN PropValue pv ON pv.PropValueID=p.PropValueID WHERE pn.Text='genre' AND "
        "pv.Text='jazz') ";
    EXPECT_EQ(std::to_string(out.itemTotal), scalar(db, "SELECT COUNT(*) " + matching));
    ASSERT_EQ(out.items.size(), 50u);

    // The whole order by hand: equal titles may come in any order among themselves.
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, ("SELECT m.MediumIDStr, v.Text " + matching + "ORDER BY v.Text COLLATE NOCASE").c_str(),
                                 -1, &statement, nullptr),
              SQLITE_OK);
    std::vector<std::wstring> titles;
    std::map<std::wstring, std::set<std::wstring>> idsByTitle;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const std::wstring id = kiv::platform::fileNameToWide(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        const std::wstring title = kiv::platform::fileNameToWide(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        titles.push_back(folded(title));
        idsByTitle[folded(title)].insert(id);
    }
    // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while one is left.
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    ASSERT_GE(titles.size(), 50u);
    std::set<std::wstring> seen;
    for (std::size_t i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        // Titles are compared by place, ids by membership: the id must be one of those with that
        // title. seen then catches a medium listed twice, which both checks would let through
        // among equal titles.
        EXPECT_EQ(folded(out.items[i][1]), titles[i]);
        EXPECT_EQ(idsByTitle[titles[i]].count(out.items[i][0]), 1u);
        EXPECT_TRUE(seen.insert(out.items[i][0]).second);
        EXPECT_FALSE(out.items[i][2].empty());
    }
}

} // namespace
