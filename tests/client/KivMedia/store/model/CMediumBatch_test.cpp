// Media stored in batch transactions (where the connection reuses the keys
// it has looked up) write exactly the rows that single inserts write:
// values, pairs, node trees, words, containers and sort rows, key for key;
// and the rows the media write are the recorded ones of
// fixtures/medium_batch_rows.txt (property and node names shown as their
// texts, so that a new preset name does not move them).
#include "ModelTestSupport.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"

#include <sqlite3.h>

#include <fstream>
#include <map>
#include <sstream>

#include <string>
#include <utility>
#include <vector>

namespace {

using Properties = std::vector<std::pair<std::wstring, std::wstring>>;

constexpr int kMedia = 24;
constexpr int kBatch = 5;
/// Medium 8 goes after the second batch; medium 11 takes its title again
/// (no deletion in between clears the keys on the batch's side).
constexpr int kGone = 2 * kBatch - 2;
constexpr int kHeir = 2 * kBatch + 1;

/// Properties that repeat across media and batches, differ in letter case
/// only, derive grouping properties and fill containers.
Properties propertiesOf(int i)
{
    const std::wstring n = std::to_wstring(i);
    const std::wstring title = L"Track " + std::to_wstring(i == kHeir ? kGone : i) + L" of the day";
    const std::wstring artist = L"Artist " + std::to_wstring(i % 3);
    return {
        {L"mediaType", i % 4 ? L"audio.file" : L"video.file"},
        {L"virtualPath", L"/Music/" + artist},
        {L"path", L"/media/Music/" + artist + L"/Track " + n + L".mp3"},
        {L"filename", L"Track " + n + L".mp3"},
        {L"title", title},
        {L"artist", artist},
        {L"genre", i % 2 ? L"Rock" : L"rock"},
        {L"year", std::to_wstring(1990 + i % 7)},
        {L"duration", std::to_wstring(100000 * (i % 50))},
        {L"creationDate", L"2009-06-1" + std::to_wstring(i % 3) + L" 12:34:56"},
        {L"comment", L"same words Same words " + std::to_wstring(i % 2)},
    };
}

/// Every row of every table of a file, in key order, as one text.
std::string dump(const std::string& path)
{
    sqlite3* db = nullptr;
    std::string out;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> tables;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &list, nullptr);
    while (sqlite3_step(list) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    for (const std::string& table : tables) {
        out += "== " + table + "\n";
        sqlite3_stmt* rows = nullptr;
        // Ordered by every column: the dump does not depend on the plan.
        std::string sql = "SELECT * FROM \"" + table + "\"";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &rows, nullptr) == SQLITE_OK) {
            std::string order;
            for (int c = 1; c <= sqlite3_column_count(rows); ++c)
                order += (c > 1 ? "," : " ORDER BY ") + std::to_string(c);
            sqlite3_finalize(rows);
            sqlite3_prepare_v2(db, (sql + order).c_str(), -1, &rows, nullptr);
        }
        while (sqlite3_step(rows) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(rows); ++c) {
                const unsigned char* text = sqlite3_column_text(rows, c);
                out += text ? reinterpret_cast<const char*>(text) : "NULL";
                out += '|';
            }
            out += '\n';
        }
        sqlite3_finalize(rows);
    }
    sqlite3_close(db);
    return out;
}

/// The rows the media write, in key order, each name key as its name's text.
std::string mediaRows(const std::string& path)
{
    sqlite3* db = nullptr;
    std::string out;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::map<std::string, std::map<std::string, std::string>> names;
    for (const char* table : {"PropName", "NodeName"}) {
        sqlite3_stmt* rows = nullptr;
        const std::string sql = std::string("SELECT ") + table + "ID, Text FROM " + table;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &rows, nullptr);
        while (sqlite3_step(rows) == SQLITE_ROW)
            names[std::string(table) + "ID"][reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))] =
                "'" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(rows, 1))) + "'";
        sqlite3_finalize(rows);
    }
    std::vector<std::string> tables;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name FROM sqlite_master WHERE type='table' AND (name LIKE 'Medium%' OR name LIKE "
                       "'Node%' OR name LIKE 'Prop%' OR name IN ('Containers', 'ContainerMap', 'Word')) AND name "
                       "NOT IN ('PropName', 'NodeName') ORDER BY name",
                       -1, &list, nullptr);
    while (sqlite3_step(list) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    for (const std::string& table : tables) {
        out += "== " + table + "\n";
        sqlite3_stmt* rows = nullptr;
        sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &rows, nullptr);
        std::string order;
        for (int c = 1; c <= sqlite3_column_count(rows); ++c)
            order += (c > 1 ? "," : " ORDER BY ") + std::to_string(c);
        sqlite3_finalize(rows);
        sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"" + order).c_str(), -1, &rows, nullptr);
        while (sqlite3_step(rows) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(rows); ++c) {
                const unsigned char* text = sqlite3_column_text(rows, c);
                const std::string value = text ? reinterpret_cast<const char*>(text) : "NULL";
                const auto named = names.find(sqlite3_column_name(rows, c));
                out += named != names.end() && named->second.count(value) ? named->second[value] : value;
                out += '|';
            }
            out += '\n';
        }
        sqlite3_finalize(rows);
    }
    sqlite3_close(db);
    return out;
}

class MediumBatch : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(app->buildDBScheme(L"single"), S_OK);
        ASSERT_EQ(app->buildDBScheme(L"batch"), S_OK);
    }

    /// Stores medium i; the third of each batch then changes its artist (a
    /// deletion in the middle of a batch).
    static void store(MediaAutoReleaseConnection& holder, int i)
    {
        CMedium medium(&holder, L"M" + std::to_wstring(i));
        ASSERT_EQ(medium.addToDB(), 0);
        for (const auto& [name, value] : propertiesOf(i)) {
            CMediumProperty property(value, name, &holder);
            ASSERT_EQ(medium.setProperty(property), 0) << i;
        }
        // Setting a carried property again changes nothing.
        CMediumProperty again(L"Artist 0", L"artist", &holder);
        EXPECT_EQ(medium.setProperty(again), 0);
        if (i % kBatch == 2) {
            EXPECT_EQ(medium.updatePropertyValue(L"artist", L"Artist " + std::to_wstring(i + 7), nullptr, true), 0);
        }
        medium.linkWithUser(true);
    }
};

TEST_F(MediumBatch, BatchesWriteTheRowsOfSingleInserts)
{
    // The same steps on both files.
    const std::wstring gone = L"M" + std::to_wstring(kGone);
    {
        MediaAutoReleaseConnection single(manager->getConnection(L"single"));
        ASSERT_NE(single.connection, nullptr);
        for (int i = 0; i < kMedia; ++i) {
            store(single, i);
            if (i == 2 * kBatch - 1) {
                EXPECT_EQ(CMedium(&single, gone).removeFromDB(L"forceDeletion", 0), 0);
            }
        }
    }
    {
        MediaAutoReleaseConnection batch(manager->getConnection(L"batch"));
        ASSERT_NE(batch.connection, nullptr);
        for (int first = 0; first < kMedia; first += kBatch) {
            ASSERT_TRUE(batch.connection->BeginTransaction(true));
            for (int i = first; i < first + kBatch && i < kMedia; ++i)
                store(batch, i);
            ASSERT_TRUE(batch.connection->CommitTransaction());
            // Another connection changes the file between two batches: the
            // keys it removes must not be reused by the next batch.
            if (first == kBatch) {
                MediaAutoReleaseConnection other(manager->getConnection(L"batch"));
                ASSERT_NE(other.connection, nullptr);
                ASSERT_NE(other.connection, batch.connection);
                EXPECT_EQ(CMedium(&other, gone).removeFromDB(L"forceDeletion", 0), 0);
            }
        }
    }
    manager->closeAll();
    const std::string singleRows = dump(file("KivMedia1.db"));
    const std::string batchRows = dump(file("KivMedia2.db"));
    EXPECT_NE(singleRows.find("Track 23 of the day"), std::string::npos);
    EXPECT_EQ(singleRows.find("|M8|"), std::string::npos);
    EXPECT_NE(singleRows.find("Track 8 of the day"), std::string::npos);
    EXPECT_EQ(singleRows, batchRows);

    std::ifstream recorded(std::string(KIV_MODEL_FIXTURES) + "/medium_batch_rows.txt", std::ios::binary);
    ASSERT_TRUE(recorded.good());
    std::ostringstream expected;
    expected << recorded.rdbuf();
    EXPECT_EQ(mediaRows(file("KivMedia2.db")), expected.str());
}

} // namespace
