// Grouped searches on built libraries: the group records' result form, the
// shared paging of groups, hierarchical values, the statement's text, and
// the groups of real libraries checked against SQL written by hand.
#include "ModelTestSupport.h"
#include "SearchLibraryWriter.h"

#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CKivSearchAPI.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CShareUser.h"
#include "kiv/sqlite/DBResultTable.h"
#include "kiv/vek/VUtil.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

/// One delivered group, read back from its result form.
struct Group {
    std::wstring name, value, display;
    int32_t count{0};
    bool hasChildren{false};
    std::vector<Group> children;
};

// Declared ahead because groupOf and groupsOf call each other: a group's children are themselves a
// list of groups, so one pair of readers handles a tree of any depth.
std::vector<Group> groupsOf(const VARIANT& list);

// Reads one five-element record by position: 0 name, 1 value, 2 count, 3 children, 4 display text.
// The children sit before the display text, so the fields are not read in array order.
Group groupOf(const VARIANT& form)
{
    EXPECT_EQ(VUtil::GetArrayLength(form), 5);
    Group g;
    g.name = VUtil::GetElementWString(form, 0);
    g.value = VUtil::GetElementWString(form, 1);
    g.count = VUtil::GetElement_long(form, 2);
    g.display = VUtil::GetElementWString(form, 4);
    HeldVariant children;
    VUtil::GetElement_VARIANT(form, 3, children.v);
    // The type of element 3 carries meaning of its own: VT_EMPTY says the record has no child
    // list, while an array of 0 elements says it has one with nothing in it. hasChildren keeps the
    // two apart, since the children vector is empty in both cases.
    g.hasChildren = children.v.vt != VT_EMPTY;
    if (g.hasChildren) g.children = groupsOf(children.v);
    return g;
}

// Unpacks a variant array of records in their delivered order. A VT_EMPTY list reads as length 0
// and gives an empty vector, which the paging tests rely on for windows that return no array.
std::vector<Group> groupsOf(const VARIANT& list)
{
    std::vector<Group> out;
    const LONG n = VUtil::GetArrayLengthEmpty(list);
    for (LONG i = 0; i < n; ++i) {
        HeldVariant form;
        VUtil::GetElement_VARIANT(list, i, form.v);
        out.push_back(groupOf(form.v));
    }
    return out;
}

/// ASCII case folded, as NOCASE compares.
std::wstring folded(std::wstring text)
{
    // Characters outside A to Z pass through unchanged. A locale-aware lower-casing would also
    // fold accented letters, which SQLite's NOCASE keeps distinct, and the map keys built from
    // this would then merge groups that the database separates.
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

std::vector<std::wstring> valuesOf(const std::vector<Group>& groups)
{
    std::vector<std::wstring> out;
    for (const Group& g : groups) out.push_back(g.value);
    return out;
}

/// Keeps the error lines of the module log.
class ErrorLines : public CBBLog {
public:
    // The level is set to LOG_DEBUG so that the level threshold does not hold lines back; vlog
    // then does its own filtering for LOG_ERROR.
    ErrorLines() : CBBLog(L"kept.log", false, 0) { setLogLevel(LOG_DEBUG); }
    void vlog(const wchar_t* format, va_list args, int level) override
    {
        wchar_t buffer[4096];
        std::vswprintf(buffer, 4096, format, args);
        // The text is formatted into a stack buffer first, so the lock covers nothing but the
        // access to the shared vector.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (level == LOG_ERROR) errors.push_back(buffer);
    }
    // Hands over the collected lines and leaves the vector empty, so a second call reports just
    // the errors logged since the first.
    std::vector<std::wstring> taken()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(errors);
    }

private:
    std::mutex m_mutex;
    std::vector<std::wstring> errors;
};

} // namespace

// Takes one record through the three states of its child list, none, empty and filled, and reads
// the variant form back after each.
TEST(SearchGroupRecordForm, FiveElementsWithChildrenOrNone)
{
    SearchGroupRecord parent(L"artist", L"A", L"A shown", 7);
    HeldVariant bare;
    parent.toVariant(&bare.v);
    // No child list has been assigned yet, so element 3 comes back as VT_EMPTY and hasChildren
    // stays false.
    const Group without = groupOf(bare.v);
    EXPECT_EQ(without.name, L"artist");
    EXPECT_EQ(without.value, L"A");
    EXPECT_EQ(without.display, L"A shown");
    EXPECT_EQ(without.count, 7);
    EXPECT_FALSE(without.hasChildren);

    parent.children = std::make_unique<SearchGroupList>();
    HeldVariant leaf;
    parent.toVariant(&leaf.v);
    // An empty child list is an array of 0 elements, not VT_EMPTY.
    EXPECT_TRUE(groupOf(leaf.v).hasChildren);
    EXPECT_TRUE(groupOf(leaf.v).children.empty());

    parent.children->push_back(std::make_unique<SearchGroupRecord>(L"album", L"X", L"X", 3));
    parent.children->push_back(std::make_unique<SearchGroupRecord>(L"album", L"Y", L"Y", 4));
    HeldVariant tree;
    parent.toVariant(&tree.v);
    const Group full = groupOf(tree.v);
    // Fatal on a wrong size, because children[1] is indexed below.
    ASSERT_EQ(full.children.size(), 2u);
    EXPECT_EQ(valuesOf(full.children), (std::vector<std::wstring>{L"X", L"Y"}));
    EXPECT_EQ(full.children[1].count, 4);
    // The state is kept per level: the parent delivers an array while its child Y, which was given
    // no list, delivers VT_EMPTY.
    EXPECT_FALSE(full.children[1].hasChildren);
}

// Runs pageGroups over the same twelve groups g0 to g11 with different windows. The total stays 12
// whatever the window is; the returned count and the array depend on start and count.
TEST(GroupPaging, GroupsAndTheirTotalShareTheWindow)
{
    struct Case {
        int32_t start, count, returned;
        bool array;
        std::wstring first;
    };
    // A count of 0 means no limit, so {0, 0} returns all 12, while a negative count returns
    // nothing. Start 10 with count 5 is cut to the 2 groups left, and start -4 with count 2 is
    // treated as start 0 and gives g0 and g1. The last case has a start and count whose sum does
    // not fit in an int32_t, so the window must not be computed by plain 32-bit addition.
    const Case cases[] = {
        {0, 0, 12, true, L"g0"},  {10, 5, 2, true, L"g10"}, {12, 0, 0, false, L""}, {11, 1, 1, true, L"g11"},
        {3, 4, 4, true, L"g3"},   {20, 3, 0, false, L""},   {0, -1, 0, false, L""}, {-4, 2, 2, true, L"g0"},
        {2147483647, 2147483647, 0, false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
        // Built anew for each case because pageGroups empties the list it is given, even when the
        // window returns nothing.
        SearchGroupList list;
        for (int i = 0; i < 12; ++i) {
            const std::wstring name = L"g" + std::to_wstring(i);
            list.push_back(std::make_unique<SearchGroupRecord>(L"artist", name, name, i));
        }
        HeldVariant groups;
        // Seeded with -1, a value no case expects, so an output that pageGroups fails to write
        // shows up as a mismatch.
        int32_t returned = -1, total = -1;
        CKivSearchAPI::pageGroups(list, c.start, c.count, &groups.v, &returned, &total);
        EXPECT_EQ(total, 12);
        EXPECT_EQ(returned, c.returned);
        EXPECT_TRUE(list.empty());
        // A window without groups leaves the variant VT_EMPTY instead of delivering an array of 0
        // elements, unlike the empty child list of a record.
        EXPECT_EQ(groups.v.vt != VT_EMPTY, c.array);
        const std::vector<Group> got = groupsOf(groups.v);
        EXPECT_EQ(static_cast<int32_t>(got.size()), c.returned);
        if (!got.empty()) {
            EXPECT_EQ(got.front().value, c.first);
        }
    }
}

// Checks how the values of the upper levels and the current one become a single value. The
// property name picks the separator, and for dates the position of each part does so too.
TEST(HierarchicalValues, JoinedByTheirPropertysSeparator)
{
    struct Case {
        std::list<std::wstring> parents;
        const wchar_t* value;
        const wchar_t* property;
        const wchar_t* joined;
    };
    // Date parts are joined by '-', '-', a space, ':' and ':' in that order, so a shorter list
    // simply stops early, as in 2008-05. The property name is compared case-sensitively:
    // VIRTUALPATH is not recognised and, like artist, yields the last value alone without its
    // parents. The percent sign in the path case must come through as plain text.
    const Case cases[] = {
        {{L"2008", L"05"}, L"12", L"creationDate", L"2008-05-12"},
        {{L"2008", L"05", L"12", L"20"}, L"30", L"creationDate", L"2008-05-12 20:30"},
        {{L"2008", L"05", L"12", L"20", L"30", L"15"}, L"45", L"lastModified", L"2008-05-12 20:30:15"},
        {{L"2008"}, L"05", L"creationDate", L"2008-05"},
        {{L"3", L"Music"}, L"Rock", L"virtualPath", L"3/Music/Rock"},
        {{L"3", L"Music"}, L"Rock", L"VIRTUALPATH", L"Rock"},
        {{L"C:", L"100% Hits"}, L"a.mp3", L"path", L"C:\\100% Hits\\a.mp3"},
        {{L"audio"}, L"file", L"mediaType", L"audio.file"},
        {{}, L"Rock", L"virtualPath", L"Rock"},
        {{L"A"}, L"B", L"artist", L"B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.joined));
        EXPECT_EQ(joinHierarchicalValue(c.parents, c.value, c.property), c.joined);
    }
}

// Checks the generated text itself, without a database. The line breaks and double spaces in the
// expected fragments are part of the comparison, so a change of layout in the generator fails here
// too.
TEST(GroupStatement, OneShareJoinCountOrderAndTheConditionSlot)
{
    CKivSearchAPI api;
    const std::vector<SortRule> shares{{L"shareEmails", 3}, {L"sharePersonKeys", 3}, {L"shareDates", 3}};
    const std::wstring sql = api.getGroup2SQLQuery(shares, {}, {}, 0);
    // Counts the places where a fragment starts, moving on by one character after each hit. Three
    // share fields must still lead to one join of each table, since a repeated join would multiply
    // the rows being counted.
    const auto occurrences = [&](const std::wstring& part) {
        std::size_t n = 0;
        for (std::size_t at = sql.find(part); at != std::wstring::npos; at = sql.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(occurrences(L"JOIN ShareMap AS sm"), 1u);
    EXPECT_EQ(occurrences(L"JOIN ShareUsers AS su"), 1u);
    EXPECT_LT(sql.find(L"JOIN ShareMap"), sql.find(L"JOIN ShareUsers"));

    // Sorting by groupCount puts Count ahead of the value column, which then orders groups of
    // equal count. Sorting by title, in the next statement, leaves Count out of the order.
    const std::wstring counted = api.getGroup2SQLQuery({{L"artist", 0}}, {{L"groupCount", 2}}, {}, 0);
    EXPECT_NE(counted.find(L"ORDER BY \n Count DESC,  value0\nCOLLATE NOCASE"), std::wstring::npos);
    const std::wstring plain = api.getGroup2SQLQuery({{L"artist", 0}, {L"album", 0}}, {{L"title", 2}}, {}, 0);
    EXPECT_EQ(plain.find(L"Count DESC"), std::wstring::npos);
    // Each level gets its own numbered column, value0 for artist and value1 for album, and both
    // are grouped without regard to ASCII case.
    EXPECT_NE(plain.find(L"GROUP BY \n value0 COLLATE NOCASE\n,  value1 COLLATE NOCASE"), std::wstring::npos);
    EXPECT_NE(api.getGroup2SQLQuery({{L"artist", 0}}, {}, {}, 25).find(L"LIMIT 25\n"), std::wstring::npos);
    // A kivMediumId level and all after it are left out; alone it makes no statement.
    EXPECT_EQ(api.getGroup2SQLQuery({{L"kivMediumId", 1}}, {}, {}, 0), L"");
    EXPECT_EQ(api.getGroup2SQLQuery({{L"artist", 0}, {L"kivMediumId", 1}, {L"album", 0}}, {}, {}, 0),
              api.getGroup2SQLQuery({{L"artist", 0}}, {}, {}, 0));

    // The sub-select goes into the one slot outside the literals; the template is never formatted.
    const std::wstring slot = CKivSearchAPI::kGroupConditionSlot;
    // The slot marker appears three times: inside a literal, outside, and inside a literal again.
    // Just the middle one may be replaced, and the %n%s beside the first must survive as it
    // stands.
    const std::wstring text = L"x='" + slot + L"%n%s' AND y IN (" + slot + L") AND '" + slot + L"'";
    EXPECT_EQ(CKivSearchAPI::completeGroupQuery(text, L"SELECT 1"),
              L"x='" + slot + L"%n%s' AND y IN (SELECT 1) AND '" + slot + L"'");
    // The doubled quote in it''s does not end the literal, so the marker after it still counts as
    // quoted and the text comes back unchanged.
    EXPECT_EQ(CKivSearchAPI::completeGroupQuery(L"'it''s " + slot + L"'", L"S"), L"'it''s " + slot + L"'");
}

// Fixture for searches on a real database. It routes the module log into errors, so a test can
// show that a search logged no error as well as returning the right groups.
class GroupSearchTest : public BuiltLibraryTest {
protected:
    void SetUp() override
    {
        BuiltLibraryTest::SetUp();
        errors = std::make_shared<ErrorLines>();
        setModuleLogger(errors);
    }
    void TearDown() override
    {
        // Detaches the collector before the base class tears down, so nothing logged during that
        // step lands in it.
        setModuleLogger(nullptr);
        BuiltLibraryTest::TearDown();
    }
    // Creates a medium, gives it the listed properties and returns its ID. Passing false for
    // available keeps the medium out of the search results, as the medium of the artist "gone"
    // shows.
    std::wstring medium(const std::vector<std::pair<std::wstring, std::wstring>>& properties, bool available = true)
    {
        CMedium created(holder.get());
        EXPECT_EQ(created.addToDB(), 0);
        for (const auto& [name, value] : properties) EXPECT_EQ(created.setPropertyValue(name, value), 0);
        created.linkWithUser(available);
        return created.getKivId();
    }
    /// Shares the media with anna (key-anna, anna@example.org) in one transaction.
    void shareWithAnna(std::initializer_list<std::wstring> media)
    {
        // The ASSERT macros leave just this function when they fail, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(holder->connection->BeginTransaction());
        CShareUser anna(login, L"key-anna", L"anna@example.org");
        ASSERT_EQ(anna.addToDB(*holder), 0);
        for (const std::wstring& id : media) ASSERT_EQ(anna.addMedium(*holder, id, L"2024-01-02 03:04:05"), 0);
        ASSERT_TRUE(holder->connection->CommitTransaction());
    }
    // Totals start at -1 so that a total the search did not write can be told from a real 0.
    struct Outcome {
        std::vector<Group> groups;
        int32_t groupTotal{-1};
        int32_t itemTotal{-1};
        std::vector<std::wstring> itemIds;
    };
    // Runs one complete search and reads its variants back. The start and count window is shared
    // by groups and media; with both left at 0 the result is not limited.
    Outcome grouped(const std::wstring& q, const std::wstring& groupBy, const std::wstring& fields = L"",
                    int32_t start = 0, int32_t count = 0, const std::wstring& sortBy = L"")
    {
        CKivSearchAPI api(login, L"", q, fields, groupBy, sortBy, start, count, holder.get(), app.get());
        HeldVariant groups, names, items;
        Outcome out;
        api.search(&groups.v, &names.v, &items.v, &out.itemTotal, &out.groupTotal, {});
        out.groups = groupsOf(groups.v);
        const LONG m = VUtil::GetArrayLengthEmpty(items.v);
        for (LONG i = 0; i < m; ++i) {
            HeldVariant item;
            VUtil::GetElement_VARIANT(items.v, i, item.v);
            // Element 0 of an item is the medium's ID, also when another field such as title was
            // asked for. An item delivered as VT_EMPTY becomes an empty string, so itemIds keeps
            // the same length and positions as the delivered array.
            out.itemIds.push_back(item.v.vt == VT_EMPTY ? L"" : VUtil::GetElementWString(item.v, 0));
        }
        return out;
    }
    std::shared_ptr<ErrorLines> errors;
};

TEST_F(GroupSearchTest, TwoLevelsMakeOneTreeWithCountsAndSharedPaging)
{
    // Artists A (albums X twice, Y once, one without album), b (X), and a
    // medium without artist; case differences fold into one group.
    medium({{L"mediaType", L"audio"}, {L"artist", L"A"}, {L"album", L"X"}});
    medium({{L"mediaType", L"audio"}, {L"artist", L"a"}, {L"album", L"x"}});
    medium({{L"mediaType", L"audio"}, {L"artist", L"A"}, {L"album", L"Y"}});
    medium({{L"mediaType", L"audio"}, {L"artist", L"A"}});
    medium({{L"mediaType", L"audio"}, {L"artist", L"b"}, {L"album", L"X"}});
    medium({{L"mediaType", L"audio"}});
    medium({{L"mediaType", L"audio"}, {L"artist", L"gone"}, {L"album", L"X"}}, false);

    const Outcome out = grouped(L"mediaType=audio", L"artist,album");
    // The total counts top-level groups, here A and b. The albums below them do not add to it, nor
    // does the unavailable medium's artist.
    EXPECT_EQ(out.groupTotal, 2);
    ASSERT_EQ(out.groups.size(), 2u);
    const Group& a = out.groups[0];
    EXPECT_EQ(a.name, L"artist");
    // Compared in folded form because the group holds both A and a, and either spelling may
    // represent it.
    EXPECT_EQ(folded(a.value), L"a");
    // The four are A/X, a/x, A/Y and the medium without an album. The children add up to 3, so a
    // parent's count cannot be derived by summing its children.
    EXPECT_EQ(a.count, 4);
    ASSERT_EQ(a.children.size(), 2u);
    EXPECT_EQ(a.children[0].name, L"album");
    EXPECT_EQ(a.children[0].count, 2);
    EXPECT_EQ(a.children[1].value, L"Y");
    EXPECT_EQ(a.children[1].count, 1);
    // On the last level the child list exists but is empty, so it arrives as an array and not as
    // VT_EMPTY.
    EXPECT_TRUE(a.children[1].hasChildren);
    EXPECT_TRUE(a.children[1].children.empty());
    EXPECT_EQ(out.groups[1].value, L"b");
    EXPECT_EQ(out.groups[1].count, 1);

    // Groups come first in the window; the media follow them.
    const Outcome page = grouped(L"mediaType=audio", L"artist", L"title", 1, 2);
    // With two groups, start 1 skips A and delivers b. That uses one of the two places, and the
    // other goes to the one available medium without an artist.
    EXPECT_EQ(page.groupTotal, 2);
    ASSERT_EQ(page.groups.size(), 1u);
    EXPECT_EQ(page.groups[0].value, L"b");
    EXPECT_EQ(page.itemIds.size(), 1u);
    const Outcome past = grouped(L"mediaType=audio", L"artist", L"", 5, 0);
    EXPECT_EQ(past.groupTotal, 2);
    EXPECT_TRUE(past.groups.empty());

    // A holds four media and b one, so descending order puts A first. Without a direction, as in
    // the next search, groupCount sorts ascending and b leads.
    const Outcome byCount = grouped(L"mediaType=audio", L"artist", L"", 0, 0, L"groupCount:desc");
    ASSERT_EQ(byCount.groups.size(), 2u);
    EXPECT_EQ(folded(byCount.groups[0].value), L"a");
    const Outcome ascending = grouped(L"mediaType=audio", L"artist", L"", 0, 0, L"groupCount");
    ASSERT_EQ(ascending.groups.size(), 2u);
    EXPECT_EQ(ascending.groups[0].value, L"b");
    EXPECT_TRUE(errors->taken().empty());
}

TEST_F(GroupSearchTest, ThreeLevelsCountEveryMediumOfTheTopGroup)
{
    medium({{L"artist", L"A"}, {L"album", L"X"}, {L"genre", L"jazz"}});
    medium({{L"artist", L"A"}, {L"album", L"X"}, {L"genre", L"rock"}});
    medium({{L"artist", L"A"}, {L"album", L"X"}, {L"genre", L"rock"}});
    medium({{L"artist", L"A"}, {L"album", L"Y"}, {L"genre", L"pop"}});
    // The levels are separated by spaces here and by commas in other tests; both are accepted.
    const Outcome out = grouped(L"", L"artist album genre");
    ASSERT_EQ(out.groups.size(), 1u);
    // All four media belong to artist A: three on album X, split into one jazz and two rock, and
    // one on album Y. Each level counts media, not the groups below it.
    EXPECT_EQ(out.groups[0].count, 4);
    ASSERT_EQ(out.groups[0].children.size(), 2u);
    EXPECT_EQ(out.groups[0].children[0].count, 3);
    ASSERT_EQ(out.groups[0].children[0].children.size(), 2u);
    EXPECT_EQ(out.groups[0].children[0].children[1].value, L"rock");
    EXPECT_EQ(out.groups[0].children[0].children[1].count, 2);
}

TEST_F(GroupSearchTest, TwoQueriedValuesRunTwoStatementsTheLastFirst)
{
    medium({{L"artist", L"A"}, {L"album", L"X"}});
    medium({{L"artist", L"B"}, {L"album", L"Y"}});
    medium({{L"artist", L"C"}, {L"album", L"Z"}});
    // C matches neither value and appears nowhere. The two runs are appended without merging equal
    // groups, so two groups from each run make a total of 4.
    const Outcome out = grouped(L"artist=A OR artist=B", L"artist,album");
    // Each run lists the groups of the whole condition: B's run, then A's.
    EXPECT_EQ(out.groupTotal, 4);
    EXPECT_EQ(valuesOf(out.groups), (std::vector<std::wstring>{L"A", L"B", L"A", L"B"}));
}

TEST_F(GroupSearchTest, HostileNamesAndValuesStayLiteral)
{
    const std::vector<std::wstring> hostile{L"100% Hits", L"%n%n%s%d", L"O'Brien", L"back\\slash", L"''; DROP"};
    // Each value is stored under a plain property name and under one that itself holds a quote and
    // a percent sign, so both the grouped value and the name in the statement are exercised.
    for (const std::wstring& value : hostile) medium({{L"artist", value}, {L"we'ird%n", value}});
    for (const wchar_t* groupBy : {L"artist", L"we'ird%n"}) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(groupBy));
        const Outcome out = grouped(L"", groupBy);
        std::vector<std::wstring> values = valuesOf(out.groups);
        // Both lists are sorted because the order of the groups is not what this test is about.
        std::sort(values.begin(), values.end());
        std::vector<std::wstring> expected = hostile;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(values, expected);
        for (const Group& g : out.groups) EXPECT_EQ(g.count, 1);
    }
    EXPECT_TRUE(errors->taken().empty());
    // All five rows are still in the table, so the text of the values was not run as SQL.
    EXPECT_EQ(count(L"SELECT COUNT(*) FROM Mediums"), 5);
}

TEST_F(GroupSearchTest, MediumIdLevelsAndShareFieldsRunWithoutSqlErrors)
{
    const std::wstring a = medium({{L"artist", L"A"}});
    const std::wstring b = medium({{L"artist", L"B"}});
    // With kivMediumId as the sole level there is no group statement to run, and the result is an
    // empty list without an error.
    EXPECT_TRUE(grouped(L"", L"kivMediumId").groups.empty());
    const Outcome deeper = grouped(L"", L"artist,kivMediumId");
    ASSERT_EQ(deeper.groups.size(), 2u);
    // The level after artist is dropped, so artist becomes the last level and its groups have no
    // children.
    EXPECT_TRUE(deeper.groups[0].children.empty());

    ASSERT_NO_FATAL_FAILURE(shareWithAnna({a, b}));
    const Outcome shares = grouped(L"", L"shareEmails,sharePersonKeys");
    ASSERT_EQ(shares.groups.size(), 1u);
    EXPECT_EQ(shares.groups[0].value, L"anna@example.org");
    // Both media are shared with the same person, which gives one e-mail group counting 2, with
    // that person's key as its single child.
    EXPECT_EQ(shares.groups[0].count, 2);
    ASSERT_EQ(shares.groups[0].children.size(), 1u);
    EXPECT_EQ(shares.groups[0].children[0].value, L"key-anna");
    EXPECT_TRUE(errors->taken().empty());
}

TEST_F(GroupSearchTest, TheMediaAfterTheGroupsAreThoseWithoutAFirstLevelValue)
{
    // Two media of three hold a value of the first level: the page after
    // its groups holds the third alone, and its total counts it alone.
    const std::wstring held = medium({{L"title", L"held"}, {L"album", L"X"}});
    // The titles play no part in the grouping; held and also differ in album but are shared with
    // the same person.
    const std::wstring also = medium({{L"title", L"also"}, {L"album", L"Y"}});
    const std::wstring loose = medium({{L"title", L"loose"}});
    ASSERT_NO_FATAL_FAILURE(shareWithAnna({held, also}));
    struct Case {
        const wchar_t* groupBy;
        // The groups expected for each field: two albums, but one e-mail address across both
        // shared media. The medium left over is the same in either case.
        std::size_t groups;
    } const cases[] = {{L"album", 2}, {L"shareEmails", 1}};
    for (const Case& c : cases) {
        // A window of 10 is larger than the number of groups, so there is room for media after
        // them and an extra one would be seen.
        const Outcome out = grouped(L"", c.groupBy, L"title", 0, 10, L"title");
        EXPECT_EQ(out.groups.size(), c.groups) << c.groupBy;
        EXPECT_EQ(out.itemIds, std::vector<std::wstring>{loose}) << c.groupBy;
        EXPECT_EQ(out.itemTotal, 1) << c.groupBy;
    }
    EXPECT_TRUE(errors->taken().empty());
}

// Compares the grouped search with counts from independent SQL on the same library. Both sides are
// put into maps with folded keys, so neither the order nor the chosen spelling of a group matters.
TEST_F(GroupSearchTest, GeneratedLibraryCountsMatchHandWrittenSql)
{
    ASSERT_TRUE(search_fixture::writeLibrary(*holder, 300, 5));
    // A second level: the album, every 7th medium without one.
    ASSERT_TRUE(holder->connection->BeginTransaction());
    for (int t = 0; t < 300; ++t) {
        // Media with t = 0, 7, 14 and so on get no album, 43 of the 300. They must still count for
        // their artist but appear under no album.
        if (t % 7 == 0) continue;
        // Opens the existing medium by row ID, which runs from 1, while t runs from 0. For
        // example, t = 9 is row 10 and gets "Album 1".
        CMedium m(holder.get(), static_cast<int64_t>(t + 1));
        ASSERT_EQ(m.setPropertyValue(L"album", (t % 2 ? L"Album " : L"album ") + std::to_wstring(t % 4)), 0);
    }
    ASSERT_TRUE(holder->connection->CommitTransaction());

    // A subquery that looks up one property of the medium m. It stops inside an open string
    // literal, so each use must append the property name, a closing quote and a closing
    // parenthesis. A medium without the property gives NULL, which the outer WHERE filters out.
    const std::wstring valueOf = L"(SELECT pv.Text FROM MediumPropMap mpm JOIN Property p ON p.PropID=mpm.PropID "
                                 L"JOIN PropName pn ON pn.PropNameID=p.PropNameID JOIN PropValue pv ON "
                                 L"pv.PropValueID=p.PropValueID WHERE mpm.MediumID=m.MediumID AND pn.Text='";
    DBResultTable table;
    ASSERT_TRUE(holder->connection->Execute(
        L"SELECT artist, album, COUNT(*) FROM (SELECT " + valueOf + L"artist') AS artist, " + valueOf +
            L"album') AS album FROM Mediums m WHERE m.Available!=0 AND m.MediumIDStr IS NOT NULL) "
            L"WHERE artist IS NOT NULL AND album IS NOT NULL "
            L"GROUP BY artist COLLATE NOCASE, album COLLATE NOCASE;",
        table));
    std::map<std::wstring, int64_t> expected;
    for (std::size_t r = 0; r < table.getRowCount(); ++r) {
        // The table is read through a cursor: first() places it on row 0 and next() moves it on,
        // so the rows have to be visited in order.
        if (r == 0) table.first(); else table.next();
        expected[folded(table.getString(0)) + L"/" + folded(table.getString(1))] = table.getInt64(2);
    }
    // Makes sure the generated data gives a real spread of artist and album pairs, so that the
    // comparison below is not met by a nearly empty map.
    ASSERT_GT(expected.size(), 20u);
    // Artists need a query of their own: adding up the pairs above would miss the media that have
    // an artist but no album.
    DBResultTable artists;
    ASSERT_TRUE(holder->connection->Execute(
        L"SELECT artist, COUNT(*) FROM (SELECT " + valueOf + L"artist') AS artist FROM Mediums m WHERE "
            L"m.Available!=0 AND m.MediumIDStr IS NOT NULL) WHERE artist IS NOT NULL GROUP BY artist COLLATE NOCASE;",
        artists));
    std::map<std::wstring, int64_t> expectedArtists;
    for (std::size_t r = 0; r < artists.getRowCount(); ++r) {
        if (r == 0) artists.first(); else artists.next();
        expectedArtists[folded(artists.getString(0))] = artists.getInt64(1);
    }

    const Outcome out = grouped(L"", L"artist,album");
    std::map<std::wstring, int64_t> got, gotArtists;
    for (const Group& artist : out.groups) gotArtists[folded(artist.value)] = artist.count;
    EXPECT_EQ(gotArtists, expectedArtists);
    for (const Group& artist : out.groups)
        for (const Group& album : artist.children) got[folded(artist.value) + L"/" + folded(album.value)] = album.count;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(out.groupTotal, 17);
    EXPECT_TRUE(errors->taken().empty());
}

// Restricts searches to given media IDs and watches two things: the groups must cover just those
// media, and the number of prepared statements on the connection must not grow with each new
// restriction.
TEST_F(GroupSearchTest, RestrictedSearchesNarrowByAndAndLeaveNoStatementBehind)
{
    std::vector<std::wstring> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(medium({{L"artist", L"Artist " + std::to_wstring(i % 4)}, {L"title", L"t" + std::to_wstring(i)}}));
    // Counts the statements now prepared on the connection. Passing nullptr to sqlite3_next_stmt
    // gives the first one, and passing a statement gives the one after it.
    const auto live = [&] {
        int n = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(holder->connection->getHandle(), nullptr); s;
             s = sqlite3_next_stmt(holder->connection->getHandle(), s))
            ++n;
        return n;
    };
    // Searches within the first n media and returns the group counts. With n = 2 the restriction
    // covers t0 and t1, so a query for t1 or t4 leaves t1 alone: one group with a count of 1.
    const auto restricted = [&](std::size_t n, const std::wstring& q) {
        auto leaf = std::make_unique<CBinaryTree>(L"=", nullptr, nullptr);
        leaf->m_properties.push_back(L"kivMediumId");
        // The key lists the same IDs as the tree, each followed by a comma, so restrictions to
        // different media get different keys.
        std::wstring key;
        for (std::size_t i = 0; i < n; ++i) {
            leaf->m_values.push_back(ids[i]);
            key += ids[i] + L",";
        }
        CKivSearchAPI api(login, L"", q, L"title", L"artist", L"", 0, 0, holder.get(), app.get());
        // Must come before search, and hands the condition tree over to the API object.
        api.restrictTo(std::move(leaf), key);
        HeldVariant groups, names, items;
        int32_t itemTotal = 0, groupTotal = 0;
        api.search(&groups.v, &names.v, &items.v, &itemTotal, &groupTotal, {});
        std::vector<int32_t> counts;
        for (const Group& g : groupsOf(groups.v)) counts.push_back(g.count);
        return counts;
    };
    // Kept prepared from the second run on; a restriction of another
    // length is a text used once, and no statement of it stays.
    restricted(1, L"");
    restricted(1, L"");
    // The baseline is taken after two equal runs, when the statements that are kept have already
    // been prepared.
    const int settled = live();
    for (std::size_t n = 1; n <= ids.size(); ++n) {
        const std::vector<int32_t> counts = restricted(n, L"");
        ASSERT_EQ(counts.size(), std::min<std::size_t>(n, 4));
        // The artists repeat every four media, so the first one gets n/4 rounded up. For n = 5 it
        // holds media 0 and 4, and (5 + 3) / 4 is 2.
        EXPECT_EQ(counts[0], static_cast<int32_t>((n + 3) / 4));
    }
    EXPECT_EQ(live(), settled);
    // The query narrows the restriction and never widens it.
    EXPECT_EQ(restricted(2, L"title=t1 OR title=t4"), (std::vector<int32_t>{1}));
    EXPECT_TRUE(errors->taken().empty());
}
