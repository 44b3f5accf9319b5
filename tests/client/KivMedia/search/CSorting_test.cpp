// The sort tables and their triggers on a real library file.

#include "kiv/search/CSorting.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"

#include "SearchTestDatabase.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

int countRows(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return -1;
    const int n = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    return n;
}

/// What the sqlite3 program prints for a command on the file; empty without the program.
std::string sqliteShell(const std::string& file, const std::string& command)
{
    const std::string line = "sqlite3 '" + file + "' '" + command + "' 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return std::string();
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

int occurrences(const std::string& text, const std::string& needle)
{
    int n = 0;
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
    CSorting::createTables(*db.holder); // again: nothing changes
    CSorting::createTriggers(*db.holder);
    sqlite3* handle = db.connection->getHandle();
    EXPECT_EQ(countRows(handle, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'Medium\\_%' "
                                "ESCAPE '\\'"),
              19);
    EXPECT_EQ(countRows(handle, "SELECT count(*) FROM sqlite_master WHERE type='trigger'"), 58);
    EXPECT_EQ(countRows(handle, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='artist2' AND "
                                "tbl_name='Medium_artist'"),
              1);

    const std::string schema = sqliteShell(db.path, ".schema");
    if (schema.empty() || schema.find("not found") != std::string::npos) KIV_SKIP_OR_FAIL("no sqlite3 program");
    EXPECT_EQ(occurrences(schema, "CREATE TABLE Medium_"), 19) << schema;
    EXPECT_EQ(occurrences(schema, "CREATE TRIGGER"), 58);
}

TEST(CSorting, RecordsReplaceRemoveAndInvalidate)
{
    SearchTestDatabase db;
    CSorting::createTables(*db.holder);
    CSorting::createTriggers(*db.holder);
    sqlite3* handle = db.connection->getHandle();

    EXPECT_EQ(CSorting(*db.holder, L"artist", 5, 100).addToDB(), 0);
    EXPECT_EQ(CSorting(*db.holder, L"artist", 5, 101).addToDB(), 0); // one value per medium
    EXPECT_EQ(CSorting(*db.holder, L"artist", 6, 100).addToDB(), 0);
    EXPECT_EQ(countRows(handle, "SELECT count(*) FROM Medium_artist"), 2);
    EXPECT_EQ(countRows(handle, "SELECT PropValueID FROM Medium_artist WHERE mediumId=5"), 101);
    EXPECT_GE(db.invalidations, 3);

    EXPECT_EQ(CSorting(*db.holder, L"artist", 5, 100).removeFromDB(), 0); // not its value: nothing goes
    EXPECT_EQ(countRows(handle, "SELECT count(*) FROM Medium_artist"), 2);
    EXPECT_EQ(CSorting(*db.holder, L"artist", 5, 101).removeFromDB(), 0);
    EXPECT_EQ(countRows(handle, "SELECT count(*) FROM Medium_artist"), 1);

    // A name outside the fixed list never reaches a table name.
    EXPECT_EQ(CSorting(*db.holder, L"artist VALUES (1,1); --", 1, 1).addToDB(), E_FAIL);
    EXPECT_EQ(CSorting(*db.holder, L"height", 1, 1).removeFromDB(), E_FAIL);
}

TEST(CSorting, DatabaseErrorsAreLoggedAndReported)
{
    SearchTestDatabase db; // no sort tables on this file
    auto logger = std::make_shared<CBBLog>(L"Sorting.log", false, 0x80000);
    logger->setLogLevel(LOG_DEBUG);
    setModuleLogger(logger);
    EXPECT_EQ(CSorting(*db.holder, L"title", 1, 2).addToDB(), E_FAIL);
    EXPECT_EQ(CSorting(*db.holder, L"title", 1, 2).removeFromDB(), E_FAIL);
    setModuleLogger(nullptr);
    logger.reset();
    const std::string log = readFileBytes(kiv::platform::logFolder() + "/Sorting.log");
    EXPECT_NE(log.find("CSorting::addToDB : statement threw exception "), std::string::npos) << log;
    EXPECT_NE(log.find("CSorting::removeFromDB : statement threw exception "), std::string::npos);
}
