/*
 * Enters media into the container tree that CContainer builds from property values, then reads the
 * tables back with SQL to check levels, parents and members. The fixture's enter stores the
 * property first, because a container is found by the keys of its property name, value and media
 * type. It then adds the containers and, last, the membership. The helpers tree and members turn
 * the tables into rows of text that the tests compare, and a few tests insert rows directly to set
 * up states that enter does not produce. The last test needs no database and checks the name test
 * and the generated join text.
 */
#include "PropertyTestSupport.h"

#include "kiv/store/CContainer.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/store/ContainerJoin.h"

#include "kiv/platform/OleAuto.h"

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

class ContainerTest : public PropertyTest {
protected:
    /// Puts medium into the containers of value under name, as the medium records do; the deepest key.
    int64_t enter(int64_t mediumId, const std::wstring& value, const std::wstring& name = L"virtualPath",
                  const std::wstring& mediaType = L"audio.file")
    {
        medium(mediumId);
        CMediumProperty property(value, name, holder.get());
        EXPECT_EQ(property.addToDB(), 0);
        CContainer container(holder.get(), property, CPropValue(holder.get(), mediaType));
        // The containers must exist before the medium can become their member. addToDB creates or
        // finds one container per level, and getID then gives the key of the deepest.
        EXPECT_EQ(container.addToDB(&mediumId), 0);
        EXPECT_EQ(container.addMedium(&mediumId), 0);
        return container.getID();
    }
    /// Containers as value|parent value (the top level's parent is "-").
    Rows tree()
    {
        // The parent is joined with LEFT JOIN because a top level has ParentID -1, which matches
        // no container; an inner join would lose these rows. Sorting by key lists the levels in
        // the order they were created, parents first.
        return rowsOf("SELECT pv.Text, coalesce(ppv.Text, '-') FROM Containers AS c JOIN PropValue AS pv ON "
                      "pv.PropValueID=c.PropValueID LEFT JOIN Containers AS p ON p.ContainerID=c.ParentID LEFT JOIN "
                      "PropValue AS ppv ON ppv.PropValueID=p.PropValueID ORDER BY c.ContainerID");
    }
    /// Members as value|medium|mark.
    Rows members()
    {
        // The mark is the Flatten column: 0 for the level the medium itself sits in, 1 for each
        // level whose subtree contains it.
        return rowsOf("SELECT pv.Text, cm.MediumID, cm.Flatten FROM ContainerMap AS cm JOIN Containers AS c ON "
                      "c.ContainerID=cm.ContainerID JOIN PropValue AS pv ON pv.PropValueID=c.PropValueID ORDER BY "
                      "c.ContainerID, cm.MediumID, cm.Flatten");
    }
};

TEST_F(ContainerTest, OneContainerPerLevelWithItsMembers)
{
    const int64_t rock = enter(1, L"/Music/Rock");
    EXPECT_EQ(tree(), (Rows{"/Music|-", "/Music/Rock|/Music"}));
    EXPECT_EQ(count(L"SELECT ParentID FROM Containers WHERE ContainerID=(SELECT min(ContainerID) FROM Containers)"), -1);
    // The deepest level has two rows for the medium, one with each mark, and the level above has
    // just the row marked 1.
    EXPECT_EQ(members(), (Rows{"/Music|1|1", "/Music/Rock|1|0", "/Music/Rock|1|1"}));

    // A second medium finds the top level again and only adds its own.
    const int64_t pop = enter(2, L"/Music/Pop");
    EXPECT_NE(pop, rock);
    EXPECT_EQ(tree(), (Rows{"/Music|-", "/Music/Rock|/Music", "/Music/Pop|/Music"}));
    // The lowest key is "/Music", created first. Its count is 2 because both media lie below it,
    // though neither sits in it directly.
    CContainer top(holder.get(), count(L"SELECT min(ContainerID) FROM Containers"));
    EXPECT_EQ(top.getCount(), 2);
    EXPECT_TRUE(CContainer::Find(L"virtualPath", holder.get()));
    // Find compares the property name with its case, unlike isVirtualPathName.
    EXPECT_FALSE(CContainer::Find(L"virtualpath", holder.get()));
    EXPECT_FALSE(CContainer::Find(L"artist", holder.get()));
}

TEST_F(ContainerTest, LevelsOfDegenerateAndDatedValues)
{
    // Without a leading '/', the first '/' does not cut, so the top level is "Music/Rock".
    enter(1, L"Music/Rock/AC");
    EXPECT_EQ(tree(), (Rows{"Music/Rock|-", "Music/Rock/AC|Music/Rock"}));
    // Empties the tree between the cases; the stored property values stay.
    ASSERT_TRUE(run(L"DELETE FROM Containers; DELETE FROM ContainerMap;"));

    // An empty virtual path is one level with the empty text (the container is built from the value itself).
    medium(2);
    CPropValue blank(holder.get(), std::wstring());
    ASSERT_EQ(blank.addWithNodes(L"virtualPath"), 0);
    CMediumProperty byValue(blank, L"virtualPath", holder.get());
    CContainer container(holder.get(), byValue, CPropValue(holder.get(), std::wstring(L"audio.file")));
    int64_t two = 2;
    EXPECT_EQ(container.addToDB(&two), 0);
    EXPECT_EQ(tree(), (Rows{"|-"}));
    ASSERT_TRUE(run(L"DELETE FROM Containers; DELETE FROM ContainerMap;"));

    enter(3, L"2009-06-30 12:34:56", L"creationDate", L"video.file");
    // Each level is a longer prefix of the value with its separators as written, so six pieces
    // give a chain of six containers.
    EXPECT_EQ(tree(), (Rows{"2009|-", "2009-06|2009", "2009-06-30|2009-06", "2009-06-30 12|2009-06-30",
                            "2009-06-30 12:34|2009-06-30 12", "2009-06-30 12:34:56|2009-06-30 12:34"}));
    ASSERT_TRUE(run(L"DELETE FROM Containers; DELETE FROM ContainerMap;"));

    // Other properties have one level: the value itself.
    enter(4, L"Eagles", L"artist");
    EXPECT_EQ(tree(), (Rows{"Eagles|-"}));
}

TEST_F(ContainerTest, ValuesInAnotherCaseShareTheirContainers)
{
    const int64_t first = enter(1, L"/Music/Rock");
    const int64_t second = enter(2, L"/music/rock");
    EXPECT_EQ(first, second);
    EXPECT_EQ(rows(L"Containers"), 2);
    // Each medium has three rows, one at the top and two at the deepest level, all on the same two
    // containers.
    EXPECT_EQ(members().size(), 6u);
}

TEST_F(ContainerTest, RemovingTheLastMemberWalksTheChainToTheTop)
{
    const int64_t ac = enter(1, L"/Music/Rock/AC");
    enter(2, L"/Music/Pop");
    int64_t one = 1;
    CContainer deepest(holder.get(), ac);
    EXPECT_EQ(deepest.removeMedium(&one), 0);
    // "AC" and "Rock" lost their last member and are gone. "/Music" stays because medium 2 is
    // still below it, but medium 1's row there is removed too.
    EXPECT_EQ(tree(), (Rows{"/Music|-", "/Music/Pop|/Music"}));
    EXPECT_EQ(members(), (Rows{"/Music|2|1", "/Music/Pop|2|0", "/Music/Pop|2|1"}));

    int64_t two = 2;
    // "/Music/Pop" was created last and so has the highest key. Removing its medium empties the
    // whole chain.
    CContainer pop(holder.get(), count(L"SELECT max(ContainerID) FROM Containers"));
    EXPECT_EQ(pop.removeMedium(&two), 0);
    EXPECT_EQ(rows(L"Containers"), 0);
    EXPECT_EQ(rows(L"ContainerMap"), 0);

    // Nothing to walk.
    CContainer unknown(holder.get(), int64_t{0});
    // Key 0 has no container: removing a medium then succeeds without doing anything, while
    // deleting the container itself reports E_FAIL.
    EXPECT_EQ(unknown.removeMedium(&two), 0);
    EXPECT_EQ(unknown.removeFromDB(), E_FAIL);
}

TEST_F(ContainerTest, CountIsOfSubtreeMembersOnly)
{
    // The one member has mark 0, and getCount counts just the rows marked 1.
    ASSERT_TRUE(run(L"INSERT INTO Containers VALUES (5, -1, 1, 1, 1); INSERT INTO ContainerMap VALUES (5, 9, 0);"));
    CContainer container(holder.get(), int64_t{5});
    EXPECT_EQ(container.getCount(), 0);
}

TEST_F(ContainerTest, AStoredLevelUnderAnotherParentKeepsItsKey)
{
    // "/Music" is stored with a parent of its own, with a member and a child level.
    medium(9);
    CMediumProperty music(L"/Music", L"virtualPath", holder.get());
    ASSERT_EQ(music.addToDB(), 0);
    CPropValue audio(holder.get(), std::wstring(L"audio.file"));
    ASSERT_EQ(audio.addWithNodes(L"mediaType"), 0);
    // The keys are listed in the column order of Containers, behind ContainerID and ParentID:
    // property name, property value, media type.
    const std::wstring keys = std::to_wstring(music.getPropNameID()) + L", " +
                              std::to_wstring(music.getPropValueID()) + L", " + std::to_wstring(audio.getID());
    // Parent 77 does not exist, so container 40 is neither a top level nor part of a chain.
    // Container 41 is its child, with placeholder keys.
    ASSERT_TRUE(run(L"INSERT INTO Containers VALUES (40, 77, " + keys + L"); INSERT INTO ContainerMap VALUES (40, 9, 1);"
                    L"INSERT INTO Containers VALUES (41, 40, 1, 1, 1);"));

    enter(1, L"/Music/Rock");
    // The row is found by its three keys and keeps its key: its member and its child still point at it.
    EXPECT_EQ(count(L"SELECT count(*) FROM Containers WHERE ContainerID=40"), 1);
    // Two rows: the earlier one of medium 9 and the new one of medium 1, both marked 1.
    EXPECT_EQ(count(L"SELECT count(*) FROM ContainerMap WHERE ContainerID=40"), 2);
    EXPECT_EQ(count(L"SELECT ParentID FROM Containers WHERE PropValueID=(SELECT PropValueID FROM PropValue WHERE "
                    L"Text='/Music/Rock')"),
              40);
    EXPECT_EQ(count(L"SELECT count(*) FROM Containers WHERE ContainerID=41 AND ParentID=40"), 1);
}

TEST_F(ContainerTest, DatabaseErrorsInRemovalKeepTheRows)
{
    const int64_t rock = enter(1, L"/Music/Rock");
    // The trigger aborts each deletion from ContainerMap. removeMedium still returns 0, so the
    // outcome is read from the row counts: two containers and three member rows.
    ASSERT_TRUE(run(L"CREATE TRIGGER keepMembers BEFORE DELETE ON ContainerMap BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    int64_t one = 1;
    CContainer container(holder.get(), rock);
    EXPECT_EQ(container.removeMedium(&one), 0);
    EXPECT_EQ(rows(L"Containers"), 2);
    EXPECT_EQ(rows(L"ContainerMap"), 3);

    // The count cannot be read: no deletion on a guess.
    ASSERT_TRUE(run(L"DROP TRIGGER keepMembers;"));
    // With the table under another name, statements on ContainerMap fail. A count that could not
    // be read must not be taken for zero, or the containers would be deleted although they have
    // members.
    ASSERT_TRUE(run(L"ALTER TABLE ContainerMap RENAME TO ContainerMapAside;"));
    CContainer blind(holder.get(), rock);
    EXPECT_EQ(blind.removeMedium(&one), 0);
    ASSERT_TRUE(run(L"ALTER TABLE ContainerMapAside RENAME TO ContainerMap;"));
    EXPECT_EQ(rows(L"Containers"), 2);
}

TEST_F(ContainerTest, AddingWithoutKeysFails)
{
    CMediumProperty property(L"/x", L"virtualPath", holder.get());
    // The property was never stored and the media type value has no database holder, so the
    // container lacks its keys and no row may be written.
    CContainer container(holder.get(), property, CPropValue(nullptr, std::wstring(L"audio.file")));
    int64_t one = 1;
    EXPECT_EQ(container.addToDB(&one), E_FAIL);
    EXPECT_EQ(rows(L"Containers"), 0);
}

TEST(ContainerTextTest, VirtualPathNamesAndJoinClauses)
{
    // The whole name has to match, in any case: neither the longer "virtualPaths" nor the shorter
    // "path" is accepted.
    for (const auto& [name, expected] : {std::pair<const wchar_t*, bool>{L"virtualPath", true},
                                         {L"VIRTUALPATH", true},
                                         {L"virtualPaths", false},
                                         {L"", false},
                                         {L"path", false}})
        EXPECT_EQ(isVirtualPathName(name), expected) << name;

    const std::wstring tabs(8, L'\t');
    // The old text must be replaced, not extended. Level 0 opens the FROM list and has no parent
    // to join.
    std::wstring out = L"left over";
    int level = 0;
    buildContainerJoinClause(out, &level, false);
    EXPECT_EQ(out, L"Containers AS c0 \nLEFT JOIN PropValue AS pv0 ON (pv0.PropValueID=c0.PropValueID) \n"
                   L"LEFT JOIN ContainerMap AS cm0 ON (cm0.Flatten=0 AND cm0.ContainerID=c0.ContainerID) " +
                       tabs + L"LEFT JOIN Mediums AS m0 ON (cm0.MediumId=m0.MediumId AND m0.Available!=0) " + tabs +
                       L"\n");
    // From level 1 on, a container joins the alias one level up, so c2 refers to c1, and must
    // share its property name and media type. The last argument chooses the mark: false gives
    // Flatten=0, true gives Flatten=1.
    level = 2;
    buildContainerJoinClause(out, &level, true);
    EXPECT_EQ(out, L"LEFT JOIN Containers AS c2 ON (c2.ParentID=c1.ContainerID AND c2.PropNameID=c1.PropNameID AND "
                   L"c2.MediatypeID=c1.MediatypeID ) \n"
                   L"LEFT JOIN PropValue AS pv2 ON (pv2.PropValueID=c2.PropValueID) \n"
                   L"LEFT JOIN ContainerMap AS cm2 ON (cm2.Flatten=1 AND cm2.ContainerID=c2.ContainerID) " +
                       tabs + L"LEFT JOIN Mediums AS m2 ON (cm2.MediumId=m2.MediumId AND m2.Available!=0) " + tabs +
                       L"\n");
}

} // namespace
