// Medium rows of a built library read into property maps.
#include "ModelTestSupport.h"

#include "kiv/indexing/CMediumManager.h"

#include "kiv/store/CMedium.h"
#include "kiv/sqlite/DBStatement.h"

#include <set>
#include <string>
#include <vector>

namespace {

// A medium query with the items query's column names, one row per property
// value, node and share user.
const wchar_t* const kSharedMediaQuery =
    L"SELECT m.MediumID AS DBMediumID, m.MediumIDStr AS kivMediumId, pn.Text AS name, pv.Text AS value, "
    L"nn.Text AS nodeName, nt.Text AS nodeValue, sm.AccessCount AS shareAccessCount, "
    L"sm.LastAccessTime AS shareLastAccessTime, sm.ShareDate AS shareDate, su.PersonPublicKey AS shareUserKey, "
    L"su.ContactEmail AS shareUserEmail FROM Mediums AS m "
    L"JOIN MediumPropMap AS mpm ON mpm.MediumID=m.MediumID JOIN Property AS p ON p.PropID=mpm.PropID "
    L"JOIN PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID "
    L"LEFT JOIN PropNodeMap AS pnm ON pnm.PropValueID=p.PropValueID LEFT JOIN Node AS n ON n.NodeID=pnm.NodeID "
    L"LEFT JOIN NodeName AS nn ON nn.NodeNameID=n.NodeNameID LEFT JOIN NodeText AS nt ON nt.NodeTextID=n.NodeTextID "
    L"LEFT JOIN ShareMap AS sm ON sm.MediumIDStr=m.MediumIDStr "
    L"LEFT JOIN ShareUsers AS su ON su.ShareUserID=sm.ShareUserID "
    L"ORDER BY m.MediumID, mpm.rowid, n.Position, su.ShareUserID";

using Properties = std::vector<std::pair<std::wstring, std::wstring>>;

// addShareProperties expects a statement that already stands on a row, and a flag saying whether
// it does. The fixture supplies both: first() takes the first step and records the outcome in the
// member flag.
class SharePropertiesTest : public BuiltLibraryTest {
protected:
    // Stores one medium and returns its database id; the id string, which ShareMap refers to, is
    // handed out only on request.
    int64_t medium(const Properties& properties, std::wstring* id = nullptr)
    {
        CMedium created(holder.get());
        EXPECT_EQ(created.addToDB(), 0);
        std::set<std::wstring> given;
        for (const auto& [name, value] : properties) {
            // insert reports false for a name seen before, so only the first value of each name is
            // set in the ordinary way.
            if (given.insert(name).second) {
                EXPECT_EQ(created.setPropertyValue(name, value), 0);
                continue;
            }
            // The medium records keep one value of some names ("title"): a
            // further row is linked as another medium's and moved over.
            CMedium other(holder.get());
            EXPECT_EQ(other.addToDB(), 0);
            EXPECT_EQ(other.setPropertyValue(name, value), 0);
            const std::wstring from = std::to_wstring(other.getDBId());
            // The update changes the owner of the link but not its rowid. Sorted by rowid, the
            // moved value therefore still comes after the first one of its name.
            EXPECT_TRUE(run(L"UPDATE MediumPropMap SET MediumID=" + std::to_wstring(created.getDBId()) +
                            L" WHERE MediumID=" + from));
            // With its links moved away the helper medium must go too, or the queries would have a
            // row too many to account for in Mediums.
            EXPECT_TRUE(run(L"DELETE FROM Mediums WHERE MediumID=" + from));
        }
        if (id) *id = created.getKivId();
        return created.getDBId();
    }
    // Leaves the statement on its first row, not before it; stepping again before the call under
    // test would lose that row.
    DBStatement first(const std::wstring& sql)
    {
        DBStatement statement = holder->connection->GetStatement(sql);
        available = statement.Step();
        EXPECT_TRUE(available);
        return statement;
    }
    // True while the statement stands on a row not yet read. addShareProperties gets it by
    // reference and updates it, so it carries over from one medium to the next.
    bool available{false};
};

TEST_F(SharePropertiesTest, FirstValuesNodesAndJoinedSharesOfEachMedium)
{
    std::wstring id;
    const int64_t shared = medium({{L"title", L"First"},
                                   {L"title", L"Second"},
                                   {L"tags", L"rock"},
                                   {L"tags", L"live"},
                                   {L"MediumID", L"forged"},
                                   {L"path", L"/media/Music/song.mp3"},
                                   {L"artist", L"Someone"}},
                                  &id);
    // Created second, so it has the higher id and its row follows the shared medium's rows, which
    // the check on the statement's position relies on.
    const int64_t plain = medium({{L"title", L"Other"}});
    // The keys and addresses run against the user ids: user 1 has keyB. The query delivers keyB
    // first, so the expected "keyA, keyB" shows that the values are sorted.
    ASSERT_TRUE(run(L"INSERT INTO ShareUsers(ShareUserID, PersonPublicKey, ContactEmail) VALUES"
                    L"(1, 'keyB', 'b@example.org'), (2, 'keyA', 'a@example.org')"));
    // Both shares have the count 3, and the expected text is a single "3": equal values appear
    // once in the joined list.
    ASSERT_TRUE(run(L"INSERT INTO ShareMap(ShareUserID, MediumIDStr, AccessCount, LastAccessTime, ShareDate) VALUES"
                    L"(1, '" + id + L"', 3, '2026-01-02 10:00:00', '2025-12-01 09:00:00'),"
                    L"(2, '" + id + L"', 3, '2026-01-01 10:00:00', '2025-11-01 09:00:00')"));
    DBStatement statement = first(kSharedMediaQuery);

    // A value already in the map wins over the stored one, so "artist" must stay "kept" and not
    // become "Someone".
    VectorInfo_s map{{L"artist", L"kept"}};
    CMediumManager::addShareProperties(shared, statement, map, available);
    EXPECT_EQ(map[L"title"], L"First");
    EXPECT_EQ(map[L"tags"], L"rock");
    EXPECT_EQ(map[L"artist"], L"kept");
    EXPECT_EQ(map[L"path"], L"/media/Music/song.mp3");
    // The two path parts are not stored; they are derived from the path, "song.mp3" giving "song"
    // and "mp3".
    EXPECT_EQ(map[L"path.filename"], L"song");
    EXPECT_EQ(map[L"path.extension"], L"mp3");
    // A stored property that happens to be called MediumID must not pass for the medium's real id.
    EXPECT_EQ(map.count(L"MediumID"), 0u);
    EXPECT_EQ(map[L"shareAccessCounts"], L"3");
    EXPECT_EQ(map[L"sharePersonKeys"], L"keyA, keyB");
    EXPECT_EQ(map[L"shareEmails"], L"a@example.org, b@example.org");
    EXPECT_EQ(map[L"shareDates"], L"2025-11-01 09:00:00, 2025-12-01 09:00:00");
    EXPECT_EQ(map[L"shareLastAccessTimes"], L"2026-01-01 10:00:00, 2026-01-02 10:00:00");
    // The end of a medium is noticed only by stepping onto the next one's first row. That row is
    // left unread, so the next call must start from it without a step.
    ASSERT_TRUE(available);
    EXPECT_EQ(statement.ColumnInt64(0), plain);

    VectorInfo_s next;
    CMediumManager::addShareProperties(plain, statement, next, available);
    EXPECT_EQ(next, (VectorInfo_s{{L"title", L"Other"}})); // not shared: no share key
    // The last medium ends with the statement itself, which clears the flag.
    EXPECT_FALSE(available);
}

TEST_F(SharePropertiesTest, ColumnsTheStatementLacksReadAsEmpty)
{
    const int64_t id = medium({{L"title", L"Song"}, {L"genre", L"Jazz"}});
    // Only id, name and value are selected, without the node and share columns of the other query.
    DBStatement statement = first(L"SELECT m.MediumID, pn.Text AS name, pv.Text AS value FROM Mediums AS m "
                                  L"JOIN MediumPropMap AS mpm ON mpm.MediumID=m.MediumID "
                                  L"JOIN Property AS p ON p.PropID=mpm.PropID "
                                  L"JOIN PropName AS pn ON pn.PropNameID=p.PropNameID "
                                  L"JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID ORDER BY m.MediumID");
    VectorInfo_s map;
    CMediumManager::addShareProperties(id, statement, map, available);
    // The whole map is compared, so a missing column may not leave even an empty key behind.
    EXPECT_EQ(map, (VectorInfo_s{{L"genre", L"Jazz"}, {L"title", L"Song"}}));
    EXPECT_FALSE(available);
}

} // namespace
