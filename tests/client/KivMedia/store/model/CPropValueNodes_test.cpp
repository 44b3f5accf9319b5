/*
 * Checks how a property value is split into nodes when it is stored and how those nodes go when it
 * is removed. The property name given to addWithNodes picks the way of splitting, and nodesOf
 * reads the result back as texts of node name, piece and position. The later tests refuse single
 * inserts or deletes with SQLite triggers, to show what is kept when one step fails.
 */
#include "PropertyTestSupport.h"

#include "kiv/store/CPropValue.h"

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

class PropValueNodesTest : public PropertyTest {};

// One value and the nodes expected of it, each as name|piece|position with positions from 1.
// Nothing before the first bar means a node without a name.
struct FormCase {
    const wchar_t* property;
    const wchar_t* value;
    const char* stored; // the value as the nodes are read back
    Rows nodes;
};

TEST_F(PropValueNodesTest, EachFormNamesAndPlacesItsPieces)
{
    // Path pieces are named from the end (extension, filename, directory) and the first is root;
    // what lies between has no name. So the last piece of /a/b becomes an extension although it
    // has no dot. Dates name six pieces and leave further ones unnamed. A virtual path's root runs
    // to the second slash: "/Music/Rock/AC" gives "/Music", "Music/Rock/AC" gives "Music/Rock".
    const std::vector<FormCase> cases = {
        {L"path", L"/media/Music/Rock/song.mp3", "/media/Music/Rock/song.mp3",
         {"root|media|1", "|Music|2", "directory|Rock|3", "filename|song|4", "extension|mp3|5"}},
        {L"URL", L"/srv/clip.avi", "/srv/clip.avi", {"root|srv|1", "filename|clip|2", "extension|avi|3"}},
        {L"path", L"/song", "/song", {"root|song|1"}},
        {L"path", L"/a/b", "/a/b", {"root|a|1", "extension|b|2"}},
        {L"creationDate", L"2009-10-25 14:30:00", "2009-10-25 14:30:00",
         {"year|2009|1", "month|10|2", "day|25|3", "hour|14|4", "minute|30|5", "second|00|6"}},
        {L"lastModified", L"2009:10:25:14:30:00:99:7", "2009:10:25:14:30:00:99:7",
         {"year|2009|1", "month|10|2", "day|25|3", "hour|14|4", "minute|30|5", "second|00|6", "|99|7", "|7|8"}},
        {L"filename", L"archive.tar.gz", "archive.tar.gz", {"filename|archive.tar|1", "extension|gz|2"}},
        {L"virtualPath", L"/Music/Rock/AC", "/Music/Rock/AC",
         {"root|/Music|1", "folder|Rock|2", "directory|AC|3"}},
        {L"virtualPath", L"/Music", "/Music", {"root|/Music|1"}},
        {L"virtualPath", L"/Music/Jazz", "/Music/Jazz", {"root|/Music|1", "directory|Jazz|2"}},
        {L"virtualPath", L"Music/Rock/AC", "Music/Rock/AC", {"root|Music/Rock|1", "directory|AC|2"}},
        {L"mediaType", L"audio.file", "audio.file", {"root|audio|1", "|file|2"}},
        {L"artist", L"AC/DC", "AC/DC", {"|AC|1", "|DC|2"}},
        {L"artist", L"///", "///", {}},
        {L"creationDate", L"-- ::", "-- ::", {}},
    };
    for (const FormCase& c : cases) {
        CPropValue value(holder.get(), std::wstring(c.value));
        EXPECT_EQ(value.addWithNodes(c.property), 0) << c.stored;
        // Values made of separators alone are stored as well; they just have no nodes.
        EXPECT_GT(value.getID(), 0) << c.stored;
        EXPECT_EQ(nodesOf(c.stored), c.nodes) << c.stored;
    }
}

TEST_F(PropValueNodesTest, FormsTakeTheListFromTheEnd)
{
    CPropValue value(holder.get(), std::wstring(L"x"));
    ASSERT_EQ(value.addToDB(), 0);
    // Empty lists succeed and add nothing, which the node list at the end confirms.
    std::vector<std::wstring> none;
    EXPECT_EQ(value.addPlainNodes(none), 0);
    EXPECT_EQ(value.addPathNodes(none), 0);
    std::vector<std::wstring> pieces = {L"one", L"two", L"three"};
    EXPECT_EQ(value.addVirtualPathNodes(pieces), 0);
    // The call uses up the caller's vector, so pieces needed later must be copied beforehand.
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(nodesOf("x"), (Rows{"root|one|1", "folder|two|2", "directory|three|3"}));
}

TEST_F(PropValueNodesTest, AFailedNodeLetsTheOthersIn)
{
    // Refuses one piece in the middle of the path, so that nodes before and after it are both put
    // to the test.
    ASSERT_TRUE(run(L"CREATE TRIGGER refuseRock BEFORE INSERT ON NodeText WHEN NEW.Text='Rock' "
                    L"BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    CPropValue value(holder.get(), std::wstring(L"/media/Rock/song.mp3"));
    EXPECT_EQ(value.addWithNodes(L"path"), 1);
    // The refused piece leaves position 2 empty: the others keep the places they have in the path
    // instead of closing up.
    EXPECT_EQ(nodesOf("/media/Rock/song.mp3"), (Rows{"root|media|1", "filename|song|3", "extension|mp3|4"}));
}

TEST_F(PropValueNodesTest, RemovalTakesTheNodeTreeOnlyWithTheValue)
{
    CPropValue shared(holder.get(), std::wstring(L"/media/Music/a.mp3"));
    CPropValue other(holder.get(), std::wstring(L"/media/Video/b.avi"));
    ASSERT_EQ(shared.addWithNodes(L"path"), 0);
    ASSERT_EQ(other.addWithNodes(L"path"), 0);
    const long long nodesOfBoth = rows(L"Node");

    // The delete of the value fails: the value keeps its whole node tree.
    ASSERT_TRUE(run(L"CREATE TRIGGER keepValues BEFORE DELETE ON PropValue BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    CPropValue failing(shared.getID(), holder.get());
    // The result is 0 even though the value was not deleted, so only the rows tell whether a
    // removal took place.
    EXPECT_EQ(failing.removeFromDB(), 0);
    EXPECT_EQ(nodesOf("/media/Music/a.mp3").size(), 4u);
    EXPECT_EQ(rows(L"Node"), nodesOfBoth);

    // Then it goes with the nodes only it used; the shared root stays for the other value.
    ASSERT_TRUE(run(L"DROP TRIGGER keepValues;"));
    CPropValue removed(shared.getID(), holder.get());
    EXPECT_EQ(removed.removeFromDB(), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM PropValue WHERE Text='/media/Music/a.mp3'"), 0);
    EXPECT_EQ(nodesOf("/media/Video/b.avi"), (Rows{"root|media|1", "directory|Video|2", "filename|b|3", "extension|avi|4"}));
    // Three of the removed value's four nodes were its own; the four left are those of the other
    // value, with the shared root among them.
    EXPECT_EQ(rows(L"Node"), 4);
    // Words used by no remaining node go too, and no node may be left that no value maps to.
    EXPECT_EQ(count(L"SELECT count(*) FROM Word WHERE Text='music'"), 0);
    EXPECT_EQ(count(L"SELECT count(*) FROM Node WHERE NodeID NOT IN (SELECT NodeID FROM PropNodeMap)"), 0);

    // A value still used by a pair stays with its nodes.
    ASSERT_TRUE(run(L"INSERT INTO Property(PropValueID, PropNameID) VALUES (" + std::to_wstring(other.getID()) + L", 1);"));
    CPropValue used(other.getID(), holder.get());
    EXPECT_EQ(used.removeFromDB(), 0);
    EXPECT_EQ(nodesOf("/media/Video/b.avi").size(), 4u);
}

} // namespace
