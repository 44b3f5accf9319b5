/*
 * Stresses the adding and removing of properties, values and containers, and checks that the
 * tables joining them never end up with dangling or unused rows. One test makes random changes on
 * thirty media, then lets them drop everything; the other clears unused values while containers
 * still name some. Changes go through the held connection, but the audit reads the file through
 * separate handles. Work must therefore be committed before an audit, or the audit would not see
 * it.
 */
#include "PropertyTestSupport.h"

#include "kiv/store/CContainer.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBResultTable.h"

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

class PropertyOrphanAuditTest : public PropertyTest {
protected:
    /// The PropID of the medium's link number index, or 0.
    int64_t linkOf(int64_t mediumId, unsigned index)
    {
        // Ordering by PropID makes the choice repeatable. An index past the medium's last link
        // finds no row and gives 0, which callers take as nothing to remove.
        DBResultTable table;
        holder->connection->Execute(L"SELECT PropID FROM MediumPropMap WHERE MediumID=" + std::to_wstring(mediumId) +
                                        L" ORDER BY PropID LIMIT 1 OFFSET " + std::to_wstring(index),
                                    table);
        if (table.isEmpty())
            return 0;
        table.first();
        return table.getInt64(0);
    }
    /// The orphan counts, on the file as any other reader sees it.
    void audit(const char* when)
    {
        // Each query counts rows that break one rule, so a sound file gives 0 throughout. The
        // tests for > 0 leave out containers that name no value, media type or parent.
        const std::vector<std::pair<const char*, const char*>> audits = {
            {"pairs without a medium", "SELECT count(*) FROM Property WHERE PropID NOT IN (SELECT PropID FROM MediumPropMap)"},
            {"links to a missing pair", "SELECT count(*) FROM MediumPropMap WHERE PropID NOT IN (SELECT PropID FROM Property)"},
            {"nodes without a value", "SELECT count(*) FROM Node WHERE NodeID NOT IN (SELECT NodeID FROM PropNodeMap)"},
            {"value links to a missing node", "SELECT count(*) FROM PropNodeMap WHERE NodeID NOT IN (SELECT NodeID FROM Node)"},
            {"node links of a missing value",
             "SELECT count(*) FROM PropNodeMap WHERE PropValueID NOT IN (SELECT PropValueID FROM PropValue)"},
            {"containers naming a missing value",
             "SELECT count(*) FROM Containers WHERE (PropValueID > 0 AND PropValueID NOT IN (SELECT PropValueID FROM "
             "PropValue)) OR (MediaTypeID > 0 AND MediaTypeID NOT IN (SELECT PropValueID FROM PropValue))"},
            {"word links to a missing word", "SELECT count(*) FROM NodeWordMap WHERE WordID NOT IN (SELECT WordID FROM Word)"},
            {"words without a link", "SELECT count(*) FROM Word WHERE WordID NOT IN (SELECT WordID FROM NodeWordMap)"},
            {"members of a missing container",
             "SELECT count(*) FROM ContainerMap WHERE ContainerID NOT IN (SELECT ContainerID FROM Containers)"},
            {"containers without a member",
             "SELECT count(*) FROM Containers WHERE ContainerID NOT IN (SELECT ContainerID FROM ContainerMap WHERE Flatten=1)"},
            {"levels under a missing parent",
             "SELECT count(*) FROM Containers WHERE ParentID>0 AND ParentID NOT IN (SELECT ContainerID FROM Containers)"},
        };
        // scalar gives an empty text when a query fails, so a broken query fails here too instead
        // of passing as 0.
        for (const auto& [what, sql] : audits)
            EXPECT_EQ(scalar(db, sql), "0") << what << " " << when;
        // The same audit through the sqlite3 command, when it is installed.
        std::string all;
        // The command prints one count per line, so the expected text grows by one line with each
        // query.
        std::string zeros;
        for (const auto& audit : audits) {
            all += std::string(audit.second) + ";";
            zeros += "0\n";
        }
        const std::string counts = sqliteCommand(all);
        // Empty output means that the command gave nothing to compare, and the check is skipped.
        if (!counts.empty()) {
            EXPECT_EQ(counts, zeros) << when;
        }
    }
    // Takes the medium out of the container noted for it and forgets the note; a medium without a
    // note is left alone. The map holds at most one container per medium.
    void leave(std::map<int64_t, int64_t>& memberships, int64_t mediumId)
    {
        auto it = memberships.find(mediumId);
        if (it == memberships.end())
            return;
        CContainer container(holder.get(), it->second);
        EXPECT_EQ(container.removeMedium(&mediumId), 0);
        memberships.erase(it);
    }
};

TEST_F(PropertyOrphanAuditTest, RandomAddsAndRemovesLeaveNoOrphans)
{
    // The pools are small and overlap in letter case, folders and days, so media often share
    // values and a removal often meets something still in use.
    const std::vector<std::pair<std::wstring, std::vector<std::wstring>>> pools = {
        {L"title", {L"Hotel California", L"hotel california", L"Take It Easy", L"Desperado", L"One of These Nights"}},
        {L"artist", {L"Eagles", L"EAGLES", L"Led Zeppelin", L"AC/DC", L"Queen"}},
        {L"path", {L"/media/Music/Rock/song.mp3", L"/media/Music/Pop/hit.mp3", L"/media/Video/clip.avi", L"/x"}},
        {L"creationDate", {L"2009-06-30 12:34:56", L"2009-06-30 08:00:00", L"2010-01-01 00:00:00"}},
        {L"genre", {L"Rock", L"rock", L"Pop", L"Jazz / Blues"}},
    };
    const std::vector<std::wstring> paths = {L"/Music/Rock", L"/Music/Rock/AC", L"/music/rock", L"/Music/Pop",
                                             L"/Video", L"Music/Rock/AC", L"/Video/Holidays/2009"};
    const std::vector<std::wstring> mediaTypes = {L"audio.file", L"video.file"};
    // A fixed seed, with % instead of a library distribution, gives the same run on each platform.
    std::mt19937 random(20091025u);
    std::map<int64_t, int64_t> memberships;
    for (int64_t id = 1; id <= 30; ++id)
        medium(id);

    // Limits a slow machine to about a minute. The check on done further down then reports the
    // shortened run, so it does not pass unnoticed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int done = 0;
    ASSERT_TRUE(holder->connection->BeginTransaction());
    for (; done < 5000 && std::chrono::steady_clock::now() < deadline; ++done) {
        // Commits at steps 249, 499 and so on up to 4999, which spreads the run over many
        // transactions without paying for a commit at each step.
        if (done % 250 == 249) {
            ASSERT_TRUE(holder->connection->CommitTransaction());
            ASSERT_TRUE(holder->connection->BeginTransaction());
        }
        int64_t mediumId = 1 + static_cast<int64_t>(random() % 30);
        switch (random() % 4) {
        case 0: {
            const auto& pool = pools[random() % pools.size()];
            CMediumProperty property(pool.second[random() % pool.second.size()], pool.first, holder.get());
            ASSERT_EQ(property.addToDB(), 0);
            // The ID is valid once addToDB has succeeded, and the link keeps the pair from being
            // counted as one without a medium.
            link(mediumId, property.getID());
            break;
        }
        case 1: {
            // Picks among the medium's three lowest links, of whatever kind. It may hit the
            // virtualPath of a container the medium is still in, and the container's value must
            // then survive.
            const int64_t propId = linkOf(mediumId, random() % 3);
            if (propId == 0)
                break;
            // The medium's own link goes first, so that it does not count as a use of the pair.
            // Other media may still carry the pair; if it went regardless, the audit would find
            // their links pointing nowhere.
            unlink(mediumId, propId);
            CMediumProperty property(propId, holder.get());
            EXPECT_EQ(property.removeFromDB(true), 0);
            break;
        }
        case 2: {
            // Leaving comes first because the new entry below overwrites the old one, and the
            // former container would then keep a member that nobody removes.
            leave(memberships, mediumId);
            CMediumProperty property(paths[random() % paths.size()], L"virtualPath", holder.get());
            ASSERT_EQ(property.addToDB(), 0);
            link(mediumId, property.getID());
            CContainer container(holder.get(), property,
                                 CPropValue(holder.get(), mediaTypes[random() % mediaTypes.size()]));
            // The container needs its row before it can take a member, and its ID is noted after
            // that.
            ASSERT_EQ(container.addToDB(&mediumId), 0);
            ASSERT_EQ(container.addMedium(&mediumId), 0);
            memberships[mediumId] = container.getID();
            break;
        }
        default:
            leave(memberships, mediumId);
            break;
        }
    }
    ASSERT_TRUE(holder->connection->CommitTransaction());
    // Without these three checks the audit could pass on empty tables.
    EXPECT_GT(rows(L"Property"), 0);
    EXPECT_GT(rows(L"Containers"), 0);
    EXPECT_GT(rows(L"Node"), 0);
    audit("after the run");
    ASSERT_TRUE(holder->connection->BeginTransaction());

    // Every medium lets go of what it still carries: nothing may be left over.
    for (int64_t id = 1; id <= 30; ++id) {
        leave(memberships, id);
        // Asks for link 0 each time because unlinking moves the rest up; a rising index would skip
        // links. It ends when linkOf gives 0.
        for (int64_t propId = linkOf(id, 0); propId != 0; propId = linkOf(id, 0)) {
            unlink(id, propId);
            CMediumProperty property(propId, holder.get());
            EXPECT_EQ(property.removeFromDB(true), 0);
        }
    }
    ASSERT_TRUE(holder->connection->CommitTransaction());
    // Checked after the clean-up, so a run cut short still has its audits made.
    EXPECT_EQ(done, 5000) << "the run stopped at its time limit";
    audit("once every medium let go");

    EXPECT_EQ(scalar(db, "SELECT count(*) FROM Property"), "0");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM Containers"), "0");
}

TEST_F(PropertyOrphanAuditTest, ClearingUnusedValuesKeepsWhatContainersNameAndTakesTheNodeLinks)
{
    medium(1);
    int64_t mediumId = 1;
    CMediumProperty path(L"/Music/Rock/AC", L"virtualPath", holder.get());
    ASSERT_EQ(path.addToDB(), 0);
    link(1, path.getID());
    CMediumProperty type(L"audio.file", L"mediaType", holder.get());
    ASSERT_EQ(type.addToDB(), 0);
    link(1, type.getID());
    CContainer container(holder.get(), path, CPropValue(holder.get(), L"audio.file"));
    ASSERT_EQ(container.addToDB(&mediumId), 0);
    ASSERT_EQ(container.addMedium(&mediumId), 0);
    // This value gets nodes but no property pair and no container, so it is the one that clearing
    // has to remove.
    CPropValue lonely(holder.get(), L"Nobody Uses Me");
    ASSERT_EQ(lonely.addWithNodes(L"title"), 0);
    const int64_t lonelyId = lonely.getID();
    ASSERT_GT(lonelyId, 0);

    // The labels show texts, not just keys. A value lost from under a container turns its text to
    // NULL through the LEFT JOIN, and a key given to another value shows the new text.
    const std::string labels =
        "SELECT c.ContainerID, v.Text, t.Text FROM Containers c LEFT JOIN PropValue v ON v.PropValueID=c.PropValueID "
        "LEFT JOIN PropValue t ON t.PropValueID=c.MediaTypeID ORDER BY c.ContainerID";
    const std::vector<std::string> before = rowsOf(labels);
    // /Music/Rock/AC has three levels: Music, Rock and AC.
    ASSERT_GE(before.size(), 3u); // one container per level
    // The fixture holds what the fault needs: values only containers name.
    ASSERT_NE(scalar(db, "SELECT count(*) FROM PropValue WHERE PropValueID NOT IN (SELECT PropValueID FROM Property) "
                         "AND PropValueID IN (SELECT PropValueID FROM Containers UNION SELECT MediaTypeID FROM "
                         "Containers)"),
              "0");
    // The node links must exist beforehand, or finding none after clearing would prove nothing.
    ASSERT_NE(scalar(db, "SELECT count(*) FROM PropNodeMap WHERE PropValueID=" + std::to_string(lonelyId)), "0");

    EXPECT_EQ(CKivMediaApp::clearUnlinkedValues(*holder), 0);
    EXPECT_EQ(rowsOf(labels), before);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM PropValue WHERE PropValueID=" + std::to_string(lonelyId)), "0");
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM PropNodeMap WHERE PropValueID=" + std::to_string(lonelyId)), "0");
    audit("after clearing unused values");

    // A new value takes no key that a container still names.
    CMediumProperty next(L"Zappa", L"artist", holder.get());
    ASSERT_EQ(next.addToDB(), 0);
    // Without this link the audit below would count the new pair as one without a medium.
    link(1, next.getID());
    // Had Zappa received a key still named by a container, that container's label would now read
    // Zappa.
    EXPECT_EQ(rowsOf(labels), before);
    audit("after a new value");
}

} // namespace
