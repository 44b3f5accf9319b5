// The expression compiler on a real login file: the statements it writes
// and the media they select.

#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CKivSearchAPI.h"
#include "kiv/store/CSorting.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"

#include "CiSkip.h"
#include "ModelTestSupport.h"
#include "SearchTreeText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <string>
#include <vector>

namespace {

// Compiles search expressions to SQL against a real login database and checks which media the
// statements select. Both fixtures take the same path: the query text is parsed into a tree, its
// conditions are merged, and getOptQuery() writes a statement that yields medium ids, which the
// tests then embed in larger selects and run. ExpressionCompiler uses six hand-picked media whose
// ids can be listed as expected results. AndOfConditions generates 48 media and compares the
// compiled AND with a plain INTERSECT of its operands, row by row, before looking at the shape of
// the SQL itself.
struct Medium {
    const wchar_t* id;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> properties;
};

// A small library: two media with both tags, one each, a playlist, and
// values with quotes, percent signs and underscores.
const Medium kMedia[] = {
    {L"M0", {{L"tags", L"rock"}, {L"tags", L"live"}, {L"artist", L"Abba"}, {L"year", L"1995"}, {L"mediaType", L"audio.file"},
             {L"title", L"Dancing Queen"}}},
    {L"M1", {{L"tags", L"rock"}, {L"artist", L"O'Brien"}, {L"year", L"1985"}, {L"mediaType", L"audio.file"},
             {L"width", L"640"}}},
    {L"M2", {{L"tags", L"live"}, {L"artist", L"100% Pure"}, {L"year", L"2001"}, {L"mediaType", L"video.file"},
             {L"width", L"1280"}}},
    {L"M3", {{L"genre", L"jazz"}, {L"title", L"a_b"}, {L"mediaType", L"photo.file"}, {L"comment", L"back\\slash"}}},
    {L"M4", {{L"tags", L"rock"}, {L"tags", L"live"}, {L"artist", L"Abba"}, {L"year", L"1999"}, {L"mediaType", L"audio.file"}}},
    {L"P1", {{L"title", L"Party"}, {L"mediaType", L"playlist.web"}}},
};

// The fixture over kMedia, with one playlist and two shares on top. The expected ids in the tests
// below depend on these rows, so a medium added here can change many of them.
class ExpressionCompiler : public BuiltLibraryTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the media below are written through its holder.
        BuiltLibraryTest::SetUp();
        for (const Medium& m : kMedia) {
            CMedium medium(holder.get(), m.id);
            // The medium is stored before its properties, which attach to it. A name that repeats,
            // such as the two tags of M0, adds a second value and does not replace the first.
            ASSERT_EQ(medium.addToDB(), 0);
            for (const auto& [name, value] : m.properties) {
                CMediumProperty property(value, name, holder.get());
                ASSERT_EQ(medium.setProperty(property), 0) << name;
            }
            medium.linkWithUser(true);
        }
        // P1 holds M2; M1 is shared directly with user 7, P1 with user 8.
        ASSERT_TRUE(run(L"INSERT INTO PlaylistMap (PlaylistID, MediumID, Position) SELECT p.MediumID, m.MediumID, 0 "
                        L"FROM Mediums p, Mediums m WHERE p.MediumIDStr='P1' AND m.MediumIDStr='M2'"));
        // The playlist map joins numeric ids, which the database hands out, so they are looked up
        // by id string above; the share map further down stores the id string itself.
        ASSERT_TRUE(run(L"INSERT INTO ShareUsers (ShareUserID, PersonPublicKey, ContactEmail) VALUES "
                        L"(7, 'key7', 'seven@x.org'), (8, 'key8', 'eight@x.org')"));
        // The two shares differ in each column that the tests query: with 3 and 1 accesses
        // shareAccessCounts>=2 leaves M1 only, and with dates in 2024 and 2023 shareDates<2024
        // leaves P1 and, through it, M2.
        ASSERT_TRUE(run(L"INSERT INTO ShareMap (MediumIDStr, ShareUserID, ShareDate, LastAccessTime, AccessCount) "
                        L"VALUES ('M1', 7, '2024-01-02 03:04:05', '2024-02-01 00:00:00', 3), "
                        L"('P1', 8, '2023-05-06 07:08:09', '2023-06-01 00:00:00', 1)"));
    }

    /// The compiled statement of a query (merged as the search requests do).
    std::wstring compile(const std::wstring& query, const std::vector<int64_t>& shareUsers = {},
                         const std::wstring& groupBy = L"")
    {
        CKivSearchAPI api;
        std::unique_ptr<CBinaryTree> tree;
        EXPECT_EQ(api.parse(tree, query), 0) << testing::PrintToString(query);
        // Merging has to happen between parsing and compiling: it changes the tree in place, and
        // the statement is written from the merged tree.
        CBinaryTree::mergeConditions(tree.get());
        std::wstring sql;
        // An empty shareUsers sets no restriction; with ids in it, the statement is limited to
        // what is shared with those users.
        EXPECT_EQ(CBinaryTree::getOptQuery(tree.get(), holder.get(), sql, shareUsers, L"", groupBy, 0, L""), 0);
        return sql;
    }

    /// The ids of the media a statement selects, sorted and joined by ",";
    /// "SQL ERROR" when the database refuses it.
    std::wstring select(const std::wstring& sql)
    {
        DBResultTable table;
        // The compiled statement has to work as a subselect with a single column of medium ids.
        // Duplicates in it do not show, since IN lists each medium once, and the ORDER BY makes
        // the joined text comparable.
        if (!holder->connection->Execute(L"SELECT MediumIDStr FROM Mediums WHERE MediumID IN (" + sql +
                                             L") ORDER BY MediumIDStr",
                                         table))
            return L"SQL ERROR";
        std::wstring out;
        table.first();
        for (std::size_t i = 0; i < table.getRowCount(); ++i, table.next())
            out += (out.empty() ? L"" : L",") + table.getString(0);
        return out;
    }

    std::wstring found(const std::wstring& query, const std::vector<int64_t>& shareUsers = {})
    {
        return select(compile(query, shareUsers));
    }
};

} // namespace

// Checks results, not SQL text, so the compiler may change its statements freely as long as the
// same media come out.
TEST_F(ExpressionCompiler, QueriesSelectTheirMedia)
{
    struct Case {
        const wchar_t* query;
        const wchar_t* ids;
    };
    // Some cases tell two readings apart. In "mediaType=audio OR mediaType=video AND artist=Abba"
    // the AND binds first, so M1 stays; read from left to right it would drop out. "width>700" has
    // to compare numbers, since as text 1280 sorts before 700. "width>abc" selects both media that
    // have a width, and a="" selects everything, because no medium has that property.
    const Case cases[] = {
        {L"mediaType=audio", L"M0,M1,M4"},
        {L"mediaType = (audio , video)", L"M0,M1,M2,M4"},
        {L"artist=Abba", L"M0,M4"},
        {L"artist=abba OR artist=\"O'Brien\"", L"M0,M1,M4"},
        {L"tags=rock", L"M0,M1,M4"},
        // Media holding both values, not either.
        {L"tags=rock AND tags=live", L"M0,M4"},
        {L"tags=rock tags=live", L"M0,M4"},
        {L"tags=rock OR tags=live", L"M0,M1,M2,M4"},
        {L"(tags=rock OR tags=jazz) AND tags=live", L"M0,M4"},
        {L"tags=rock AND (tags=live OR tags=jazz)", L"M0,M4"},
        {L"year>=1990 AND year<2000", L"M0,M4"},
        {L"year=1999 AND year>=1990 AND year<2000", L"M4"},
        {L"year>=1990 AND artist=Abba AND year<1998", L"M0"},
        {L"width>700", L"M2"},
        {L"width>abc", L"M1,M2"},
        {L"a=1 AND (b=2 OR c=3)", L""},
        {L"mediaType=audio AND (artist=Abba OR year=1985)", L"M0,M1,M4"},
        {L"mediaType=audio OR mediaType=video AND artist=Abba", L"M0,M1,M4"},
        {L"kivMediumId=(M1 , M3)", L"M1,M3"},
        {L"kivMediumId!=M1", L"M0,M2,M3,M4,P1"},
        {L"playlist=P1", L"M2"},
        // A shared playlist is itself shared, and its media through it.
        {L"shareEmails=seven@x.org", L"M1"},
        {L"shareEmails=eight@x.org", L"M2,P1"},
        {L"shareAccessCounts>=2", L"M1"},
        {L"shareDates<2024", L"M2,P1"},
        {L"shareEmails=^seven@", L"M1"},
        {L"shareEmails=^seven_", L""},
        {L"shareEmails=^sev%", L""},
        {L"artist=\"O'Brien\"", L"M1"},
        {L"artist=\"100%\"", L"M2"},
        {L"artist=^100%", L"M2"},
        {L"comment=\"back\\\\slash\"", L"M3"},
        {L"kivMediumId=\"__kiv_wW_!!_INVALID_VALUE_!!_Ww_kiv__\"", L""},
        {L"artist=\"__kiv_wW_!!_INVALID_VALUE_!!_Ww_kiv__\"", L""},
        // "=~": the text anywhere in the value, without case; its '%', '_'
        // and quotes stand for themselves.
        {L"title=~ancin", L"M0"},
        {L"title=~\"NG QU\"", L"M0"},
        {L"title=~_", L"M3"},
        {L"artist=~\"0% p\"", L"M2"},
        {L"artist=~%", L"M2"},
        {L"artist=~\"'b\"", L"M1"},
        {L"comment=~\"k\\\\s\"", L"M3"},
        {L"artist=~bb OR artist=~brien", L"M0,M1,M4"},
        {L"mediaType=audio artist=~BB", L"M0,M4"},
        {L"shareEmails=~\"@X.org\"", L"M1,M2,P1"},
        {L"nosuchproperty=x", L""},
        {L"a=\"\"", L"M0,M1,M2,M3,M4,P1"},
    };
    for (const Case& c : cases) {
        const std::wstring sql = compile(c.query);
        // The query and its SQL go into the message because the list of ids alone would not tell
        // which case failed.
        EXPECT_EQ(select(sql), c.ids) << testing::PrintToString(std::wstring(c.query)) << "\n"
                                      << testing::PrintToString(sql);
    }
}

// The restriction has to hold whatever the condition says. An empty query and a="" match
// everything and still give only M1 for user 7, while an address of user 7 searched for user 8
// gives nothing. M2 has no share of its own and appears for user 8 through the playlist P1.
TEST_F(ExpressionCompiler, ShareSearchesSeeOnlySharedMedia)
{
    struct Case {
        const wchar_t* query;
        std::vector<int64_t> users;
        const wchar_t* ids;
    };
    const Case cases[] = {
        {L"", {7}, L"M1"},
        {L"", {8}, L"M2,P1"},
        {L"", {7, 8}, L"M1,M2,P1"},
        // Sorted properties, through the sort tables.
        {L"mediaType=audio", {7, 8}, L"M1"},
        {L"artist=\"O'Brien\"", {7}, L"M1"},
        {L"artist=\"O'Brien\"", {8}, L""},
        {L"year>=1990", {7, 8}, L"M2"},
        {L"tags=live", {7, 8}, L"M2"},
        {L"kivMediumId=(M1 , M2 , M0)", {7, 8}, L"M1,M2"},
        {L"shareEmails=seven@x.org", {7}, L"M1"},
        {L"shareEmails=seven@x.org", {8}, L""},
        {L"a=\"\"", {7}, L"M1"},
    };
    for (const Case& c : cases) {
        const std::wstring sql = compile(c.query, c.users);
        EXPECT_EQ(select(sql), c.ids) << testing::PrintToString(std::wstring(c.query)) << "\n"
                                      << testing::PrintToString(sql);
    }
}

// SQLite limits how deep an expression may nest and how many selects a compound may join. These
// queries are big enough to run into such limits if the compiler simply stacked one select per
// condition, so the test asks whether the database accepts them, not what they find.
TEST_F(ExpressionCompiler, TheLargestAcceptedQueriesStayValidSql)
{
    std::wstring alternating, nested, values, words;
    // Five changes between AND and OR along a chain of 256 conditions.
    for (int i = 0; i < 255; ++i) alternating += L"artist=a" + std::to_wstring(i) + (i / 50 % 2 ? L" OR " : L" AND ");
    // The operator switches after every 50 conditions: AND for 0 to 49, OR for 50 to 99 and so on
    // up to the last OR block from 250 to 254. This one closes the chain as number 256.
    alternating += L"artist=z";
    for (int i = 0; i < 63; ++i) nested += std::wstring(i < 5 && i % 2 ? L"(tags=x OR " : L"(tags=y AND ");
    // The 63 brackets opened above are closed here. Only levels 1 and 3 are ORs, so the nesting
    // changes operator near the outside and is a plain run of ANDs further in.
    nested += L"tags=rock" + std::wstring(63, L')');
    // With "rock" added in the loop below, the list holds 200 values.
    for (int i = 0; i < 199; ++i) values += L"v" + std::to_wstring(i) + L" , ";
    for (int i = 0; i < 11; ++i) words += L"w" + std::to_wstring(i) + L"/";
    // A chain of 255 ORs where each operand but the last is itself a list of two values, so
    // neither kind of alternative is tested alone.
    const std::wstring ors = [] {
        std::wstring out;
        for (int i = 0; i < 255; ++i) out += L"tags = (a" + std::to_wstring(i) + L" , b) OR ";
        return out + L"tags=c";
    }();
    for (const std::wstring& query : {alternating, nested, L"tags = (" + values + L"rock)", ors,
                                      L"path=\"" + words + L"\"", L"comment=\"" + words + L"\""}) {
        // Every query runs with and without share users, because the restriction adds SQL of its
        // own around a statement that is already large.
        for (const std::vector<int64_t>& users : {std::vector<int64_t>{}, std::vector<int64_t>{7, 8}}) {
            const std::wstring sql = compile(query, users);
            EXPECT_NE(select(sql), L"SQL ERROR") << testing::PrintToString(query.substr(0, 80));
        }
    }
}

TEST_F(ExpressionCompiler, JoinsRunOnTheLibraryAndTheSchemaShowsTheTriggers)
{
    // The number becomes part of the table aliases in the join, which is why the columns below are
    // named pv1 and nt1. Both have to change together.
    const int join = 1;
    struct Case {
        const wchar_t* field;
        std::list<std::wstring> parents;
        const wchar_t* column;
        const wchar_t* rows;
    };
    // A medium gives one row per value, so the two tags of M0 make two rows. mediaType yields its
    // top level, "audio", not "audio.file". M0 and M4 are in no playlist and drop out of that join
    // altogether.
    const Case cases[] = {
        {L"artist", {}, L"pv1.Text", L"M0:Abba,M4:Abba"},
        {L"tags", {}, L"pv1.Text", L"M0:live,M0:rock,M4:live,M4:rock"},
        {L"mediaType", {}, L"nt1.Text", L"M0:audio,M4:audio"},
        {L"playlist", {}, L"pv1.Text", L""},
    };
    for (const Case& c : cases) {
        DBResultTable table;
        // Ordering by both columns fixes the sequence of several values: "live" comes before
        // "rock" although it was stored after it.
        const std::wstring sql = L"SELECT m.MediumIDStr, " + std::wstring(c.column) + L" FROM Mediums AS m\n" +
                                 CSorting::getGroupJoin(c.field, &join, c.parents) +
                                 L" WHERE m.MediumIDStr IN ('M0', 'M4') ORDER BY 1, 2";
        ASSERT_TRUE(holder->connection->Execute(sql, table)) << testing::PrintToString(sql);
        std::wstring rows;
        table.first();
        for (std::size_t i = 0; i < table.getRowCount(); ++i, table.next())
            rows += (rows.empty() ? L"" : L",") + table.getString(0) + L":" + table.getString(1);
        EXPECT_EQ(rows, c.rows) << testing::PrintToString(std::wstring(c.field));
    }
    // Only acceptance by the database is checked for the sort joins. P1 is passed as the parent
    // for every field, including those that have nothing to do with playlists.
    for (const wchar_t* field : {L"title", L"virtualPath", L"playlist", L"shareEmails", L"creationDate.year"}) {
        DBResultTable table;
        EXPECT_TRUE(holder->connection->Execute(L"SELECT m.MediumIDStr FROM Mediums AS m\n" +
                                                    CSorting::getSortJoin(field, &join, {L"P1"}),
                                                table))
            << testing::PrintToString(std::wstring(field));
    }

    // Reads the schema through the sqlite3 program. The command sits in single quotes, so it must
    // not contain one itself. Error output is merged in, which lets the check below show why the
    // program did not run; if the pipe cannot be opened, the result is empty.
    auto shell = [this](const std::string& command) {
        FILE* pipe = popen(("sqlite3 '" + db + "' '" + command + "' 2>&1").c_str(), "r");
        std::string out;
        char buffer[4096];
        for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        if (pipe) pclose(pipe);
        return out;
    };
    const std::string artist = shell(".schema Medium_artist");
    // A missing program gives text without CREATE, which is told apart here from a schema that
    // lacks a trigger.
    if (artist.find("CREATE") == std::string::npos) KIV_SKIP_OR_FAIL("no sqlite3 program: " + artist);
    for (const char* part : {"CREATE TABLE Medium_artist", "CREATE INDEX artist2 ON Medium_artist(PropValueID)",
                             "CREATE TRIGGER Insert_artist AFTER INSERT ON Medium_artist",
                             "CREATE TRIGGER Update_artist AFTER UPDATE ON Medium_artist",
                             "CREATE TRIGGER Delete_artist AFTER DELETE ON Medium_artist"})
        EXPECT_NE(artist.find(part), std::string::npos) << part << "\n" << artist;
    const std::string mediums = shell(".schema Mediums");
    EXPECT_NE(mediums.find("CREATE TRIGGER Update_Mediums AFTER UPDATE ON Mediums"), std::string::npos) << mediums;
    // The trigger calls a function that is not built into SQLite. Printing the schema does not
    // fire triggers, so the sqlite3 program can show this one without knowing the function.
    EXPECT_NE(mediums.find("SELECT invalidate_all();"), std::string::npos);
}

namespace {

// Songs, pictures and a video with values that repeat, differ only in case
// or are missing, so that sorts meet ties and groups meet empty values.
class AndOfConditions : public BuiltLibraryTest {
protected:
    // All values derive from i, so every run builds the same library. For i = 1 that is K129:
    // audio.file, "Song 1", artist abba, album Arrival, no genre, track 2, rating 1, year 1992,
    // created 2021-02-11, tagged live.
    void SetUp() override
    {
        BuiltLibraryTest::SetUp();
        const wchar_t* const artists[] = {L"Abba", L"abba", L"Queen", L"Muse"};
        const wchar_t* const albums[] = {L"Gold", L"Arrival", L"gold"};
        const wchar_t* const genres[] = {L"jazz", L"rock", L"pop"};
        const wchar_t* const kinds[] = {L"audio.file", L"audio.file", L"photo.file", L"audio.web", L"video.file"};
        // One transaction spans all 48 media, so they are committed together at the end.
        ASSERT_TRUE(holder->connection->BeginTransaction());
        for (int i = 0; i < 48; ++i) {
            // 29 and 48 share no factor, so the ids run through K100 to K147 without a repeat but
            // out of step with insertion: i = 1 gives K129 and i = 2 gives K110. An order that
            // merely follows storage is thus not the order of the ids.
            CMedium medium(holder.get(), L"K" + std::to_wstring(100 + (i * 29) % 48));
            ASSERT_EQ(medium.addToDB(), 0);
            std::vector<std::pair<std::wstring, std::wstring>> values = {{L"mediaType", kinds[i % 5]},
                                                                         {L"title", L"Song " + std::to_wstring(i % 7)}};
            // The different divisors leave gaps that do not line up: artist is missing for every
            // sixth medium, album for every fourth, and genre wherever i % 5 is 1.
            if (i % 6) values.emplace_back(L"artist", artists[i % 4]);
            if (i % 4) values.emplace_back(L"album", albums[i % 3]);
            if (i % 5 != 1) values.emplace_back(L"genre", genres[(i / 2) % 3]);
            values.emplace_back(L"trackNumber", std::to_wstring(1 + i % 9));
            // A rating can be missing or be 0, as for i = 4; "rating>0" has to leave out both.
            if (i % 3) values.emplace_back(L"rating", std::to_wstring(i % 4));
            values.emplace_back(L"year", std::to_wstring(1985 + (i * 7) % 30));
            values.emplace_back(L"creationDate", L"20" + std::to_wstring(20 + i % 4) + L"-0" + std::to_wstring(1 + i % 9) +
                                                     L"-1" + std::to_wstring(i % 10) + L" 10:00:00");
            // Odd media get one tag here, and every seventh gets rock below. Both tags meet on i =
            // 7 and i = 35 only, which are the media that "tags=rock AND tags=live" has to find.
            if (i % 2) values.emplace_back(L"tags", i % 3 ? L"live" : L"rock");
            if (i % 7 == 0) values.emplace_back(L"tags", L"rock");
            values.emplace_back(L"virtualPath", std::wstring(L"1/Music/") + (i % 2 ? L"a" : L"b") + L"/" +
                                                    std::to_wstring(i) + L".mp3");
            for (const auto& [name, value] : values) {
                CMediumProperty property(value, name, holder.get());
                ASSERT_EQ(medium.setProperty(property), 0) << name;
            }
            medium.linkWithUser(true);
        }
        ASSERT_TRUE(holder->connection->CommitTransaction());
    }

    std::wstring compiled(const std::wstring& query)
    {
        CKivSearchAPI api;
        std::unique_ptr<CBinaryTree> tree;
        EXPECT_EQ(api.parse(tree, query), 0) << testing::PrintToString(query);
        CBinaryTree::mergeConditions(tree.get());
        std::wstring sql;
        EXPECT_EQ(CBinaryTree::getOptQuery(tree.get(), holder.get(), sql, {}, L"", L"", 0, L""), 0);
        return sql;
    }

    /// Every row of a statement, its columns joined, in the order it gives them.
    std::vector<std::string> rows(const std::wstring& sql)
    {
        std::vector<std::string> out;
        const std::string text = kiv::platform::wideToUtf8(sql);
        sqlite3_stmt* statement = nullptr;
        // The statement runs on the connection the library was built with, through SQLite
        // directly, so that each column is read as text in the order the rows arrive.
        EXPECT_EQ(sqlite3_prepare_v2(holder->connection->getHandle(), text.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << text;
        // If preparing failed, the statement is null: the loop is skipped, and finalising a null
        // statement does nothing.
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const unsigned char* cell = sqlite3_column_text(statement, c);
                // The text is copied at once because SQLite keeps the cell only until the next
                // step. NULL gets a spelling of its own, so it does not compare equal to an empty
                // text.
                row += (c ? "|" : "") + std::string(cell ? reinterpret_cast<const char*>(cell) : "(null)");
            }
            out.push_back(row);
        }
        sqlite3_finalize(statement);
        return out;
    }
};

} // namespace

TEST_F(AndOfConditions, ListingsGroupsAndTotalsKeepTheirRowsAndOrderAgainstTheIntersection)
{
    // The media server's own forms: its containers' conditions, a word of
    // each level below, and its sorts and groupings. The plain form of each
    // is its operands' statements joined by INTERSECT, every operand
    // compiled by itself.
    struct Case {
        // The first operand also serves as the yardstick: its list alone is what the later
        // operands are expected to narrow.
        std::vector<const wchar_t*> operands;
        std::vector<SortRule> sorts;
        std::vector<SortRule> groups;
    };
    const std::vector<SortRule> byTrack = {{L"album", 0}, {L"trackNumber", 32}};
    const Case cases[] = {
        {{L"mediaType=audio", L"genre=jazz"}, {{L"artist", 0}, {L"album", 0}, {L"trackNumber", 32}}, {{L"artist", 0}}},
        {{L"mediaType=audio", L"genre=rock", L"artist=abba"}, byTrack, {{L"album", 0}}},
        {{L"mediaType=audio", L"artist=Abba", L"album=gold"}, byTrack, {}},
        {{L"mediaType=audio", L"rating>0"}, {{L"rating", 32 | 2}, {L"title", 0}}, {{L"genre", 0}}},
        {{L"mediaType=audio", L"totalAccessCount>0"}, {{L"title", 0}}, {}},
        {{L"mediaType=audio", L"artist!=Abba"}, {{L"title", 2}}, {{L"album", 0}}},
        {{L"mediaType=audio", L"(genre=jazz OR genre=pop)"}, {{L"title", 0}}, {{L"genre", 0}}},
        {{L"mediaType=audio", L"year>=1990", L"year<2005"}, {{L"year", 32}}, {}},
        {{L"mediaType=photo", L"creationDate.year=2021"}, {{L"creationDate", 2}}, {}},
        {{L"mediaType=audio.web", L"rating>0"}, {{L"rating", 32 | 2}, {L"title", 0}}, {}},
        {{L"(mediaType=video OR mediaType=audio)", L"title=\"Song 3\""}, {{L"title", 0}}, {}},
        {{L"mediaType=audio.file", L"virtualPath=\"1/Music/a\""}, {{L"album", 0}, {L"trackNumber", 32}}, {}},
        {{L"tags=rock", L"tags=live"}, {{L"title", 0}}, {{L"artist", 0}}},
        {{L"mediaType=audio", L"kivMediumId!=(K100 , K101)"}, {{L"title", 0}}, {}},
    };
    // Counts the cases whose list is neither empty nor as long as that of the first operand alone.
    int narrowed = 0;
    for (const Case& c : cases) {
        std::wstring query, plain;
        for (const wchar_t* operand : c.operands) {
            query += (query.empty() ? L"" : L" AND ") + std::wstring(operand);
            // Each operand is compiled alone and the results are intersected by the database, so
            // this side does not go through the compiler's handling of AND.
            plain += (plain.empty() ? L"" : L"\n INTERSECT \n") + compiled(operand);
        }
        const std::wstring kept = compiled(query);
        SCOPED_TRACE(kiv::platform::wideToUtf8(query));
        CKivSearchAPI api(L"", L"", query, L"title", L"", L"", 0, 0, holder.get(), nullptr);
        const auto forms = [&](const std::wstring& condition) {
            // The builders take the condition from this member, so it has to be set before they
            // are called. One api object serves both sides, which leaves the condition as their
            // only difference.
            api.m_compiledSql = condition;
            std::vector<std::wstring> out = {api.buildItemIdsQuery(c.sorts, {}, 0), api.buildItemIdsQuery(c.sorts, {}, 5),
                                             L"SELECT COUNT(DISTINCT m.MediumID) FROM Mediums m WHERE m.Available!=0 AND "
                                             L"m.MediumID IN (\n" + condition + L"\n)"};
            // The grouped form exists only for cases that name a grouping; the other three are
            // built for every case.
            if (!c.groups.empty())
                out.push_back(CKivSearchAPI::completeGroupQuery(api.getGroup2SQLQuery(c.groups, c.sorts, {}, 0), condition));
            return out;
        };
        const std::vector<std::wstring> ours = forms(kept), theirs = forms(plain);
        for (std::size_t f = 0; f < ours.size(); ++f) {
            const std::vector<std::string> expected = rows(theirs[f]);
            // The comparison includes the order, so media that tie under the sort rules also have
            // to come out in the same sequence on both sides.
            EXPECT_EQ(rows(ours[f]), expected) << kiv::platform::wideToUtf8(ours[f]);
            if (f == 0 && !expected.empty() && expected.size() < rows(forms(compiled(c.operands[0]))[0]).size())
                ++narrowed;
        }
    }
    // The later conditions narrow most lists: the comparison has something to tell apart.
    EXPECT_GE(narrowed, 10);
}

// Looks at the SQL text, because both forms select the same media and results could not tell them
// apart. A change in the wording or line breaks of the compiled statement therefore has to be
// followed here.
TEST_F(AndOfConditions, AConditionIsAskedPerMediumOnlyWhenItIsOneSelect)
{
    // The type condition of a container, ANDed with a word of a level
    // below: asked for the media of the word only.
    const std::wstring probed = compiled(L"mediaType=audio AND genre=jazz");
    EXPECT_NE(probed.find(L") AS b WHERE EXISTS (SELECT 1 FROM (\n"), std::wstring::npos) << kiv::platform::wideToUtf8(probed);
    EXPECT_EQ(probed.find(L"INTERSECT"), std::wstring::npos);
    // A long AND stays one flat statement: one more condition each.
    const std::wstring three = compiled(L"mediaType=audio AND genre=jazz AND artist=Abba");
    // The second search starts one character after the first hit, so finding nothing means that
    // the outer select occurs once and the third condition was not wrapped around the first two.
    EXPECT_EQ(three.find(L"SELECT b.DBMediumID", three.find(L"SELECT b.DBMediumID") + 1), std::wstring::npos)
        << kiv::platform::wideToUtf8(three);
    EXPECT_NE(three.find(L"\n AND EXISTS (SELECT 1 FROM (\n"), std::wstring::npos);
    // An OR on the left is a compound: the intersection stays.
    const std::wstring compound = compiled(L"(genre=jazz OR genre=pop) AND mediaType=audio");
    EXPECT_NE(compound.find(L"\n INTERSECT \n"), std::wstring::npos) << kiv::platform::wideToUtf8(compound);
    // The alias b belongs to the EXISTS form, so its absence shows that the two forms were not
    // mixed.
    EXPECT_EQ(compound.find(L"b.DBMediumID"), std::wstring::npos);
}
