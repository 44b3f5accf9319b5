// The items rows of real media on a built library, read into bus records.
#include "ModelTestSupport.h"

#include "kiv/search/CKivSearchAPI.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/store/CMedium.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/vek/VUtil.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The items query's columns over the store's tables, one row per property
// value, node and share user, in a fixed order within each medium.
const std::wstring kItemsRows =
    L"SELECT m.MediumID AS DBMediumID, m.MediumIDStr AS kivMediumId, pn.Text AS name, pv.Text AS value, "
    L"nn.Text AS nodeName, nt.Text AS nodeValue, sm.AccessCount AS shareAccessCount, "
    L"sm.LastAccessTime AS shareLastAccessTime, sm.ShareDate AS shareDate, su.PersonPublicKey AS shareUserKey, "
    L"su.ContactEmail AS shareUserEmail FROM Mediums AS m "
    L"JOIN MediumPropMap AS mpm ON mpm.MediumID=m.MediumID JOIN Property AS p ON p.PropID=mpm.PropID "
    L"JOIN PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID "
    L"LEFT JOIN PropNodeMap AS pnm ON pnm.PropValueID=p.PropValueID LEFT JOIN Node AS n ON n.NodeID=pnm.NodeID "
    L"LEFT JOIN NodeName AS nn ON nn.NodeNameID=n.NodeNameID LEFT JOIN NodeText AS nt ON nt.NodeTextID=n.NodeTextID "
    L"LEFT JOIN ShareMap AS sm ON sm.MediumIDStr=m.MediumIDStr "
    L"LEFT JOIN ShareUsers AS su ON su.ShareUserID=sm.ShareUserID ";
// The rows of one medium must lie together, because collectItemsInfo reads one run of rows and
// stops where DBMediumID changes. Within a medium the rowid of the link gives the order in which
// the values were linked, then come the node's position and the share user. A medium with two
// values and three share users gives at least six rows.
const std::wstring kItemsQuery = kItemsRows + L"ORDER BY m.MediumID, mpm.rowid, n.Position, su.ShareUserID";

using Properties = std::vector<std::pair<std::wstring, std::wstring>>;

// Writes media and shares into a built library, then hands one stepped statement to
// collectItemsInfo. The statement and the available flag travel together: items() sets both, and
// each collectItemsInfo call takes them over where the one before left off.
class ItemsInfoTest : public BuiltLibraryTest {
protected:
    /// A new medium with the properties in this order; its MediumID.
    int64_t medium(const Properties& properties, std::wstring* id = nullptr)
    {
        CMedium created(holder.get());
        // This method returns a value, so its checks are EXPECT ones: googletest's ASSERT macros
        // return without a value and compile only in void functions such as share().
        EXPECT_EQ(created.addToDB(), 0);
        std::set<std::wstring> given;
        for (const auto& [name, value] : properties) {
            // insert() reports false for a name met before. With title, tags, tags the first two
            // go through setPropertyValue on the medium itself and the third takes the way below.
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
            // Only the MediumID of the link changes. Its rowid stays, so the value keeps its place
            // in the order by mpm.rowid: a second title given after three tags is read after them.
            EXPECT_TRUE(run(L"UPDATE MediumPropMap SET MediumID=" + std::to_wstring(created.getDBId()) +
                            L" WHERE MediumID=" + from));
            // The helper medium has lost its links by now; its row goes too, so that Mediums holds
            // just the media the test asked for.
            EXPECT_TRUE(run(L"DELETE FROM Mediums WHERE MediumID=" + from));
        }
        if (id) *id = created.getKivId();
        return created.getDBId();
    }
    void share(const std::wstring& mediumId, int user, const std::wstring& key, const std::wstring& email,
               int count, const std::wstring& lastAccess, const std::wstring& date)
    {
        const std::wstring u = std::to_wstring(user);
        ASSERT_TRUE(run(L"INSERT OR IGNORE INTO ShareUsers(ShareUserID, PersonPublicKey, ContactEmail) VALUES(" + u +
                        L", '" + key + L"', '" + email + L"')"));
        ASSERT_TRUE(run(L"INSERT INTO ShareMap(ShareUserID, MediumIDStr, AccessCount, LastAccessTime, ShareDate) "
                        L"VALUES(" + u + L", '" + mediumId + L"', " + std::to_wstring(count) + L", '" + lastAccess +
                        L"', '" + date + L"')"));
    }
    /// The items statement on its first row.
    DBStatement items(const std::wstring& sql = kItemsQuery)
    {
        DBStatement statement = holder->connection->GetStatement(sql);
        // collectItemsInfo expects a statement that already stands on a row, so the first step is
        // taken here and its result kept for the call.
        available = statement.Step();
        EXPECT_TRUE(available);
        return statement;
    }
    static std::wstring text(const VARIANT& record, LONG element) { return VUtil::GetElementWString(record, element); }
    static VARTYPE typeOf(const VARIANT& record, LONG element)
    {
        HeldVariant value;
        VUtil::GetElement_VARIANT(record, element, value.v);
        return value.v.vt;
    }
    static std::vector<std::wstring> texts(const VARIANT& record, LONG element)
    {
        HeldVariant list;
        VUtil::GetElement_VARIANT(record, element, list.v);
        std::vector<std::wstring> out;
        for (LONG i = 0; i < VUtil::GetArrayLength(list.v); ++i) out.push_back(VUtil::GetElementWString(list.v, i));
        return out;
    }

    // True while the statement stands on a row not yet read. It goes into collectItemsInfo and
    // comes back changed, false once the rows have run out.
    bool available{false};
};

TEST_F(ItemsInfoTest, ValuesNodesAndIdentifierOfEachMediumInTurn)
{
    std::wstring firstId, secondId;
    // The two titles lie on either side of the tags and one property bears the name of the
    // identifier field, so that a replaced value, a growing list and a fixed field all occur in
    // one medium.
    const int64_t first = medium({{L"title", L"First"},
                                  {L"tags", L"rock"},
                                  {L"tags", L"live"},
                                  {L"tags", L"loud"},
                                  {L"kivMediumId", L"forged"},
                                  {L"title", L"Second"},
                                  {L"path", L"/media/Music/song.mp3"},
                                  {L"artist", L"Someone"}},
                                 &firstId);
    const int64_t second = medium({{L"title", L"Other"}, {L"tags", L"calm"}}, &secondId);
    // Each name is mapped to its element in the record. path.filename and path.extension are no
    // properties of their own here: they are cut from the path value, so song.mp3 gives song and
    // mp3.
    const std::map<std::wstring, int> fields = {{L"kivMediumId", 0}, {L"title", 1},           {L"tags", 2},
                                                {L"path", 3},        {L"path.filename", 4},   {L"genre", 5},
                                                {L"shareDates", 6},  {L"path.extension", 7}};
    DBStatement statement = items();

    HeldVariant record;
    EXPECT_EQ(CKivSearchAPI::collectItemsInfo(first, statement, record.v, fields, 8, available), 0);
    ASSERT_EQ(record.v.vt, VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(VUtil::GetArrayLength(record.v), 8);
    EXPECT_EQ(text(record.v, 0), firstId); // the "kivMediumId" property row does not replace it
    EXPECT_EQ(text(record.v, 1), L"Second");
    EXPECT_EQ(texts(record.v, 2), (std::vector<std::wstring>{L"rock", L"live", L"loud"}));
    EXPECT_EQ(text(record.v, 3), L"/media/Music/song.mp3");
    EXPECT_EQ(text(record.v, 4), L"song");
    EXPECT_EQ(text(record.v, 7), L"mp3");
    EXPECT_EQ(typeOf(record.v, 5), VT_EMPTY);
    EXPECT_EQ(typeOf(record.v, 6), VT_EMPTY); // not shared: no share field
    ASSERT_TRUE(available);
    // Column 0 is DBMediumID. The call had to step onto this row to see that the first medium had
    // ended, and must leave it unread for the next call.
    EXPECT_EQ(statement.ColumnInt64(0), second); // left on the next medium's first row

    // The same VARIANT again: the old record is released, the new one is the second medium's.
    EXPECT_EQ(CKivSearchAPI::collectItemsInfo(second, statement, record.v, fields, 8, available), 0);
    EXPECT_EQ(text(record.v, 0), secondId);
    EXPECT_EQ(text(record.v, 1), L"Other");
    EXPECT_EQ(text(record.v, 2), L"calm"); // one value: a text, not an array
    // The second medium has no path; the first one's must not linger in the reused VARIANT.
    EXPECT_EQ(typeOf(record.v, 3), VT_EMPTY);
    EXPECT_FALSE(available); // its last row was the statement's last
}

TEST_F(ItemsInfoTest, ShareFieldsJoinTheDistinctValuesOfTheSharedRows)
{
    std::wstring id;
    const int64_t shared = medium({{L"title", L"Song"}}, &id);
    share(id, 1, L"keyB", L"b@example.org", 3, L"2026-01-02 10:00:00", L"2025-12-01 09:00:00");
    share(id, 2, L"keyA", L"a@example.org", 3, L"2026-01-01 10:00:00", L"2025-11-01 09:00:00");
    share(id, 3, L"keyC", L"c@example.org", 7, L"2026-01-03 10:00:00", L""); // no share date: not counted
    const std::map<std::wstring, int> fields = {{L"title", 0},           {L"shareAccessCounts", 1},
                                                {L"sharePersonKeys", 2}, {L"shareEmails", 3},
                                                {L"shareDates", 4},      {L"shareLastAccessTimes", 5}};
    DBStatement statement = items();

    HeldVariant record;
    EXPECT_EQ(CKivSearchAPI::collectItemsInfo(shared, statement, record.v, fields, 6, available), 0);
    EXPECT_EQ(text(record.v, 0), L"Song");
    // Users 1 and 2 both have count 3, which is listed once. The 7 belongs to user 3, whose empty
    // share date keeps that row out of all five share fields.
    EXPECT_EQ(text(record.v, 1), L"3");
    // Sorted by text and not by user: keyB belongs to user 1 and is read first, yet keyA leads.
    EXPECT_EQ(text(record.v, 2), L"keyA, keyB");
    EXPECT_EQ(text(record.v, 3), L"a@example.org, b@example.org");
    EXPECT_EQ(text(record.v, 4), L"2025-11-01 09:00:00, 2025-12-01 09:00:00");
    EXPECT_EQ(text(record.v, 5), L"2026-01-01 10:00:00, 2026-01-02 10:00:00");
    EXPECT_FALSE(available);
}

TEST_F(ItemsInfoTest, TheSharesOfTheRowsOfAValueListCount)
{
    std::wstring id;
    const int64_t shared = medium({{L"tags", L"rock"}, {L"tags", L"live"}}, &id);
    share(id, 1, L"keyB", L"b@example.org", 3, L"2026-01-02 10:00:00", L"2025-12-01 09:00:00");
    share(id, 2, L"keyA", L"a@example.org", 3, L"2026-01-01 10:00:00", L"2025-11-01 09:00:00");
    // One share user's rows after the other's: the second user is met only
    // on rows that the value list steps over.
    DBStatement statement = items(kItemsRows + L"ORDER BY m.MediumID, su.ShareUserID, mpm.rowid");

    HeldVariant record;
    EXPECT_EQ(CKivSearchAPI::collectItemsInfo(shared, statement, record.v, {{L"tags", 0}, {L"sharePersonKeys", 1}}, 2,
                                              available),
              0);
    // Two tags times two users make four rows. In this order the tags come round again for the
    // second user and are listed again, while the share keys are joined as distinct texts.
    EXPECT_EQ(texts(record.v, 0), (std::vector<std::wstring>{L"rock", L"live", L"rock", L"live"}));
    EXPECT_EQ(text(record.v, 1), L"keyA, keyB");
    EXPECT_FALSE(available);
}

TEST_F(ItemsInfoTest, AFieldOutsideTheArrayIsRefusedAndTheResultKept)
{
    const int64_t id = medium({{L"title", L"Song"}});
    // With a count of 2 the valid elements are 0 and 1, so 2 is the first one past the end. The
    // last case has an ordinary element but a negative count.
    const struct {
        std::map<std::wstring, int> fields;
        int count;
    } cases[] = {
        {{{L"title", 2}}, 2},
        {{{L"title", -1}}, 2},
        {{{L"title", 0}}, -1},
    };
    for (const auto& c : cases) {
        DBStatement statement = items();
        HeldVariant record;
        // A marker in the result: it can be read back after the throw only if the check came
        // before the old value was released.
        VUtil::PutSingleRetcode(record.v, 42);
        EXPECT_THROW(CKivSearchAPI::collectItemsInfo(id, statement, record.v, c.fields, c.count, available),
                     VekInvalidParameterException)
            << c.count;
        EXPECT_EQ(VUtil::GetSingleRetcode(record.v), 42);
        statement.Reset();
    }
}

} // namespace
