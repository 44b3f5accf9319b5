// The sort tables and their triggers on a real library file.

#include "kiv/store/CSorting.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"
#include "kiv/store/CMedium.h"

#include "ModelTestSupport.h"
#include "SearchTestDatabase.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace {

// Gives the first column of the first row as an int, so it also serves to read a single value such
// as a PropValueID. SQL that does not compile, for instance because a table is missing, and a
// query without rows both give -1, which no real count can equal.
int countRows(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    // SQLite leaves the statement null when preparing fails, so this early return has nothing to
    // finalize.
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return -1;
    const int n = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    return n;
}

/// What the sqlite3 program prints for a command on the file; empty without the program.
std::string sqliteShell(const std::string& file, const std::string& command)
{
    // The single quotes carry the path and the command through the shell in one piece, so neither
    // may hold a single quote itself. Folding stderr into the output brings back the shell's own
    // "not found" message as text.
    const std::string line = "sqlite3 '" + file + "' '" + command + "' 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return std::string();
    std::string out;
    char buffer[4096];
    // The buffer is not null terminated, so the byte count goes along with it; a count of 0 ends
    // the loop at the end of the output or on a read error.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

int occurrences(const std::string& text, const std::string& needle)
{
    int n = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

} // namespace

TEST(CSorting, SortedPropertiesAreExactlyTheNineteen)
{
    const wchar_t* sorted[] = {L"artist",      L"album",       L"genre",  L"bitrate",      L"country",
                               L"creationDate", L"duration",   L"durationType", L"importedDate", L"mediaType",
                               L"rating",      L"sizeType",    L"title",  L"trackNumber",  L"virtualPath",
                               L"volumeNumber", L"width",      L"year",   L"yearDecade"};
    for (const wchar_t* name : sorted) EXPECT_TRUE(CSorting::isSortedProperty(name)) << name;
    // The match is on the whole name and its case: "Artist" and "year2" fail beside "artist" and
    // "year", and "path" fails although "virtualPath" is sorted.
    for (const wchar_t* name : {L"Artist", L"height", L"path", L"", L"artist; DROP TABLE x", L"year2"})
        EXPECT_FALSE(CSorting::isSortedProperty(name)) << name;
}

TEST(CSorting, TablesAndTriggersOnANewFile)
{
    SearchTestDatabase db;
    // The medium table's own trigger needs the table.
    ASSERT_TRUE(db.connection->Execute(L"CREATE TABLE Mediums (MediumID INTEGER PRIMARY KEY, MediumIDStr TEXT)"));
    CSorting::createTables(*db.holder);
    CSorting::createTriggers(*db.holder);
    // The counts below are taken after this second round, so they also show that repeating the
    // calls adds no table, trigger or index.
    CSorting::createTables(*db.holder); // again: nothing changes
    CSorting::createTriggers(*db.holder);
    sqlite3* handle = db.connection->getHandle();
    // An unescaped underscore in LIKE stands for any one character, so 'Medium_%' would also count
    // Mediums. The escape makes it a literal underscore.
    EXPECT_EQ(countRows(handle, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'Medium\\_%' "
                                "ESCAPE '\\'"),
              19);
    // There is no name filter here, so every trigger in the file counts, including the one on
    // Mediums.
    EXPECT_EQ(countRows(handle, "SELECT count(*) FROM sqlite_master WHERE type='trigger'"), 58);
    EXPECT_EQ(countRows(handle, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='artist2' AND "
                                "tbl_name='Medium_artist'"),
              1);

    const std::string schema = sqliteShell(db.path, ".schema");
    // Both signs of a missing program are tested before the counts: empty output when the pipe
    // could not be opened, and the shell's message otherwise.
    if (schema.empty() || schema.find("not found") != std::string::npos) KIV_SKIP_OR_FAIL("no sqlite3 program");
    // The program opens the file in a process of its own, so this sees the schema as it is stored,
    // not as the test's connection holds it. The underscore keeps CREATE TABLE Mediums out of the
    // count.
    EXPECT_EQ(occurrences(schema, "CREATE TABLE Medium_"), 19) << schema;
    EXPECT_EQ(occurrences(schema, "CREATE TRIGGER"), 58);
}

TEST(CSorting, RecordsReplaceRemoveAndInvalidate)
{
    SearchTestDatabase db;
    CSorting::createTables(*db.holder);
    // Unlike the test above, this one makes no Mediums table; what follows needs only the sort
    // tables and their triggers.
    CSorting::createTriggers(*db.holder);
    sqlite3* handle = db.connection->getHandle();

    EXPECT_EQ(CSorting(*db.holder, L"artist", 5, 100).addToDB(), 0);
    EXPECT_EQ(CSorting(*db.holder, L"artist", 5, 101).addToDB(), 0); // one value per medium
    EXPECT_EQ(CSorting(*db.holder, L"artist", 6, 100).addToDB(), 0);
    // Three adds leave two rows: medium 5 went from value 100 to 101 in place, and medium 6 may
    // hold value 100 as well, since only the medium is unique.
    EXPECT_EQ(countRows(handle, "SELECT count(*) FROM Medium_artist"), 2);
    EXPECT_EQ(countRows(handle, "SELECT PropValueID FROM Medium_artist WHERE mediumId=5"), 101);
    // One invalidation for each of the three adds is the least; the bound is open above because an
    // add that replaces a row may raise more than one.
    EXPECT_GE(db.invalidations, 3);

    // A removal must match both the medium and the value. Medium 5 holds 101 by now, so asking for
    // 100 deletes nothing, and that still counts as success.
    EXPECT_EQ(CSorting(*db.holder, L"artist", 5, 100).removeFromDB(), 0); // not its value: nothing goes
    EXPECT_EQ(countRows(handle, "SELECT count(*) FROM Medium_artist"), 2);
    EXPECT_EQ(CSorting(*db.holder, L"artist", 5, 101).removeFromDB(), 0);
    EXPECT_EQ(countRows(handle, "SELECT count(*) FROM Medium_artist"), 1);

    // A name outside the fixed list never reaches a table name.
    EXPECT_EQ(CSorting(*db.holder, L"artist VALUES (1,1); --", 1, 1).addToDB(), E_FAIL);
    // A well-formed name is refused just the same when it is not in the list, and removal makes
    // the same check as adding.
    EXPECT_EQ(CSorting(*db.holder, L"height", 1, 1).removeFromDB(), E_FAIL);
}

TEST(CSorting, DatabaseErrorsAreLoggedAndReported)
{
    // The property name is valid here, so the calls get past the name check and fail in the
    // database, on the missing Medium_title.
    SearchTestDatabase db; // no sort tables on this file
    auto logger = std::make_shared<CBBLog>(L"Sorting.log", false, 0x80000);
    logger->setLogLevel(LOG_DEBUG);
    setModuleLogger(logger);
    EXPECT_EQ(CSorting(*db.holder, L"title", 1, 2).addToDB(), E_FAIL);
    EXPECT_EQ(CSorting(*db.holder, L"title", 1, 2).removeFromDB(), E_FAIL);
    // The module's logger outlives a single test, so it is cleared here. Both references are given
    // up before the log file is read.
    setModuleLogger(nullptr);
    logger.reset();
    const std::string log = readFileBytes(kiv::platform::logFolder() + "/Sorting.log");
    EXPECT_NE(log.find("CSorting::addToDB : statement threw exception "), std::string::npos) << log;
    EXPECT_NE(log.find("CSorting::removeFromDB : statement threw exception "), std::string::npos);
}

TEST(CSorting, SortJoinsByFieldKind)
{
    // The number becomes the suffix of the aliases, 3 giving pn3 and pv3, so that several joins
    // fit in one statement. The share aliases sm and su carry no number.
    const int join = 3;
    struct Case {
        const wchar_t* field;
        std::list<std::wstring> values;
        const wchar_t* sql;
    };
    // The texts are compared exactly, line breaks and spaces included. A sorted property joins its
    // own Medium_ table, but virtualPath, though sorted, goes through the property rows of 'path'.
    // A dotted name splits into property and node name. Playlist values sit in the ON clause of a
    // LEFT JOIN, so media outside those playlists keep their rows.
    const Case cases[] = {
        {L"", {}, L""},
        {L"kivMediumId", {}, L""},
        {L"title", {},
         L"LEFT JOIN Medium_title AS pn3 ON (pn3.MediumID=m.MediumID)\nLEFT JOIN PropValue AS pv3 ON "
         L"(pv3.PropValueID=pn3.PropValueID)\n"},
        {L"virtualPath", {},
         L"LEFT JOIN MediumPropMap AS mpm3 ON ( mpm3.MediumID=m.MediumID AND +mpm3.PropNameID=\n(SELECT PropNameID FROM "
         L"PropName WHERE Text='path'))\nLEFT JOIN Property AS p3 ON (mpm3.PropID=p3.PropID)\nLEFT JOIN PropName AS pn3 ON "
         L"(p3.PropNameID=pn3.PropNameID AND pn3.Text='path')\nLEFT JOIN PropValue AS pv3 ON "
         L"(p3.PropValueID=pv3.PropValueID)\n"},
        {L"shareDates", {}, L"LEFT JOIN ShareMap AS sm ON (sm.MediumIDStr=m.MediumIDStr)\n"},
        {L"shareEmails", {},
         L"LEFT JOIN ShareMap AS sm ON (sm.MediumIDStr=m.MediumIDStr)\nLEFT JOIN ShareUsers AS su ON "
         L"(su.ShareUserID=sm.ShareUserID)\n"},
        {L"sharePersonKeys", {},
         L"LEFT JOIN ShareMap AS sm ON (sm.MediumIDStr=m.MediumIDStr)\nLEFT JOIN ShareUsers AS su ON "
         L"(su.ShareUserID=sm.ShareUserID)\n"},
        {L"playlist", {},
         L"LEFT JOIN PlaylistMap AS pm3 ON (pm3.MediumID=m.MediumID)\nLEFT JOIN Mediums AS m3 ON (pm3.PlaylistID=m3.MediumID )\n"},
        {L"playlist", {L"P1"},
         L"LEFT JOIN PlaylistMap AS pm3 ON (pm3.MediumID=m.MediumID)\nLEFT JOIN Mediums AS m3 ON (pm3.PlaylistID=m3.MediumID "
         L"AND m3.MediumIDStr IN ('P1'))\n"},
        {L"playlist", {L"P1", L"it's"},
         L"LEFT JOIN PlaylistMap AS pm3 ON (pm3.MediumID=m.MediumID)\nLEFT JOIN Mediums AS m3 ON (pm3.PlaylistID=m3.MediumID "
         L"AND m3.MediumIDStr IN ('P1', 'it''s'))\n"},
        {L"creationDate.year", {},
         L"LEFT JOIN MediumPropMap AS mpm3 ON ( mpm3.MediumID=m.MediumID AND +mpm3.PropNameID=\n(SELECT PropNameID FROM "
         L"PropName WHERE Text='creationDate'))\nLEFT JOIN Property AS p3 ON (mpm3.PropID=p3.PropID)\nLEFT JOIN PropName AS "
         L"pn3 ON (p3.PropNameID=pn3.PropNameID AND pn3.Text='creationDate')\nLEFT JOIN PropValue AS pv3 ON "
         L"(p3.PropValueID=pv3.PropValueID)\nLEFT JOIN PropNodeMap AS pnm3 ON (pnm3.PropValueID=pv3.PropValueID)\nLEFT JOIN "
         L"Node AS n3 ON (n3.NodeID=pnm3.NodeID)\nLEFT JOIN NodeName AS nn3 ON (n3.NodeNameID=nn3.NodeNameID AND "
         L"nn3.Text='year')\nLEFT JOIN NodeText AS nt3 ON (n3.NodeTextID=nt3.NodeTextID)\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSorting::getSortJoin(c.field, &join, c.values), c.sql) << testing::PrintToString(std::wstring(c.field));
    // Both halves of a dotted name end up inside SQL literals, so each has its quotes doubled: o'k
    // becomes 'o''k' and s'b becomes 's''b'.
    EXPECT_NE(CSorting::getSortJoin(L"o'k.s'b", &join, {}).find(L"Text='o''k'"), std::wstring::npos);
    EXPECT_NE(CSorting::getSortJoin(L"o'k.s'b", &join, {}).find(L"nn3.Text='s''b'"), std::wstring::npos);
}

TEST(CSorting, GroupJoinsByFieldKindAndLevel)
{
    const int join = 1;
    EXPECT_EQ(CSorting::getGroupJoin(L"", &join, {}), L"");
    EXPECT_EQ(CSorting::getGroupJoin(L"kivMediumId", &join, {}), L"");
    // For a plain sorted property and for the share fields, grouping uses the very text of the
    // sort join.
    EXPECT_EQ(CSorting::getGroupJoin(L"artist", &join, {}), CSorting::getSortJoin(L"artist", &join, {}));
    EXPECT_EQ(CSorting::getGroupJoin(L"shareEmails", &join, {}), CSorting::getSortJoin(L"shareEmails", &join, {}));

    // mediaType has a sort table, yet it is grouped by the node at position 1 of its value. These
    // are inner joins, so a medium without such a node falls out of the groups.
    const std::wstring mediaType = CSorting::getGroupJoin(L"mediaType", &join, {});
    EXPECT_NE(mediaType.find(L"pn1.Text='mediaType')\n"), std::wstring::npos);
    EXPECT_NE(mediaType.find(L" JOIN PropNodeMap AS pnm1 ON (pnm1.PropValueID=pv1.PropValueID)\n JOIN Node AS n1 ON "
                             L"(n1.NodeID=pnm1.NodeID AND n1.position=1)\n JOIN NodeText AS nt1 ON "
                             L"(n1.NodeTextID=nt1.NodeTextID)\n"),
              std::wstring::npos)
        << testing::PrintToString(mediaType);

    // Two parent values put the groups one level below them, at position 3. The second value holds
    // a quote and printf directives: the quote must come out doubled and the directives unchanged.
    const std::wstring below = CSorting::getGroupJoin(L"virtualPath", &join, {L"a", L"b'%s%n"});
    EXPECT_NE(below.find(L" JOIN Node AS n1 ON (n1.NodeID=pnm1.NodeID AND n1.position=3)\n"), std::wstring::npos);
    EXPECT_NE(below.find(L"\n JOIN PropNodeMap AS pnm12 ON (pnm12.PropValueID=pv1.PropValueID)\n JOIN Node AS n12 ON "
                         L"(n12.NodeID=pnm12.NodeID AND n12.position=2)\n JOIN NodeText AS nt12 ON "
                         L"(n12.NodeTextID=nt12.NodeTextID  AND nt12.Text='b''%s%n')\n\n"),
              std::wstring::npos)
        << testing::PrintToString(below);
    // Only the deepest parent value becomes a condition, at position 2 and under aliases ending in
    // 12, apart from the group's own n1; the first value leaves no trace.
    EXPECT_EQ(below.find(L"Text='a'"), std::wstring::npos);

    // A dotted field selects its node by name instead of by position.
    const std::wstring sub = CSorting::getGroupJoin(L"creationDate.year", &join, {});
    EXPECT_NE(sub.find(L" JOIN Node AS n1 ON (n1.NodeID=pnm1.NodeID)\n JOIN NodeName AS nn1 ON (n1.NodeNameID=nn1.NodeNameID "
                       L"AND nn1.Text='year')\n"),
              std::wstring::npos);

    // The title and media type joined here are those of the playlist, through pm1.PlaylistID, not
    // those of the medium. The joins on the media type are inner, so media in no playlist drop out
    // despite the LEFT JOINs before them.
    EXPECT_EQ(CSorting::getGroupJoin(L"playlist", &join, {}),
              L"LEFT JOIN PlaylistMap AS pm1 ON (pm1.MediumID=m.MediumID)\nLEFT JOIN Mediums AS m1 ON "
              L"(pm1.PlaylistID=m1.MediumID)\nLEFT JOIN Medium_title AS pn1 ON (pn1.MediumID=pm1.PlaylistID)\nLEFT JOIN "
              L"PropValue AS pv1 ON (pv1.PropValueID=pn1.PropValueID)\n JOIN Medium_mediaType AS pnMT1 ON "
              L"(pnMT1.MediumID=pm1.PlaylistID)\n JOIN PropValue AS pvMT1 ON (pvMT1.PropValueID=pnMT1.PropValueID AND "
              L"pvMT1.Text LIKE 'playlist%')\n");
}

using SortJoinPlan = BuiltLibraryTest;

TEST_F(SortJoinPlan, AnUnsortedPropertyIsReachedThroughEachMediumsOwnRows)
{
    // Before the library's first ANALYZE the planner has no statistics:
    // reached by the property's name, the join read every row of that name
    // for each medium (about a second for 1,000 pictures sorted by tags).
    const int join = 0;
    // EXPLAIN QUERY PLAN returns the planner's choice without running the query. The join text
    // puts a unary plus before PropNameID, which keeps SQLite from using an index on that column.
    const std::string sql = "EXPLAIN QUERY PLAN SELECT m.MediumID FROM Mediums AS m\n" +
                            kiv::platform::wideToUtf8(CSorting::getSortJoin(L"tags", &join, {})) + ";";
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(holder->connection->getHandle(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql;
    std::string plan;
    // Column 3 of the plan's rows is the readable detail. The line break added to each row is what
    // the cut below relies on.
    while (sqlite3_step(statement) == SQLITE_ROW)
        plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3))) + "\n";
    sqlite3_finalize(statement);
    const std::size_t at = plan.find("SEARCH mpm0 ");
    ASSERT_NE(at, std::string::npos) << plan;
    const std::string line = plan.substr(at, plan.find('\n', at) - at);
    // The automatic index belongs to a key constraint of MediumPropMap itself. The closing bracket
    // right after MediumID=? shows that the search uses the medium alone and not the property
    // name.
    EXPECT_NE(line.find("sqlite_autoindex_MediumPropMap_1 (MediumID=?)"), std::string::npos) << plan;
}

TEST_F(SortJoinPlan, ReachingTheValueThroughEachMediumsOwnRowsKeepsTheRowsAndTheirOrder)
{
    // Media whose ids, titles and paths disagree in order; one without a
    // path; every medium holds a row of another name beside its path.
    const std::pair<const wchar_t*, const wchar_t*> media[] = {{L"t1", L"/p/c/2.jpg"},
                                                               {L"t2", L"/p/a/10.jpg"},
                                                               {L"t3", nullptr},
                                                               {L"t4", L"/p/a/1.jpg"},
                                                               {L"t5", L"/p/a/sub/9.jpg"},
                                                               {L"t6", L"/p/b.jpg"}};
    ASSERT_TRUE(holder->connection->BeginTransaction());
    for (const auto& [title, path] : media) {
        CMedium created(holder.get());
        ASSERT_EQ(created.addToDB(), 0);
        ASSERT_EQ(created.setPropertyValue(L"title", title), 0);
        // The title set above gives every medium a row of another name; t3 stops there, so its
        // path has to come out as NULL.
        if (path) {
            ASSERT_EQ(created.setPropertyValue(L"path", path), 0);
        }
    }
    ASSERT_TRUE(holder->connection->CommitTransaction());

    // The listing's own form of a sort by the virtual path; the plain form
    // below is the one the planner read by the property's name.
    const int join = 0;
    // MAX skips NULLs, so a medium yields its path if it has one and NULL otherwise, in one row
    // per medium.
    const std::string kept = "SELECT MAX(CASE WHEN pn0.rowid IS NULL THEN NULL ELSE pv0.Text END) AS value0\n"
                             "FROM Mediums AS m\n" +
                             kiv::platform::wideToUtf8(CSorting::getSortJoin(L"virtualPath", &join, {})) +
                             "GROUP BY m.MediumID ORDER BY value0 COLLATE compareRecursive;";
    std::string plain = kept;
    // Without this check a join text lacking the plus would leave both queries equal, and the
    // comparison at the end would prove nothing. Erasing one character removes just the plus.
    const std::size_t at = plain.find("+mpm0.PropNameID");
    ASSERT_NE(at, std::string::npos) << kept;
    plain.erase(at, 1);
    const auto rows = [this](const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(holder->connection->getHandle(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sql;
        // ASSERT macros cannot be used in a lambda that returns a value, so a failed prepare gets
        // this far and the null statement has to be tested here.
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "(null)");
        }
        sqlite3_finalize(statement);
        return out;
    };
    // NULL sorts first in SQLite. The collation then puts a folder's subfolders before its files,
    // so sub/9.jpg precedes 1.jpg and c/2.jpg precedes b.jpg, and it compares numbers by value.
    // Plain byte order would put /p/a/sub/9.jpg after /p/a/10.jpg and /p/b.jpg before /p/c/2.jpg.
    const std::vector<std::string> expected = {"(null)",     "/p/a/sub/9.jpg", "/p/a/1.jpg",
                                               "/p/a/10.jpg", "/p/c/2.jpg",     "/p/b.jpg"};
    EXPECT_EQ(rows(kept), expected);
    // The vectors are compared element by element, so the plus may change neither the rows nor
    // their order, only the way they are reached.
    EXPECT_EQ(rows(plain), rows(kept));
}
