// Virtual-folder browses answered from the containers: a folder tree written
// through the store's media and containers, browsed level by level and in
// one statement, checked against the tree itself and against the property
// road (the same library with its containers dropped).
#include "ModelTestSupport.h"
#include "SearchCacheSupport.h"

#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CKivSearchAPI.h"
#include "kiv/search/CSearchCache.h"
#include "kiv/search/RootFolderDisplay.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/store/CContainer.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/vek/VUtil.h"
#include "kiv/foundation/ResultCodes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

/// One group of a result, with its children when it has a child list.
struct Group {
    std::wstring name;
    std::wstring value;
    int32_t count{0};
    std::wstring display;
    bool hasChildren{false};
    std::vector<Group> children;
    bool operator==(const Group& o) const
    {
        return name == o.name && value == o.value && count == o.count && display == o.display &&
               hasChildren == o.hasChildren && children == o.children;
    }
};

// Reads the result layout: each group is an array of name, value, count, children and display, at
// the positions 0 to 4. The children have the same layout, so the function calls itself on them.
std::vector<Group> groupsOf(const VARIANT& array)
{
    std::vector<Group> out;
    const LONG n = VUtil::GetArrayLengthEmpty(array);
    for (LONG i = 0; i < n; ++i) {
        HeldVariant form;
        VUtil::GetElement_VARIANT(array, i, form.v);
        Group g;
        g.name = VUtil::GetElementWString(form.v, 0);
        g.value = VUtil::GetElementWString(form.v, 1);
        HeldVariant count, children;
        VUtil::GetElement_VARIANT(form.v, 2, count.v);
        g.count = count.v.lVal;
        VUtil::GetElement_VARIANT(form.v, 3, children.v);
        // An empty variant means that there is no child list at all, which differs from a list
        // without entries; the tests tell the two apart.
        g.hasChildren = children.v.vt != VT_EMPTY;
        if (g.hasChildren) g.children = groupsOf(children.v);
        g.display = VUtil::GetElementWString(form.v, 4);
        out.push_back(g);
    }
    return out;
}

struct Outcome {
    int32_t status{0};
    // The totals start at -1, so a search that leaves them unset cannot pass for one that found
    // nothing.
    int32_t itemTotal{-1};
    int32_t groupTotal{-1};
    std::vector<Group> groups;
    /// The first field (title) of every item, in order.
    std::vector<std::wstring> titles;
};

std::string narrow(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }

/// leavesAlike: a leaf's empty child list reads as no list (the property
/// road gives its leaves an empty list, the containers none).
std::string describe(const std::vector<Group>& groups, bool leavesAlike = false)
{
    std::string out;
    for (const Group& g : groups) {
        // Gives text such as 3/Music/Jazz(3,'Jazz')[3/Music/Jazz/Cool(1,'Cool') ] with a blank
        // after every group, so expected strings end in a blank too.
        out += narrow(g.value) + "(" + std::to_string(g.count) + ",'" + narrow(g.display) + "')";
        if (g.hasChildren && !(leavesAlike && g.children.empty()))
            out += "[" + describe(g.children, leavesAlike) + "]";
        out += " ";
    }
    return out;
}

/// The mount point findmnt reports for path.
std::string findmntTarget(const std::string& path)
{
    // The mount point is asked from a program outside the tested code, so the display names are
    // checked independently. Error output is dropped, and a failure to run gives an empty text.
    const std::string command = "findmnt -n -o TARGET --target '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::string();
    char line[4096] = {0};
    std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Fixture with nine media under two root folders. A folder value such as 3/Music/Jazz begins with
// the number of its RootPath row, then comes the base name of that root, then the folders below
// it.
class ContainerBrowseTest : public BuiltLibraryTest {
protected:
    void SetUp() override
    {
        BuiltLibraryTest::SetUp();
        // A fatal failure in the base class only leaves that function, so without this check the
        // code would go on with a library that was not set up.
        if (HasFatalFailure()) return;
        music = root.path() + "/Music";
        // Music is really made on disk because its mount point is looked up later; the Gone folder
        // is entered below but not created.
        ASSERT_EQ(::mkdir(music.c_str(), 0700), 0);
        ASSERT_TRUE(run(L"INSERT INTO RootPath(RootPathID, Text) VALUES (3, '" + kiv::platform::fileNameToWide(music) +
                        L"'), (4, '" + kiv::platform::fileNameToWide(root.path()) + L"/Gone');"
                        L"INSERT INTO RootPathTypes(RootPathID, MediaType) VALUES (3, 'audio'), (4, 'audio');"));
        // One transaction for all media: outside of one, SQLite commits every write on its own.
        ASSERT_TRUE(holder->connection->BeginTransaction());
        // In and below 3/Music lie eight media, seven of them available; r2 is the exception. The
        // names with %, _ and a quote would upset a LIKE pattern, a format string or an SQL
        // literal that took them as they are.
        medium(L"3/Music", L"a1", L"Ann");
        medium(L"3/Music/Jazz", L"j1", L"Joe");
        medium(L"3/Music/Jazz", L"j2", L"100% %s%n");
        medium(L"3/Music/Jazz/Cool", L"c1", L"Cid");
        medium(L"3/Music/Rock", L"r1", L"Rob");
        medium(L"3/Music/Rock", L"r2", L"Rob", false);
        medium(L"3/Music/AC%_'DC", L"x1", L"Xi");
        medium(L"3/Music/\u00C9t\u00E9", L"e1", L"Eve");
        medium(L"4/Gone", L"g1", L"Gus");
        ASSERT_TRUE(holder->connection->CommitTransaction());
    }

    /// A medium in folder vp with its virtual-folder containers, as the
    /// indexing writes them: a subtree member of every level, a direct
    /// member of its own.
    void medium(const std::wstring& vp, const std::wstring& title, const std::wstring& artist, bool available = true,
                const std::wstring& type = L"audio.file")
    {
        // An ASSERT that fails in here ends only this helper; the test or SetUp that called it
        // runs on.
        CMedium created(holder.get());
        ASSERT_EQ(created.addToDB(), 0);
        for (const auto& [name, value] : {std::pair<const wchar_t*, std::wstring>{L"mediaType", type},
                                          {L"virtualPath", vp},
                                          {L"title", title},
                                          {L"artist", artist}})
            ASSERT_EQ(created.setPropertyValue(name, value), 0);
        created.linkWithUser(available);
        int64_t id = created.getDBId();
        CMediumProperty property(vp, L"virtualPath", holder.get());
        ASSERT_EQ(property.addToDB(), 0);
        CContainer container(holder.get(), property, CPropValue(holder.get(), type));
        // The container is stored before it is given the medium as a direct member. The album test
        // leaves out the second call, and its groups still count their one medium, while no item
        // is listed.
        ASSERT_EQ(container.addToDB(&id), 0);
        ASSERT_EQ(container.addMedium(&id), 0);
    }

    Outcome search(const std::wstring& q, const std::wstring& groupBy, int32_t start = 0, int32_t count = 0,
                   const std::wstring& fields = L"title")
    {
        CKivSearchAPI api(login, L"", q, fields, groupBy, L"", start, count, holder.get(), app.get());
        HeldVariant groups, names, items;
        Outcome out;
        out.status = api.search(&groups.v, &names.v, &items.v, &out.itemTotal, &out.groupTotal, {});
        out.groups = groupsOf(groups.v);
        titlesOf(names.v, items.v, out.titles);
        return out;
    }

    /// The titles of the items, sorted.
    static void titlesOf(const VARIANT& names, const VARIANT& items, std::vector<std::wstring>& titles)
    {
        // The title's column is looked up by name; when no title column comes back, the first
        // field is read.
        LONG field = 0;
        for (LONG i = 0; i < VUtil::GetArrayLengthEmpty(names); ++i)
            if (VUtil::GetElementWString(names, i) == L"title") field = i;
        const LONG m = VUtil::GetArrayLengthEmpty(items);
        for (LONG i = 0; i < m; ++i) {
            HeldVariant item, value;
            VUtil::GetElement_VARIANT(items, i, item.v);
            VUtil::GetElement_VARIANT(item.v, field, value.v);
            // A value that is no text becomes an empty title, which keeps the number of titles
            // equal to the number of items.
            titles.push_back(value.v.vt == VT_BSTR ? std::wstring(value.v.bstrVal) : std::wstring());
        }
        // Sorting makes the tests compare which media came back, not their order.
        std::sort(titles.begin(), titles.end());
    }

    static std::wstring browse(const std::wstring& folder)
    {
        return L"mediaType=audio AND virtualPath=\"" + folder + L"\"";
    }

    std::string music;
};

TEST_F(ContainerBrowseTest, EveryFolderListsItsSubFoldersThenItsOwnMedia)
{
    struct Case {
        const wchar_t* folder;
        std::vector<std::wstring> groups; // value:count:display
        std::vector<std::wstring> titles;
    };
    // A group counts the media of its whole subtree: Jazz has 3, namely j1, j2 and c1 from Cool.
    // The items are the folder's direct media only, so browsing Jazz lists j1 and j2. The accented
    // name sorts after the ASCII ones.
    const Case cases[] = {
        {L"3/Music",
         {L"3/Music/AC%_'DC:1:AC%_'DC", L"3/Music/Jazz:3:Jazz", L"3/Music/Rock:1:Rock",
          L"3/Music/\u00C9t\u00E9:1:\u00C9t\u00E9"},
         {L"a1"}},
        {L"3/Music/Jazz", {L"3/Music/Jazz/Cool:1:Cool"}, {L"j1", L"j2"}},
        {L"3/Music/Jazz/Cool", {}, {L"c1"}},
        // The unavailable medium is neither counted nor listed.
        {L"3/Music/Rock", {}, {L"r1"}},
        {L"3/Music/AC%_'DC", {}, {L"x1"}},
        {L"3/Music/\u00C9t\u00E9", {}, {L"e1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.folder));
        const Outcome out = search(browse(c.folder), L"virtualPath");
        EXPECT_EQ(out.status, 0);
        std::vector<std::wstring> groups;
        for (const Group& g : out.groups) {
            EXPECT_EQ(g.name, L"virtualPath");
            EXPECT_FALSE(g.hasChildren);
            groups.push_back(g.value + L":" + std::to_wstring(g.count) + L":" + g.display);
        }
        EXPECT_EQ(groups, c.groups);
        EXPECT_EQ(out.groupTotal, static_cast<int32_t>(c.groups.size()));
        EXPECT_EQ(out.itemTotal, static_cast<int32_t>(c.titles.size()));
        EXPECT_EQ(out.titles, c.titles);
    }
}

TEST_F(ContainerBrowseTest, BothRoadsAgreeAndAFolderWithoutContainerTakesThePropertyRoad)
{
    // The first six folders exist and the last four do not. Read as LIKE patterns, 3/Music/AC%
    // would find AC%_'DC and 3/Music/J_zz would find Jazz.
    const wchar_t* folders[] = {L"3/Music", L"3/Music/Jazz", L"3/Music/Jazz/Cool", L"3/Music/Rock",
                                L"3/Music/AC%_'DC", L"3/Music/\u00C9t\u00E9",
                                // Look-alikes of real folders: exact matches only.
                                L"3/Music/AC%", L"3/Music/J_zz", L"3/Music/jazz'", L"3/Nowhere"};
    std::vector<Outcome> containers;
    // All answers from the containers are gathered before the deletion, after which the same
    // searches have only the property tables to go by.
    for (const wchar_t* folder : folders) containers.push_back(search(browse(folder), L"virtualPath"));
    ASSERT_TRUE(run(L"DELETE FROM ContainerMap; DELETE FROM Containers;"));
    for (std::size_t i = 0; i < std::size(folders); ++i) {
        SCOPED_TRACE(narrow(folders[i]));
        const Outcome properties = search(browse(folders[i]), L"virtualPath");
        EXPECT_EQ(properties.status, 0);
        EXPECT_EQ(containers[i].itemTotal, properties.itemTotal);
        EXPECT_EQ(containers[i].titles, properties.titles);
        // Where the property road lists groups, they are the same groups.
        if (properties.groupTotal > 0) {
            EXPECT_EQ(describe(containers[i].groups, true), describe(properties.groups, true));
        }
        // Index 6 is the first look-alike. A real folder added to the list has to go in front of
        // it, and this number has to grow with it.
        if (i >= 6) {
            EXPECT_TRUE(containers[i].titles.empty() && containers[i].groups.empty());
        }
    }
}

TEST_F(ContainerBrowseTest, ARepeatedBrowseIsAnsweredFromTheCacheAlike)
{
    auto idle = std::make_shared<FakeIdleSource>();
    idle->idleMs = 0;
    CSearchCache::Options options;
    options.filePath = folder + L"/QueryCache.bin";
    options.idleSource = idle;
    options.waitMs = 600000;
    app->setSearchCache(std::make_shared<CSearchCache>(app.get(), options));
    const Outcome first = search(browse(L"3/Music"), L"virtualPath");
    // Logging is captured after the first search, so the cache message can only stem from the
    // second.
    CapturedLog log(L"CachedBrowse.log");
    const Outcome second = search(browse(L"3/Music"), L"virtualPath");
    app->setSearchCache(nullptr);
    EXPECT_NE(log.text().find(" - Using cached result"), std::string::npos);
    EXPECT_EQ(describe(second.groups), describe(first.groups));
    EXPECT_EQ(second.titles, first.titles);
    EXPECT_EQ(second.itemTotal, first.itemTotal);
    EXPECT_EQ(second.groupTotal, first.groupTotal);
}

TEST_F(ContainerBrowseTest, RootFoldersShowTheirMountPointAndName)
{
    // A condition without value: the top-level containers, the root folders.
    const Outcome out = search(L"mediaType=audio AND virtualPath=\"\"", L"virtualPath");
    ASSERT_EQ(out.groups.size(), 2u) << describe(out.groups);
    const std::string target = findmntTarget(music);
    ASSERT_FALSE(target.empty());
    EXPECT_EQ(out.groups[0].value, L"3/Music");
    EXPECT_EQ(out.groups[0].display, L"[" + kiv::platform::fileNameToWide(target) + L"] Music");
    // Nine media in all, less g1 of the other root and the unavailable r2.
    EXPECT_EQ(out.groups[0].count, 7);
    // A root folder gone from disk: its base name and an empty prefix.
    EXPECT_EQ(out.groups[1].value, L"4/Gone");
    EXPECT_EQ(out.groups[1].display, L"[] Gone");

    CKivSearchAPI api(login, L"", L"", L"", L"", L"", 0, 0, holder.get(), app.get());
    // Only a value that is a root folder itself gets the mount point in front; a blank and a plus
    // sign before the number are passed over. The others show the part after the last slash, so
    // 3/Music/Jazz gives Jazz, and 9/Elsewhere, whose number has no RootPath row, gives Elsewhere.
    // A text without a slash stays whole.
    const std::pair<const wchar_t*, std::wstring> displays[] = {
        {L"3/Music", L"[" + kiv::platform::fileNameToWide(target) + L"] Music"},
        {L" +3/Music", L"[" + kiv::platform::fileNameToWide(target) + L"] Music"},
        {L"3/Music/Jazz", L"Jazz"},
        {L"9/Elsewhere", L"Elsewhere"},
        {L"no slash", L"no slash"},
        {L"x/AC", L"AC"},
    };
    for (const auto& [value, display] : displays) EXPECT_EQ(api.getRootFolderDisplayName(value), display) << narrow(value);
    EXPECT_EQ(mountPointOf("/"), "/");
    EXPECT_EQ(mountPointOf(root.path() + "/Gone"), "");
}

TEST_F(ContainerBrowseTest, DeeperLevelsNestUnderTheirFolders)
{
    // One statement for every level: each folder's children are the folders below it.
    Outcome out = search(browse(L"3/Music"), L"virtualPath, virtualPath");
    // Brackets show a child list: Rock has an empty one because a second level was asked for,
    // while Cool, on the last level, has none.
    EXPECT_EQ(describe(out.groups),
              "3/Music/AC%_'DC(1,'AC%_'DC')[] 3/Music/Jazz(3,'Jazz')[3/Music/Jazz/Cool(1,'Cool') ] "
              "3/Music/Rock(1,'Rock')[] 3/Music/\xC3\x89t\xC3\xA9(1,'\xC3\x89t\xC3\xA9')[] ");
    out = search(browse(L"3/Music"), L"virtualPath, virtualPath, virtualPath");
    ASSERT_EQ(out.groups.size(), 4u);
    ASSERT_EQ(out.groups[1].children.size(), 1u);
    EXPECT_TRUE(out.groups[1].children[0].hasChildren);
    EXPECT_TRUE(out.groups[1].children[0].children.empty());
    // More levels do not add items: the list still holds the direct media of the browsed folder.
    EXPECT_EQ(out.titles, std::vector<std::wstring>{L"a1"});

    // Level by level: the artists of the media that carry each folder's
    // value; a "%s%n" in a value stays as it is.
    out = search(browse(L"3/Music"), L"virtualPath, artist");
    ASSERT_EQ(out.groups.size(), 4u) << describe(out.groups);
    const Group& jazz = out.groups[1];
    EXPECT_EQ(jazz.value, L"3/Music/Jazz");
    // The count covers the subtree, but the artists come from media whose own folder is Jazz. So
    // c1 counts among the 3, and its artist Cid is missing from the two children.
    EXPECT_EQ(jazz.count, 3);
    ASSERT_EQ(jazz.children.size(), 2u) << describe(out.groups);
    EXPECT_EQ(jazz.children[0].value, L"100% %s%n");
    EXPECT_EQ(jazz.children[1].value, L"Joe");
    EXPECT_EQ(out.groups[2].children.size(), 1u) << "the unavailable medium has no artist group";
    EXPECT_EQ(out.titles, std::vector<std::wstring>{L"a1"});

    // Level by level, a folder level below a folder level drills into its
    // parent folder alone, not into the browsed folder again.
    out = search(browse(L"3/Music"), L"virtualPath, virtualPath, artist");
    ASSERT_EQ(out.groups.size(), 4u) << describe(out.groups);
    // Jazz leads to Cool and Cool to Cid, the artist of c1; an artist has an empty display text.
    // Rock has no folder below it, so its second level is empty and no artist level follows.
    EXPECT_EQ(describe({out.groups[1]}), "3/Music/Jazz(3,'Jazz')[3/Music/Jazz/Cool(1,'Cool')[Cid(1,'') ] ] ");
    EXPECT_EQ(describe({out.groups[2]}), "3/Music/Rock(1,'Rock')[] ");

    // No level below the first groups by media ids or playlists.
    for (const wchar_t* groupBy : {L"virtualPath, kivMediumId", L"virtualPath, playlist"}) {
        out = search(browse(L"3/Music"), groupBy);
        ASSERT_EQ(out.groups.size(), 4u) << narrow(groupBy);
        for (const Group& g : out.groups) EXPECT_TRUE(g.hasChildren && g.children.empty()) << narrow(groupBy);
    }
}

TEST_F(ContainerBrowseTest, AnUngroupedSearchOnAFolderListsTheMediaOfItsContainer)
{
    // The folder and the folders below it, as the property tables answer.
    const Outcome out = search(browse(L"3/Music/Jazz"), L"");
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.groups.empty());
    // The same condition covers the subtree when nothing is grouped, so c1 from Cool is listed as
    // well, unlike in a browse grouped by virtualPath.
    EXPECT_EQ(out.titles, (std::vector<std::wstring>{L"c1", L"j1", L"j2"}));
    EXPECT_EQ(out.itemTotal, 3);
    ASSERT_TRUE(run(L"DELETE FROM ContainerMap; DELETE FROM Containers;"));
    const Outcome properties = search(browse(L"3/Music/Jazz"), L"");
    EXPECT_EQ(properties.titles, out.titles);
    EXPECT_EQ(properties.itemTotal, out.itemTotal);
}

TEST_F(ContainerBrowseTest, GroupsAndMediaShareOneWindow)
{
    struct Case {
        // The window runs over the four groups first and then the one medium, as positions 0 to 4.
        // Start 2 with count 5 gives groups 2 and 3 and then a1; start 4 gives only a1. A count of
        // 0 sets no limit, and a start beyond the end gives nothing.
        int32_t start, count;
        std::vector<std::wstring> groups;
        std::vector<std::wstring> titles;
    };
    // Jazz: 1 group (Cool) and 2 media; the root: 4 groups, 1 medium.
    const Case cases[] = {
        {0, 0, {L"3/Music/AC%_'DC", L"3/Music/Jazz", L"3/Music/Rock", L"3/Music/\u00C9t\u00E9"}, {L"a1"}},
        {2, 5, {L"3/Music/Rock", L"3/Music/\u00C9t\u00E9"}, {L"a1"}},
        {0, 2, {L"3/Music/AC%_'DC", L"3/Music/Jazz"}, {}},
        {4, 1, {}, {L"a1"}},
        {9, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "," << c.count);
        const Outcome out = search(browse(L"3/Music"), L"virtualPath", c.start, c.count);
        std::vector<std::wstring> groups;
        for (const Group& g : out.groups) groups.push_back(g.value);
        EXPECT_EQ(groups, c.groups);
        // The totals describe the whole result, whatever part of it the window shows.
        EXPECT_EQ(out.groupTotal, 4);
        EXPECT_EQ(out.itemTotal, 1);
        EXPECT_EQ(out.titles, c.titles);
    }
}

TEST_F(ContainerBrowseTest, AFolderWithMoreMediaThanOneQueryTakesListsThemAll)
{
    ASSERT_TRUE(holder->connection->BeginTransaction());
    // Counting from 1000 gives every title four digits, so the sorted text order is the number
    // order, and the first and last are b1000 and b1249.
    for (int i = 0; i < 250; ++i) medium(L"3/Music/Big", L"b" + std::to_wstring(1000 + i), L"B");
    ASSERT_TRUE(holder->connection->CommitTransaction());
    const Outcome out = search(browse(L"3/Music/Big"), L"virtualPath");
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.itemTotal, 250);
    ASSERT_EQ(out.titles.size(), 250u);
    EXPECT_EQ(out.titles.front(), L"b1000");
    EXPECT_EQ(out.titles.back(), L"b1249");
}

/// The container statements of a tree over the library's real tables.
class ContainerQueryTest : public ContainerBrowseTest {
protected:
    // Tells whether the database accepts and runs the statement. Stepping through all rows
    // matters, since some errors show up only while it runs; anything thrown counts as a refusal.
    bool prepares(const std::wstring& sql)
    {
        try {
            DBStatement statement = holder->connection->GetStatement(sql);
            while (statement.Step()) {
            }
            statement.Reset();
            return true;
        } catch (const std::exception&) {
            return false;
        } catch (...) {
            return false;
        }
    }
};

TEST_F(ContainerQueryTest, EveryDepthAndFormGivesValidSql)
{
    CKivSearchAPI parser;
    std::unique_ptr<CBinaryTree> tree;
    ASSERT_EQ(parser.parse(tree, browse(L"3/Music")), 0);
    ASSERT_TRUE(tree);
    // Depth 0 means no grouping, and 10 is also the number of names at which a parsed field list
    // ends. With and without shares, with and without idsOnly, each depth gives four combinations,
    // and both builders are tried on each.
    for (int depth = 0; depth <= 10; ++depth) {
        // The field rules and the groupBy text below describe the same levels, so both must have
        // the same length; the flag value 5 is the one a parsed field list gives virtualPath.
        std::vector<SortRule> fields(static_cast<std::size_t>(depth), SortRule{L"virtualPath", 5});
        std::wstring groupBy;
        for (int i = 0; i < depth; ++i) groupBy += i ? L", virtualPath" : L"virtualPath";
        for (const std::vector<int64_t>& shares : {std::vector<int64_t>{}, std::vector<int64_t>{1, 2}}) {
            for (bool idsOnly : {false, true}) {
                SCOPED_TRACE(testing::Message() << "depth " << depth << " shares " << shares.size() << " ids "
                                                << idsOnly);
                std::wstring multi, single;
                EXPECT_EQ(tree->getMultiGroupQuery(multi, shares, groupBy, fields, {{L"groupCount", 2}},
                                                   L"virtualPath", 7, idsOnly),
                          0);
                EXPECT_TRUE(prepares(multi)) << narrow(multi);
                EXPECT_EQ(tree->getGroupQuery(single, shares, groupBy, fields, {{L"groupCount", 2}}, L"virtualPath",
                                              7, idsOnly),
                          0);
                EXPECT_TRUE(prepares(single)) << narrow(single);
            }
        }
    }
}

TEST_F(ContainerQueryTest, ContainerConditionsOfTheTree)
{
    struct Case {
        const wchar_t* q;
        const wchar_t* groupBy;
        // 0 when a condition on a property value was written, 1 when the text holds only a media
        // type condition.
        int32_t result;
        std::vector<const wchar_t*> contains;
    };
    // A value matches itself or what follows it after its separator, a dot for types and a slash
    // for folders: 'audio.%' takes in audio.file but not audiobook. Wildcards inside a value are
    // escaped, so 3/M%_x becomes 3/M\%\_x in the pattern but stays as it is in the plain
    // comparison.
    const Case cases[] = {
        // A media type alone writes a condition but no value condition; a
        // type holds its sub-types, not the types that begin with its name.
        {L"mediaType=audio", L"virtualPath", 1,
         {L"c.MediatypeID=pvMT.PropValueID", L"(pvMT.Text = 'audio' OR (pvMT.Text LIKE 'audio.%' ESCAPE '\\'))"}},
        {L"mediaType==audio", L"", 1, {L"pvMT.Text = 'audio'"}},
        {L"mediaType!=video", L"", 1, {L"NOT (pvMT.Text = 'video' OR (pvMT.Text LIKE 'video.%' ESCAPE '\\'))"}},
        // Named by the grouping: the value itself; otherwise at or below it.
        {L"virtualPath=\"3/Mu'sic\"", L"virtualPath", 0, {L"pv.Text='3/Mu''sic'"}},
        {L"virtualPath=\"3/M%_x\"", L"", 0, {L"(pv.Text = '3/M%_x' OR (pv.Text LIKE '3/M\\%\\_x/%' ESCAPE '\\'))"}},
        {L"virtualPath!=\"3/M\"", L"virtualPath", 0, {L"pv.Text<>'3/M'"}},
        {L"artist=\"AC/DC\" OR artist=Abba", L"artist", 0, {L"pv.Text='AC/DC'", L" OR pv.Text='Abba'"}},
        {L"mediaType=audio AND virtualPath=\"3/Music\"", L"virtualPath", 0,
         {L"(pvMT.Text = 'audio' OR", L" AND ", L"pv.Text='3/Music'"}},
    };
    CKivSearchAPI parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.q));
        std::unique_ptr<CBinaryTree> tree;
        ASSERT_EQ(parser.parse(tree, c.q), 0);
        std::wstring text;
        EXPECT_EQ(tree->getOptSubQuery(text, c.groupBy, true), c.result);
        for (const wchar_t* part : c.contains) EXPECT_NE(text.find(part), std::wstring::npos) << narrow(text);
        std::wstring ids;
        // Container ids are asked for only when a value condition exists; for a media type alone
        // the call returns 1 and writes no text.
        EXPECT_EQ(tree->getContainerIdQuery(ids, c.groupBy, L"virtualPath", {}), c.result == 0 ? 0 : 1);
        EXPECT_EQ(ids.empty(), c.result != 0);
        if (!ids.empty()) {
            EXPECT_TRUE(prepares(ids)) << narrow(ids);
        }
    }
    // A leaf with a property but no value cannot be turned into a condition: the call fails and
    // leaves the text empty.
    CBinaryTree empty(L"=", nullptr, nullptr);
    empty.m_properties.push_back(L"virtualPath");
    std::wstring text;
    EXPECT_EQ(empty.getOptSubQuery(text, L"", true), E_FAIL);
    EXPECT_TRUE(text.empty());
}

TEST_F(ContainerBrowseTest, AnAlbumGroupKeepsItsNameAndSlash)
{
    // Album containers: a one-statement browse groups by album, and a value
    // with a slash is shown whole, under the entry's own name.
    ASSERT_TRUE(holder->connection->BeginTransaction());
    for (const wchar_t* album : {L"AC/DC Live", L"Blue"}) {
        // Written out here because medium() makes virtualPath containers, and this test needs
        // album ones.
        CMedium created(holder.get());
        ASSERT_EQ(created.addToDB(), 0);
        ASSERT_EQ(created.setPropertyValue(L"mediaType", L"audio.file"), 0);
        ASSERT_EQ(created.setPropertyValue(L"title", std::wstring(L"t ") + album), 0);
        created.linkWithUser(true);
        int64_t id = created.getDBId();
        CMediumProperty property(album, L"album", holder.get());
        ASSERT_EQ(property.addToDB(), 0);
        CContainer container(holder.get(), property, CPropValue(holder.get(), std::wstring(L"audio.file")));
        ASSERT_EQ(container.addToDB(&id), 0);
    }
    ASSERT_TRUE(holder->connection->CommitTransaction());
    CKivSearchAPI api(login, L"", L"mediaType=audio AND album=\"\"", L"title", L"album", L"", 0, 0, holder.get(),
                      app.get());
    HeldVariant groups, names, items;
    int32_t itemTotal = -1, groupTotal = -1;
    // Calls the one-statement search directly, so the result cannot come from another way of
    // answering.
    EXPECT_EQ(api.searchGroupByOpt2(&groups.v, &names.v, &items.v, &itemTotal, &groupTotal, {}, L""), 0);
    // For a folder the display would be the part after the last slash, here DC Live; an album
    // keeps its full value.
    EXPECT_EQ(describe(groupsOf(groups.v)), "AC/DC Live(1,'AC/DC Live') Blue(1,'Blue') ");
    for (const Group& g : groupsOf(groups.v)) EXPECT_EQ(g.name, L"album");
    EXPECT_EQ(groupTotal, 2);
    EXPECT_EQ(itemTotal, 0);
}

} // namespace

TEST_F(ContainerBrowseTest, AFolderHoldsItsOwnLevelsNotFoldersThatBeginWithItsName)
{
    // "Jazzy" and "Jazz_" begin with "Jazz" (the second even as a LIKE
    // pattern would read it) but lie beside it, not below it.
    ASSERT_TRUE(holder->connection->BeginTransaction());
    medium(L"3/Music/Jazzy", L"y1", L"Yan");
    medium(L"3/Music/Jazzy/Cool", L"y2", L"Yul");
    medium(L"3/Music/Jazz_", L"u1", L"Uma");
    ASSERT_TRUE(holder->connection->CommitTransaction());
    struct Case {
        const wchar_t* folder;
        std::string groups;
        std::vector<std::wstring> titles;
    };
    // Read as a pattern, Jazz_ would also match Jazzy and so bring Jazzy/Cool under Jazz_. Both
    // Jazz and Jazzy have a Cool below them, and the full values in the expected text show which
    // one was listed.
    const Case cases[] = {
        {L"3/Music/Jazz", "3/Music/Jazz/Cool(1,'Cool') ", {L"j1", L"j2"}},
        {L"3/Music/Jazzy", "3/Music/Jazzy/Cool(1,'Cool') ", {L"y1"}},
        {L"3/Music/Jazz_", "", {L"u1"}},
    };
    // The containers come first, since the second round deletes them and then asks the property
    // tables the same questions.
    for (bool containers : {true, false}) {
        if (!containers) {
            ASSERT_TRUE(run(L"DELETE FROM ContainerMap; DELETE FROM Containers;"));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(narrow(c.folder) + (containers ? " from the containers" : " from the properties"));
            const Outcome out = search(browse(c.folder), L"virtualPath");
            EXPECT_EQ(out.status, 0);
            EXPECT_EQ(describe(out.groups, true), c.groups);
            EXPECT_EQ(out.titles, c.titles);
        }
    }
}
