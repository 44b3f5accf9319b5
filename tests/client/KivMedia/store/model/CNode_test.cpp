/*
 * Checks how a piece of text is stored as a node, identified by its text, role and position, over
 * text and word rows that nodes share, and how those rows disappear once unused. The tests store
 * nodes through stored(), count rows with SQL, and open nodes again by key for removal or a
 * rebuild of their word links. Triggers and dropped tables make single steps fail, to show what
 * must survive a failure.
 */
#include "ModelTestSupport.h"

#include "kiv/store/CNode.h"
#include "kiv/store/CNodeName.h"

#include <string>

namespace {

class NodeTest : public BuiltLibraryTest {
protected:
    /// A node of piece at position in the role name, stored.
    CNode stored(const std::wstring& piece, int32_t position, const wchar_t* name = L"folder")
    {
        CNode node(holder.get(), piece, position);
        // The role is part of what identifies a node, so it is set before the node is stored.
        node.setNodeName(CNodeName(holder.get(), name));
        EXPECT_EQ(node.addToDB(), 0);
        return node;
    }
    /// Links node to a property value, as a stored value does.
    void link(CNode& node, int valueId)
    {
        // Writes just the link row. The tests that use it pass bare numbers and store no property
        // value for them.
        ASSERT_TRUE(run(L"INSERT INTO PropNodeMap VALUES (" + std::to_wstring(valueId) + L", " +
                        std::to_wstring(node.getNodeID()) + L");"));
    }
    long long rows(const wchar_t* table) { return count(std::wstring(L"SELECT count(*) FROM ") + table); }
};

TEST_F(NodeTest, SharedPiecesShareTheirNodeAndWords)
{
    CNode first = stored(L"My Music", 1);
    ASSERT_GT(first.getNodeID(), 0);
    // "My Music" gives two words, whose positions count from 0.
    EXPECT_EQ(rows(L"NodeWordMap"), 2);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeWordMap NATURAL JOIN Word WHERE Text='my' AND Position=0"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeWordMap NATURAL JOIN Word WHERE Text='music' AND Position=1"), 1);

    // The same piece in the same role and place: the same node, no new links.
    CNode again = stored(L"My Music", 1);
    EXPECT_EQ(again.getNodeID(), first.getNodeID());
    EXPECT_EQ(rows(L"Node"), 1);
    EXPECT_EQ(rows(L"NodeWordMap"), 2);

    // Another place or role: new nodes over one text and one set of words.
    CNode elsewhere = stored(L"My Music", 2);
    CNode otherRole = stored(L"My Music", 1, L"root");
    EXPECT_NE(elsewhere.getNodeID(), first.getNodeID());
    EXPECT_NE(otherRole.getNodeID(), first.getNodeID());
    EXPECT_EQ(rows(L"Node"), 3);
    EXPECT_EQ(rows(L"NodeText"), 1);
    EXPECT_EQ(rows(L"Word"), 2);
    // Links belong to nodes, not to texts: three nodes with two words each make 6 links, while the
    // words themselves are stored once.
    EXPECT_EQ(rows(L"NodeWordMap"), 6);
    EXPECT_EQ(first.getTextID(), elsewhere.getTextID());
}

TEST_F(NodeTest, WordsOfANodeText)
{
    CNode none = stored(L"---", 1);
    // A text without any word is still a valid node; it merely has no links.
    EXPECT_GT(none.getNodeID(), 0);
    EXPECT_EQ(rows(L"NodeWordMap"), 0);
    CNode twice = stored(L"la la land", 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeWordMap NATURAL JOIN Word WHERE Text='la'"), 2);
    // A repeated word is linked once for each place it occurs: la at 0, la at 1 and land at 2 add
    // up to 3.
    EXPECT_EQ(count(L"SELECT sum(Position) FROM NodeWordMap WHERE NodeID=" + std::to_wstring(twice.getNodeID())), 3);
    // A node without a role is stored under name key 0.
    CNode nameless(holder.get(), L"x", 4);
    EXPECT_EQ(nameless.addToDB(), 0);
    EXPECT_EQ(count(L"SELECT NodeNameID FROM Node WHERE NodeID=" + std::to_wstring(nameless.getNodeID())), 0);
}

TEST_F(NodeTest, RemovalKeepsWhatOthersStillUse)
{
    CNode shared = stored(L"Rock Classics", 1);
    // Both texts contain "rock", the one word that has to outlive the first node.
    CNode other = stored(L"Rock Anthems", 2);
    link(shared, 1);
    link(shared, 2);

    // Still used by value 2.
    ASSERT_TRUE(run(L"DELETE FROM PropNodeMap WHERE PropValueID=1;"));
    CNode byKey(holder.get(), shared.getNodeID(), 0);
    EXPECT_TRUE(byKey.isLinked());
    EXPECT_EQ(byKey.removeFromDB(), 0);
    EXPECT_EQ(rows(L"Node"), 2);

    // The last use gone: the node, its links, its own words and its text go;
    // "rock" stays with the other node.
    ASSERT_TRUE(run(L"DELETE FROM PropNodeMap;"));
    // The same object now answers differently, so the links are looked up at each call and not
    // remembered.
    EXPECT_FALSE(byKey.isLinked());
    EXPECT_EQ(byKey.removeFromDB(), 0);
    // The other node has no property value either, yet it stays: removal deals with its own node
    // and does not sweep up unused ones.
    EXPECT_EQ(rows(L"Node"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeWordMap WHERE NodeID=" + std::to_wstring(shared.getNodeID())), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM Word WHERE Text='classics'"), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM Word WHERE Text='rock'"), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeText WHERE Text='Rock Classics'"), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeText WHERE Text='Rock Anthems'"), 1);
}

TEST_F(NodeTest, ANodeTextSharedByAnotherNodeStays)
{
    CNode first = stored(L"Jazz", 1);
    CNode second = stored(L"Jazz", 2);
    // Neither node is linked to a value, so each removal goes ahead. The text and its word wait
    // for the second one.
    EXPECT_EQ(CNode(holder.get(), first.getNodeID(), 0).removeFromDB(), 0);
    EXPECT_EQ(rows(L"NodeText"), 1);
    EXPECT_EQ(rows(L"Word"), 1);
    EXPECT_EQ(CNode(holder.get(), second.getNodeID(), 0).removeFromDB(), 0);
    EXPECT_EQ(rows(L"NodeText"), 0);
    EXPECT_EQ(rows(L"Word"), 0);
}

TEST_F(NodeTest, AFailedDeleteOfTheNodeKeepsItsWordsAndText)
{
    CNode node = stored(L"Blue Train", 1);
    // The trigger aborts the delete of the node row while the other tables stay writable. Had the
    // links, words or text been deleted regardless, the surviving node would be left without them.
    ASSERT_TRUE(run(L"CREATE TRIGGER keep BEFORE DELETE ON Node BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    // The failed delete still reports 0, so the row counts are the real check.
    EXPECT_EQ(CNode(holder.get(), node.getNodeID(), 0).removeFromDB(), 0);
    EXPECT_EQ(rows(L"Node"), 1);
    EXPECT_EQ(rows(L"NodeWordMap"), 2);
    EXPECT_EQ(rows(L"Word"), 2);
    EXPECT_EQ(rows(L"NodeText"), 1);
}

TEST_F(NodeTest, AWordThatCannotBeStoredIsNotLinked)
{
    // RAISE(IGNORE) skips the insert without an error, so the word ends up without a row or key.
    ASSERT_TRUE(
        run(L"CREATE TRIGGER refuse BEFORE INSERT ON Word WHEN NEW.Text='bad' BEGIN SELECT RAISE(IGNORE); END;"));
    CNode node(holder.get(), L"good bad good", 1);
    // The result 1 stands between success and E_FAIL: the node is stored, but one of its words is
    // missing. Both remaining links lead to "good".
    EXPECT_EQ(node.addToDB(), 1);
    EXPECT_GT(node.getNodeID(), 0);
    EXPECT_EQ(rows(L"NodeWordMap"), 2);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeWordMap WHERE WordID<=0"), 0);
    EXPECT_EQ(count(L"SELECT sum(Position) FROM NodeWordMap"), 2); // positions 0 and 2: the failed word counts
}

TEST_F(NodeTest, AFailedNodeTextFailsTheNode)
{
    ASSERT_TRUE(run(L"CREATE TRIGGER refuse BEFORE INSERT ON NodeText BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    CNode node(holder.get(), L"piece", 1);
    // Unlike a missing word, a missing text is fatal: the node row would have no text to refer to,
    // so none is written.
    EXPECT_EQ(node.addToDB(), E_FAIL);
    EXPECT_EQ(rows(L"Node"), 0);
}

TEST_F(NodeTest, TheWordMapIsRebuiltFromTheStoredText)
{
    CNode node = stored(L"new words here", 1);
    CNode other = stored(L"old here", 2);
    // Links as an older word splitting left them.
    ASSERT_TRUE(run(L"DELETE FROM NodeWordMap WHERE NodeID=" + std::to_wstring(node.getNodeID()) +
                    L"; INSERT INTO Word(Text) VALUES ('stale');"
                    L"INSERT INTO NodeWordMap SELECT WordID, " +
                    std::to_wstring(node.getNodeID()) + L", 7 FROM Word WHERE Text IN ('stale', 'old');"));
    CNode byKey(holder.get(), node.getNodeID(), 0);
    // The rebuild has to drop both wrong links at position 7 and number the stored text's words
    // afresh: new 0, words 1, here 2.
    EXPECT_EQ(byKey.updateWordMap(), 0);
    // Starts with AND so that it can be appended to each query; the one without a condition of its
    // own uses WHERE 1 for that reason.
    const std::wstring of = L" AND NodeID=" + std::to_wstring(node.getNodeID());
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeWordMap NATURAL JOIN Word WHERE Text='new' AND Position=0" + of), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeWordMap NATURAL JOIN Word WHERE Text='words' AND Position=1" + of), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeWordMap NATURAL JOIN Word WHERE Text='here' AND Position=2" + of), 1);
    EXPECT_EQ(count(L"SELECT count(*) FROM NodeWordMap WHERE 1" + of), 3);
    EXPECT_EQ(count(L"SELECT count(*) FROM Word WHERE Text='stale'"), 0); // no node contains it any more
    EXPECT_EQ(count(L"SELECT count(*) FROM Word WHERE Text='old'"), 1);   // the other node still does
    // Key 0 stands for no node, and there is nothing to rebuild. The cast selects the constructor
    // that takes a key.
    EXPECT_EQ(CNode(holder.get(), static_cast<int64_t>(0), 0).updateWordMap(), 0);
}

TEST_F(NodeTest, UnknownNodes)
{
    CNode unknown(holder.get(), static_cast<int64_t>(987654), 0);
    EXPECT_EQ(unknown.getTextID(), -1);
    EXPECT_FALSE(unknown.isLinked());
    EXPECT_EQ(CNode(holder.get(), static_cast<int64_t>(0), 0).getTextID(), -1);
    // Dropped last, because the earlier isLinked has to read the table to answer false.
    ASSERT_TRUE(run(L"DROP TABLE PropNodeMap;"));
    EXPECT_TRUE(unknown.isLinked()); // an error counts as used
}

} // namespace
