// A playlist's content through the satellite on a built library: playlist
// and sorted order with repeated media, further queries, pages, groups,
// share access, bad ids and a field count that disagrees with the fields.

#include "SatelliteTestSupport.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CShareUser.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

/// One answer of PlaylistGetContent, read back.
struct Content {
    // Starts at a value that differs from the 0, 403 and 404 the tests expect, so a Content that
    // was never filled cannot pass for an answer.
    int code{-1};
    LONG length{0};
    std::wstring lastPlayPosition, title;
    VARTYPE pageType{VT_EMPTY};
    /// Per item: its (name, value) pairs, values as texts.
    std::vector<std::vector<std::pair<std::wstring, std::wstring>>> items;
    // Stays -1 when the request failed and the answer was not read, which keeps that case apart
    // from a real total of 0.
    int32_t total{-1};
    int32_t groupTotal{0};
    std::vector<std::wstring> groupValues;

    // Relies on the id being the first pair of an item, which holds although Ask names title
    // first. An item without pairs gives an empty text, so the positions still match those of the
    // page.
    std::vector<std::wstring> ids() const
    {
        std::vector<std::wstring> out;
        for (const auto& item : items) out.push_back(item.empty() ? L"" : item[0].second);
        return out;
    }
};

std::string narrow(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }

// A value that is not a string, or a null one, reads as an empty text, so comparisons on pairs are
// meant for string fields.
std::wstring text(const VARIANT& v) { return v.vt == VT_BSTR && v.bstrVal ? std::wstring(v.bstrVal) : L""; }

// Takes the answer apart by position: 0 last play position, 1 page, 2 total, 3 title, and with
// groups also 4 group total and 5 groups. After a nonzero code it returns before touching out,
// leaving the defaults in place.
Content readContent(int code, const VARIANT& out)
{
    Content c;
    c.code = code;
    if (code != 0) return c;
    c.length = VUtil::GetArrayLength(out);
    c.lastPlayPosition = VUtil::GetElementWString(out, 0);
    HeldVariant page;
    VUtil::GetElement_VARIANT(out, 1, page.v);
    c.pageType = page.v.vt;
    // A page without items comes as VT_EMPTY and not as an array of length 0, so its length has to
    // be taken in a way that yields 0 for it.
    for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(page.v); ++i) {
        HeldVariant item;
        VUtil::GetElement_VARIANT(page.v, i, item.v);
        std::vector<std::pair<std::wstring, std::wstring>> pairs;
        for (LONG j = 0; j < VUtil::GetArrayLength(item.v); ++j) {
            HeldVariant pair, name, value;
            VUtil::GetElement_VARIANT(item.v, j, pair.v);
            VUtil::GetElement_VARIANT(pair.v, 0, name.v);
            VUtil::GetElement_VARIANT(pair.v, 1, value.v);
            pairs.emplace_back(text(name.v), text(value.v));
        }
        c.items.push_back(pairs);
    }
    c.total = VUtil::GetElement_long(out, 2);
    c.title = VUtil::GetElementWString(out, 3);
    // Elements 4 and 5 exist only in the longer answer that a groupBy brings; reading them from an
    // answer of length 4 would go past its end.
    if (c.length == 6) {
        c.groupTotal = VUtil::GetElement_long(out, 4);
        HeldVariant groups;
        VUtil::GetElement_VARIANT(out, 5, groups.v);
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(groups.v); ++i) {
            HeldVariant form;
            VUtil::GetElement_VARIANT(groups.v, i, form.v);
            c.groupValues.push_back(VUtil::GetElementWString(form.v, 1));
        }
    }
    return c;
}

/// list[start:start+count] (count 0: to the end), as a page should be.
std::vector<std::wstring> slice(const std::vector<std::wstring>& list, int start, int count)
{
    // This check must come before the iterator is moved: begin() + 7 on a list of five would be
    // undefined. A negative start is not handled, so callers pass 0 or more.
    if (start >= static_cast<int>(list.size())) return {};
    const auto from = list.begin() + start;
    // Compares the count with what is left instead of adding first, so the iterator never passes
    // the end. With five entries, start 3 and count 6, two are left and the slice is those two.
    const auto to = count == 0 || count >= static_cast<int>(list.end() - from) ? list.end() : from + count;
    return std::vector<std::wstring>(from, to);
}

} // namespace

class PlaylistContentTest : public SatelliteTest {
protected:
    /// An available audio medium with a title and a genre; its id.
    std::wstring song(const std::wstring& title, const std::wstring& genre)
    {
        CMedium medium = created(L"audio.file");
        // These helpers return a value, so they use EXPECT: the fatal ASSERT macros work only in
        // functions returning void.
        EXPECT_EQ(medium.setPropertyValue(L"title", title), 0);
        EXPECT_EQ(medium.setPropertyValue(L"genre", genre), 0);
        EXPECT_EQ(medium.setPropertyValue(L"path", L"/media/" + title), 0);
        medium.linkWithUser(true);
        return medium.getKivId();
    }
    // Keeps the order and the repeats of media as given. An empty vector makes an array of length
    // 0, which creates a playlist with no entries.
    std::wstring playlist(const std::vector<std::wstring>& media, const std::wstring& title = L"Road")
    {
        HeldVariant list, none;
        VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(media.size()));
        for (std::size_t i = 0; i < media.size(); ++i) VUtil::PutElement_wstring(list.v, static_cast<LONG>(i), media[i]);
        std::wstring id;
        EXPECT_EQ(app->PlaylistCreate(login, id, title, list.v, none.v, L"", 1), 0);
        return id;
    }
    // The defaults ask for the whole list in playlist order, as its owner. A text in sortBy names
    // the field to sort by, while the number 1 asks for a random order.
    struct Ask {
        int start{0};
        int count{0};
        Param sortBy{Param::empty()};
        std::vector<std::wstring> keys;
        std::wstring query;
        std::wstring groupBy;
        std::vector<std::wstring> fields{L"title", L"kivMediumId", L"genre"};
    };
    Content get(const std::wstring& id, const Ask& ask)
    {
        HeldVariant names, keys, out;
        VUtil::CreateArray(names.v, VT_VARIANT, static_cast<LONG>(ask.fields.size()));
        for (std::size_t i = 0; i < ask.fields.size(); ++i)
            VUtil::PutElement_wstring(names.v, static_cast<LONG>(i), ask.fields[i]);
        // Without keys the variant stays VT_EMPTY and the request is the owner's own; with keys it
        // is judged by what was shared with them.
        if (!ask.keys.empty()) {
            VUtil::CreateArray(keys.v, VT_VARIANT, static_cast<LONG>(ask.keys.size()));
            for (std::size_t i = 0; i < ask.keys.size(); ++i)
                VUtil::PutElement_wstring(keys.v, static_cast<LONG>(i), ask.keys[i]);
        }
        // The service reads its parameters by position, so the unused sixth one is still sent, as
        // empty, to keep sortBy, keys, query and groupBy in their places.
        const int code = call(L"PlaylistGetContent", {login, id, names.v, ask.start, ask.count, Param::empty(),
                                                      ask.sortBy, keys.v, ask.query, ask.groupBy},
                              &out.v);
        return readContent(code, out.v);
    }
    /// A share user of the login with the media shared.
    void share(const std::wstring& key, const std::vector<std::wstring>& media)
    {
        // The user and the shared media are written in one transaction, committed before the test
        // sends its request. A playlist is shared like a medium, by passing its id in media.
        ASSERT_TRUE(holder->connection->BeginTransaction());
        CShareUser user(login, key, key + L"@example.org");
        ASSERT_EQ(user.addToDB(*holder), 0);
        for (const std::wstring& id : media) ASSERT_EQ(user.addMedium(*holder, id, L"2024-01-02 03:04:05"), 0);
        ASSERT_TRUE(holder->connection->CommitTransaction());
    }
    void SetUp() override
    {
        // Has to run first, because song and playlist use the app and login of the base fixture.
        SatelliteTest::SetUp();
        zeta = song(L"Zeta", L"jazz");
        alpha = song(L"Alpha", L"rock");
        mid = song(L"Mid", L"jazz");
        // Belongs to no playlist and has a genre of its own, so its id or "secret" turning up in
        // an answer shows that the answer reached beyond the playlist.
        outsider = song(L"Outsider", L"secret");
        // Zeta is listed twice with Alpha in between, so playlist order and title order differ and
        // a dropped repeat changes the total of 4.
        list = playlist({zeta, alpha, zeta, mid});
    }
    std::wstring zeta, alpha, mid, outsider, list;
};

TEST_F(PlaylistContentTest, PlaylistOrderRepeatsMediaSortedOrderKeepsThemTogether)
{
    Content plain = get(list, {});
    ASSERT_EQ(plain.code, 0);
    EXPECT_EQ(plain.length, 4);
    EXPECT_EQ(plain.lastPlayPosition, L"0");
    EXPECT_EQ(plain.title, L"Road");
    EXPECT_EQ(plain.total, 4);
    EXPECT_EQ(plain.ids(), (std::vector<std::wstring>{zeta, alpha, zeta, mid}));
    ASSERT_EQ(plain.items[1].size(), 3u);
    // The request names title before kivMediumId, yet the id comes first in the item; the other
    // fields follow in the order asked.
    EXPECT_EQ(plain.items[1][0].first, L"kivMediumId");
    EXPECT_EQ(plain.items[1][1], (std::pair<std::wstring, std::wstring>{L"title", L"Alpha"}));
    EXPECT_EQ(plain.items[1][2], (std::pair<std::wstring, std::wstring>{L"genre", L"rock"}));
    EXPECT_TRUE(log->mentions(L"PlaylistGetContent : duplicate in playlist " + zeta));

    Ask byTitle;
    byTitle.sortBy = Param(L"title");
    EXPECT_EQ(get(list, byTitle).ids(), (std::vector<std::wstring>{alpha, mid, zeta, zeta}));
    Ask random;
    random.sortBy = Param(1);
    std::vector<std::wstring> shuffled = get(list, random).ids();
    ASSERT_EQ(shuffled.size(), 4u);
    const auto first = std::find(shuffled.begin(), shuffled.end(), zeta);
    ASSERT_NE(first, shuffled.end());
    // The shuffle moves media, not single entries, so both Zeta entries stay side by side: find
    // gives the first, and the next one must be the other.
    EXPECT_EQ(*(first + 1), zeta);
    // Sorting both lists compares them regardless of order, repeats included: nothing may be lost
    // or added by the shuffle.
    std::sort(shuffled.begin(), shuffled.end());
    std::vector<std::wstring> all{zeta, alpha, zeta, mid};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(shuffled, all);
}

TEST_F(PlaylistContentTest, PagesAreSlicesOfTheFullList)
{
    const std::wstring five = playlist({alpha, zeta, mid, zeta, alpha});
    const std::vector<std::wstring> full{alpha, zeta, mid, zeta, alpha};
    struct Case {
        int start, count;
        std::vector<std::wstring> ids;
    };
    // Covers the edges: {4, 5} is cut to the one entry left, {7, 3} starts past the end, a start
    // of -3 counts as 0, and a count of 0 or -2 means up to the end.
    const Case cases[] = {{2, 2, {mid, zeta}}, {4, 5, {alpha}}, {7, 3, {}}, {0, 0, full}, {3, 0, {zeta, alpha}},
                          {-3, 1, {alpha}}, {0, -2, full}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
        Ask ask;
        ask.start = c.start;
        ask.count = c.count;
        const Content page = get(five, ask);
        ASSERT_EQ(page.code, 0);
        // The total is that of the full list and not of the page, so it stays 5 even for the page
        // that starts past the end.
        EXPECT_EQ(page.total, 5);
        EXPECT_EQ(page.ids(), c.ids);
        EXPECT_EQ(page.pageType == VT_EMPTY, c.ids.empty());
    }
    // Random windows, each the slice of the expected list.
    std::mt19937 random(46);
    for (int i = 0; i < 200; ++i) {
        Ask ask;
        // Starts run from 0 to 7 over five entries, so some windows begin past the end. The fixed
        // seed gives the same windows in every run, so a failure can be repeated.
        ask.start = static_cast<int>(random() % 8);
        ask.count = static_cast<int>(random() % 7);
        ask.sortBy = random() % 2 ? Param(L"title") : Param::empty();
        // Title order is used here because its result is known in advance; a random order would
        // have no expected list to slice.
        const std::vector<std::wstring> expected =
            ask.sortBy.kind == Param::Empty ? full : std::vector<std::wstring>{alpha, alpha, mid, zeta, zeta};
        ASSERT_EQ(get(five, ask).ids(), slice(expected, ask.start, ask.count))
            << "start " << ask.start << " count " << ask.count;
    }
}

TEST_F(PlaylistContentTest, FurtherQueriesNarrowTheListAndReplaceOnlyForTheOwner)
{
    Ask jazz;
    jazz.query = L"genre=jazz";
    const Content narrowed = get(list, jazz);
    // Entries are counted, not distinct media: Zeta twice and Mid once make 3, and Alpha, being
    // rock, drops out.
    EXPECT_EQ(narrowed.total, 3);
    EXPECT_EQ(narrowed.ids(), (std::vector<std::wstring>{zeta, zeta, mid}));

    // The owner's "kivMediumId=" list replaces the playlist's; a medium the
    // playlist does not hold is still not listed.
    Ask replace;
    replace.query = L"kivMediumId=(\"" + alpha + L"\" , \"" + outsider + L"\")";
    const Content replaced = get(list, replace);
    EXPECT_EQ(replaced.ids(), (std::vector<std::wstring>{alpha}));
    EXPECT_EQ(replaced.total, 1);

    // A query that would leave its parentheses is refused whole.
    Ask escape;
    // Put between parentheses this would read (title=Zeta) OR (genre=secret), which is balanced
    // but whose second half is no longer tied to the playlist.
    escape.query = L"title=Zeta) OR (genre=secret";
    const Content refused = get(list, escape);
    // The refusal shows as an empty result with code 0, not as an error code.
    EXPECT_EQ(refused.code, 0);
    EXPECT_EQ(refused.total, 0);
    EXPECT_EQ(refused.pageType, VT_EMPTY);
}

TEST_F(PlaylistContentTest, ShareUsersSeeOnlyASharedPlaylistAndOnlyItsMedia)
{
    share(L"key-bob", {list});
    // Eve holds one of the playlist's media but not the playlist itself, and that does not open
    // the list to her.
    share(L"key-eve", {alpha});
    Ask denied;
    denied.keys = {L"key-eve", L"key-nobody"};
    EXPECT_EQ(get(list, denied).code, 403);
    EXPECT_TRUE(log->has(LOG_ERROR, L"CKivMediaApp::PlaylistGetContent : share access denied " + list));

    Ask bob;
    // One key with access is enough; the unknown key beside it does not spoil the request.
    bob.keys = {L"key-nobody", L"key-bob"};
    const Content seen = get(list, bob);
    ASSERT_EQ(seen.code, 0);
    EXPECT_EQ(seen.ids(), (std::vector<std::wstring>{zeta, alpha, zeta, mid}));

    // Neither a replacing id list nor the groups reach beyond the playlist.
    bob.query = L"kivMediumId=\"" + outsider + L"\"";
    const Content outside = get(list, bob);
    EXPECT_EQ(outside.total, 0);
    bob.query = L"";
    bob.groupBy = L"genre";
    // The grouping field is left out of the requested fields on purpose: the groups must come all
    // the same.
    bob.fields = {L"title"};
    const Content grouped = get(list, bob);
    ASSERT_EQ(grouped.length, 6);
    EXPECT_EQ(grouped.groupTotal, 2);
    // Jazz appears once although three entries carry it, and "secret" is absent because the
    // outsider is not in the playlist.
    EXPECT_EQ(grouped.groupValues, (std::vector<std::wstring>{L"jazz", L"rock"}));
}

TEST_F(PlaylistContentTest, GroupsLengthenTheAnswerAndEmptyOrBadIdsAnswerAsTheyShould)
{
    Ask grouped;
    grouped.groupBy = L"genre";
    const Content withGroups = get(list, grouped);
    ASSERT_EQ(withGroups.length, 6);
    EXPECT_EQ(withGroups.groupTotal, 2);
    EXPECT_EQ(withGroups.groupValues, (std::vector<std::wstring>{L"jazz", L"rock"}));

    const std::wstring empty = playlist({}, L"Nothing");
    const Content none = get(empty, {});
    // A playlist without entries is a success with an empty page and its title, unlike an id that
    // names no playlist.
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.length, 4);
    EXPECT_EQ(none.pageType, VT_EMPTY);
    EXPECT_EQ(none.total, 0);
    EXPECT_EQ(none.title, L"Nothing");

    // An unknown id, the id of a medium that is not a playlist, and an empty id get the same 404.
    for (const std::wstring& bad : {std::wstring(L"Knosuch1"), alpha, std::wstring()}) {
        SCOPED_TRACE(narrow(bad));
        EXPECT_EQ(get(bad, {}).code, 404);
    }
    EXPECT_TRUE(log->has(LOG_ERROR, L"CKivMediaApp::PlaylistGetContent : playlist doesn't exist !!!!"));
    HeldVariant names, out;
    texts(names.v, {L"title"});
    // Sent directly because get() puts in the fixture's login. The playlist exists, so the 404
    // here comes from the unknown login.
    EXPECT_EQ(call(L"PlaylistGetContent", {L"nobody", list, names.v, 0, 0}, &out.v), 404);
}

TEST_F(PlaylistContentTest, ItemsFollowTheSearchsFieldsWhateverTheFieldCount)
{
    for (int32_t fieldCount : {0, 1, 2, 7}) {
        SCOPED_TRACE(fieldCount);
        HeldVariant answer;
        // Declared inside the loop because the call writes the total back into count: it goes in
        // as 0, for the whole list, and comes out as 4.
        int32_t count = 0, start = 0;
        ASSERT_EQ(app->PlaylistGetContent(login, {}, list, L"", L"", L"", L"title,genre,artist,title", fieldCount,
                                          count, start, &answer.v),
                  0);
        EXPECT_EQ(count, 4);
        const Content c = readContent(0, answer.v);
        ASSERT_EQ(c.items.size(), 4u);
        for (const auto& item : c.items) {
            ASSERT_EQ(item.size(), 4u);
            // The field text names title twice, but artist is the last of the four pairs, so the
            // repeat adds none. The result is the same for each field count passed.
            EXPECT_EQ(item[3].first, L"artist");
        }
    }
}
