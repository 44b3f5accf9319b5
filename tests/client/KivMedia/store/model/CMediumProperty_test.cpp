/*
 * Checks how name/value pairs are stored, shared between media, read back and removed, by
 * comparing what the objects report with what SQL finds in the tables. Many tests store a pair
 * through stored(), which hands back its key, tie the key to media with link(), and then open new
 * objects by that key, so the answers have to come from the database. The later tests work one
 * layer down, on values and their nodes. The fixture's holder is passed to each object, so they
 * work on one database.
 */
#include "PropertyTestSupport.h"
#include "CiSkip.h"

#include "kiv/store/CMediumProperty.h"
#include "kiv/store/CNode.h"

#include "kiv/platform/OleAuto.h"

#include <memory>
#include <string>

namespace {

class MediumPropertyTest : public PropertyTest {
protected:
    /// A stored pair.
    int64_t stored(const std::wstring& value, const std::wstring& name)
    {
        // The object ends with this call; what remains is the stored row and the returned key. A
        // failed add is recorded but does not stop the test, so callers that depend on the key
        // check that it is above 0.
        CMediumProperty property(value, name, holder.get());
        EXPECT_EQ(property.addToDB(), 0);
        return property.getID();
    }
};

TEST_F(MediumPropertyTest, MediaShareOnePairUntilTheLastLetsGo)
{
    medium(1);
    medium(2);
    const int64_t first = stored(L"Hotel California", L"title");
    const int64_t second = stored(L"Hotel California", L"title");
    ASSERT_GT(first, 0);
    // Storing an equal pair a second time succeeds and yields the key of the existing row.
    EXPECT_EQ(first, second);
    EXPECT_EQ(rows(L"Property"), 1);
    link(1, first);
    link(2, first);

    // Still carried by medium 2: nothing goes.
    unlink(1, first);
    CMediumProperty byKey(first, holder.get());
    EXPECT_TRUE(byKey.isLinked());
    // The result is 0 although nothing was deleted, so the row count below is what shows that the
    // pair stayed.
    EXPECT_EQ(byKey.removeFromDB(true), 0);
    EXPECT_EQ(rows(L"Property"), 1);

    // The last medium lets go: the pair, its value and the value's nodes go; the name stays.
    unlink(2, first);
    CMediumProperty last(first, holder.get());
    EXPECT_FALSE(last.isLinked());
    EXPECT_EQ(last.removeFromDB(true), 0);
    EXPECT_EQ(rows(L"Property"), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM PropValue WHERE Text='Hotel California'"), 0);
    EXPECT_EQ(rows(L"PropNodeMap"), 0);
    EXPECT_EQ(rows(L"Node"), 0);
    EXPECT_EQ(rows(L"Word"), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM PropName WHERE Text='title'"), 1);
}

TEST_F(MediumPropertyTest, APathReadsBackAsItsNodes)
{
    ASSERT_GT(stored(L"/media/Music/Rock/song.mp3", L"path"), 0);
    // The LEFT JOIN keeps nodes without a name in the result; an inner join would drop the row for
    // Music.
    const std::string rows = sqliteCommand(
        "SELECT nn.Text, nt.Text, n.Position FROM PropValue AS pv JOIN PropNodeMap AS pnm ON "
        "pnm.PropValueID=pv.PropValueID JOIN Node AS n ON n.NodeID=pnm.NodeID JOIN NodeText AS nt ON "
        "nt.NodeTextID=n.NodeTextID LEFT JOIN NodeName AS nn ON nn.NodeNameID=n.NodeNameID WHERE "
        "pv.Text='/media/Music/Rock/song.mp3' ORDER BY n.Position;");
    if (rows.empty())
        KIV_SKIP_OR_FAIL("the sqlite3 command is not installed");
    // The path is split at its slashes and the last piece at its dot, so song and mp3 get
    // positions 4 and 5. Music lies between the top and the last directory and has no name, hence
    // the empty first column.
    EXPECT_EQ(rows, "root|media|1\n|Music|2\ndirectory|Rock|3\nfilename|song|4\nextension|mp3|5\n");
}

TEST_F(MediumPropertyTest, AnErrorWhileAskingForCarriersKeepsThePair)
{
    medium(1);
    const int64_t id = stored(L"Rock", L"genre");
    link(1, id);
    // The link table cannot be read: the pair counts as carried and stays.
    ASSERT_TRUE(run(L"ALTER TABLE MediumPropMap RENAME TO MediumPropMapAside;"));
    CMediumProperty property(id, holder.get());
    EXPECT_TRUE(property.isLinked());
    EXPECT_EQ(property.removeFromDB(true), 0);
    // The table has to be back under its name before the counts, since the last one reads
    // MediumPropMap. Renaming keeps its rows, so the link is still there to be found.
    ASSERT_TRUE(run(L"ALTER TABLE MediumPropMapAside RENAME TO MediumPropMap;"));
    EXPECT_EQ(rows(L"Property"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM PropValue WHERE Text='Rock'"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM MediumPropMap WHERE PropID=" + std::to_wstring(id)), 1);
}

TEST_F(MediumPropertyTest, StoringAgainKeepsTheKeyThatMediaReferTo)
{
    medium(1);
    const int64_t id = stored(L"Eagles", L"artist");
    link(1, id);
    // Another letter case is the same value and therefore the same pair.
    const int64_t again = stored(L"EAGLES", L"artist");
    EXPECT_EQ(again, id);
    EXPECT_EQ(rows(L"Property"), 1);
    // The join finds the link only if its pair still exists under the same key. Had storing again
    // replaced the row under a new key, the count would be 0.
    EXPECT_EQ(count(L"SELECT count(*) FROM MediumPropMap AS mpm JOIN Property AS p ON p.PropID=mpm.PropID"), 1);
}

TEST_F(MediumPropertyTest, ReadsByKeyAndByMedium)
{
    medium(7);
    const int64_t id = stored(L"Desperado", L"title");
    link(7, id);

    CMediumProperty byKey(id, holder.get());
    EXPECT_EQ(byKey.getValue(), L"Desperado");
    EXPECT_EQ(byKey.getPropValue().getText(), L"Desperado");
    EXPECT_EQ(byKey.getPropName().getText(), L"title");
    EXPECT_EQ(byKey.getName(), L"title");
    EXPECT_EQ(byKey.getPropNameID(), count(L"SELECT PropNameID FROM PropName WHERE Text='title'"));
    EXPECT_EQ(byKey.getPropValueID(), count(L"SELECT PropValueID FROM PropValue WHERE Text='Desperado'"));
    EXPECT_TRUE(byKey.isPresent(7));
    EXPECT_FALSE(byKey.isPresent(8));

    CMediumProperty forMedium(L"", L"title", holder.get());
    // The same object type also looks up the value a medium carries for a name. The medium is
    // given by its id string here, while isPresent above takes its number.
    EXPECT_EQ(forMedium.getValue(L"m7"), L"Desperado");
    CMediumProperty otherMedium(L"", L"title", holder.get());
    EXPECT_EQ(otherMedium.getValue(L"m8"), L"");

    CMediumProperty unknownName(L"x", L"noSuchName", holder.get());
    EXPECT_FALSE(unknownName.isPresent(7));
    CMediumProperty missing(99999, holder.get());
    // A key without a row gives neutral answers, an empty value and -1, instead of an error.
    EXPECT_EQ(missing.getValue(), L"");
    EXPECT_EQ(missing.getPropValueID(), -1);
    CMediumProperty notStored(L"nowhere", L"title", holder.get());
    EXPECT_EQ(notStored.getID(), -1);
    // Removing a pair that has no row counts as done.
    EXPECT_EQ(notStored.removeFromDB(false), 0);
}

TEST_F(MediumPropertyTest, NumbersAndANewName)
{
    // The braces fix the integer width and so the constructor. 1234567890123 does not fit into 32
    // bits, and the negative number has to keep its sign as text. The small one is never stored:
    // its value can be read before addToDB.
    CMediumProperty small(int32_t{-42}, L"rating", holder.get());
    CMediumProperty large(int64_t{1234567890123}, L"brandNewName", holder.get());
    EXPECT_EQ(small.getValue(), L"-42");
    EXPECT_EQ(large.addToDB(), 0);
    EXPECT_EQ(large.getValue(), L"1234567890123");
    EXPECT_EQ(count(L"SELECT count(*) FROM PropName WHERE Text='brandNewName'"), 1);
    CPropValue value(holder.get(), std::wstring(L"copied"));
    // The value object has not been stored on its own; adding the pair is enough to get a key.
    CMediumProperty fromValue(value, L"title", holder.get());
    EXPECT_EQ(fromValue.addToDB(), 0);
    EXPECT_GT(fromValue.getID(), 0);
}

TEST_F(MediumPropertyTest, EmptyNameOrValueStoresNothing)
{
    // Earlier counts are compared instead of 0, so rows that were there before the test do not
    // matter.
    const long long values = rows(L"PropValue");
    const long long names = rows(L"PropName");
    for (const auto& [value, name] : {std::pair<const wchar_t*, const wchar_t*>{L"", L"title"},
                                      {L"   ", L"title"},
                                      {L"Something", L""}}) {
        CMediumProperty property(value, name, holder.get());
        // A value of blanks is refused like an empty one. The failure must come before the other
        // half is written, or a refused pair would leave a stray name or value behind.
        EXPECT_EQ(property.addToDB(), E_FAIL);
        EXPECT_EQ(property.getID(), -1);
    }
    EXPECT_EQ(rows(L"PropValue"), values);
    EXPECT_EQ(rows(L"PropName"), names);
    EXPECT_EQ(rows(L"Property"), 0);
}

TEST_F(MediumPropertyTest, ValueInAnotherCaseAddsNoNodes)
{
    CPropValue first(holder.get(), std::wstring(L"Led Zeppelin"));
    EXPECT_EQ(first.addWithNodes(L"artist"), 0);
    const long long nodes = rows(L"Node");
    CPropValue second(holder.get(), std::wstring(L"LED ZEPPELIN"));
    EXPECT_EQ(second.addWithNodes(L"artist"), 0);
    EXPECT_EQ(second.getID(), first.getID());
    EXPECT_EQ(rows(L"Node"), nodes);
    // The artist is kept as one node: its space does not split it, unlike the slashes of a path.
    EXPECT_EQ(rows(L"PropNodeMap"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM PropValue WHERE Text='led zeppelin'"), 1);
}

TEST_F(MediumPropertyTest, NodeNameThatIsNoPresetLeavesTheNodeNameless)
{
    auto log = std::make_shared<CapturingLog>();
    setModuleLogger(log);
    // The value needs its row first, because addNode links the node to the value's key.
    CPropValue value(holder.get(), std::wstring(L"piece"));
    ASSERT_EQ(value.addToDB(), 0);
    CNode node(holder.get(), L"piece", 1);
    EXPECT_EQ(value.addNode(node, L"notAPreset"), 0);
    // The logger is set for the whole module, so it is taken out before the checks. The test still
    // holds its own pointer and can read what was captured.
    setModuleLogger(nullptr);
    // Name key 0 marks a node without a name. The unknown name costs the node its name but neither
    // its row nor its link to the value, and it is not added to the name table.
    EXPECT_EQ(count(L"SELECT NodeNameID FROM Node WHERE NodeID=" + std::to_wstring(node.getNodeID())), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM PropNodeMap WHERE NodeID=" + std::to_wstring(node.getNodeID())), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeName WHERE Text='notAPreset'"), 0);
    EXPECT_TRUE(log->has(LOG_WARN, L"****** Node name not found !!!\n\t\tnotAPreset"));
}

} // namespace
