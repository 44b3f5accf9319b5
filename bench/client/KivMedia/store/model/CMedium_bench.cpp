// 10,000 media with 15 properties each stored through CMedium::setProperty in
// low-priority batch transactions, as the indexing sink stores them, beside
// the same Mediums, PropValue, Property and MediumPropMap rows written with
// the SQLite C API on a file of the same schema, in the same run. The store
// writes the value node trees, words, sort rows and container look-ups on
// top. Counters: media per second of each, and "ratio", the store's time
// over the raw loop's (expected within 10).
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CMediumProperty.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/store/DBConnection.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kMedia = 10000;
constexpr int kBatch = 500;

const wchar_t* const kGenres[] = {L"Rock",  L"Pop",    L"Jazz",  L"Blues", L"Folk",  L"Soul", L"Funk",
                                  L"Metal", L"Reggae", L"Latin", L"Disco", L"House", L"Punk", L"Swing"};

/// The 15 properties of medium i (none of them derives a grouping property).
std::vector<std::pair<std::wstring, std::wstring>> propertiesOf(int i)
{
    const std::wstring n = std::to_wstring(i);
    const std::wstring artist = L"Artist " + std::to_wstring(i % 200);
    const std::wstring album = L"Album " + std::to_wstring(i % 1000);
    return {
        {L"mediaType", L"audio.file"},
        {L"path", L"/media/Music/" + artist + L"/" + album + L"/Track " + n + L".mp3"},
        {L"filename", L"Track " + n + L".mp3"},
        {L"title", L"Track " + n + L" of " + album},
        {L"artist", artist},
        {L"album", album},
        {L"genre", kGenres[i % 14]},
        {L"trackNumber", std::to_wstring(i % 12 + 1)},
        {L"bitrate", i % 2 ? L"320000" : L"192000"},
        {L"size", std::to_wstring(3000000 + i * 17)},
        {L"creationDate", L"2009-06-" + std::to_wstring(10 + i % 20) + L" 12:34:56"},
        {L"comment", L"ripped from CD " + std::to_wstring(i % 1000)},
        {L"composer", L"Composer " + std::to_wstring(i % 300)},
        {L"codec", L"mp3"},
        {L"sampleRate", L"44100"},
    };
}

std::string makeRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv_medium_bench_XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    ::setenv("KIV_ROOT", pattern.c_str(), 1);
    ::setenv("HOME", pattern.c_str(), 1);
    return pattern;
}

double storeThroughMedia(MediaAutoReleaseConnection& holder)
{
    DBConnection& connection = *holder.connection;
    const auto start = std::chrono::steady_clock::now();
    for (int first = 0; first < kMedia; first += kBatch) {
        connection.BeginTransaction(true);
        for (int i = first; i < first + kBatch && i < kMedia; ++i) {
            CMedium medium(&holder);
            medium.addToDB();
            for (const auto& [name, value] : propertiesOf(i)) {
                CMediumProperty property(value, name, &holder);
                medium.setProperty(property);
            }
            medium.linkWithUser(true);
        }
        connection.CommitTransaction();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Raw {
    sqlite3* db{nullptr};
    sqlite3_stmt* medium{nullptr};
    sqlite3_stmt* addValue{nullptr};
    sqlite3_stmt* findValue{nullptr};
    sqlite3_stmt* addPair{nullptr};
    sqlite3_stmt* findPair{nullptr};
    sqlite3_stmt* link{nullptr};
    sqlite3_stmt* available{nullptr};
    std::map<std::wstring, sqlite3_int64> names;

    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            std::abort();
        return statement;
    }
    static void text(sqlite3_stmt* statement, int index, const std::string& value)
    {
        sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    static sqlite3_int64 single(sqlite3_stmt* statement)
    {
        const sqlite3_int64 id = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_reset(statement);
        return id;
    }
    static void run(sqlite3_stmt* statement)
    {
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
};

double storeThroughRawApi(const std::string& file)
{
    Raw raw;
    sqlite3_open(file.c_str(), &raw.db);
    sqlite3_exec(raw.db, "PRAGMA journal_mode = TRUNCATE; PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    raw.medium = raw.prepare("INSERT INTO Mediums(MediumIDStr) VALUES (?)");
    raw.addValue = raw.prepare("INSERT OR IGNORE INTO PropValue(Text) VALUES (?)");
    raw.findValue = raw.prepare("SELECT PropValueID FROM PropValue WHERE Text=?");
    raw.addPair = raw.prepare("INSERT OR IGNORE INTO Property(PropNameID, PropValueID) VALUES (?, ?)");
    raw.findPair = raw.prepare("SELECT PropID FROM Property WHERE PropNameID=? AND PropValueID=?");
    raw.link = raw.prepare("INSERT OR REPLACE INTO MediumPropMap(MediumID, PropID, PropNameID) VALUES (?, ?, ?)");
    raw.available = raw.prepare("UPDATE Mediums SET Available=1 WHERE MediumID=?");
    sqlite3_stmt* name = raw.prepare("SELECT PropNameID FROM PropName WHERE Text=?");
    sqlite3_stmt* addName = raw.prepare("INSERT OR IGNORE INTO PropName(Text) VALUES (?)");
    for (const auto& property : propertiesOf(0)) {
        const std::string text = kiv::platform::wideToUtf8(property.first);
        Raw::text(addName, 1, text);
        Raw::run(addName);
        Raw::text(name, 1, text);
        raw.names[property.first] = Raw::single(name);
    }
    sqlite3_finalize(name);
    sqlite3_finalize(addName);

    const auto start = std::chrono::steady_clock::now();
    for (int first = 0; first < kMedia; first += kBatch) {
        sqlite3_exec(raw.db, "BEGIN;", nullptr, nullptr, nullptr);
        for (int i = first; i < first + kBatch && i < kMedia; ++i) {
            Raw::text(raw.medium, 1, "R" + std::to_string(i));
            Raw::run(raw.medium);
            const sqlite3_int64 mediumId = sqlite3_last_insert_rowid(raw.db);
            for (const auto& [propertyName, value] : propertiesOf(i)) {
                const std::string text = kiv::platform::wideToUtf8(value);
                Raw::text(raw.addValue, 1, text);
                Raw::run(raw.addValue);
                Raw::text(raw.findValue, 1, text);
                const sqlite3_int64 valueId = Raw::single(raw.findValue);
                const sqlite3_int64 nameId = raw.names[propertyName];
                sqlite3_bind_int64(raw.addPair, 1, nameId);
                sqlite3_bind_int64(raw.addPair, 2, valueId);
                Raw::run(raw.addPair);
                sqlite3_bind_int64(raw.findPair, 1, nameId);
                sqlite3_bind_int64(raw.findPair, 2, valueId);
                const sqlite3_int64 propId = Raw::single(raw.findPair);
                sqlite3_bind_int64(raw.link, 1, mediumId);
                sqlite3_bind_int64(raw.link, 2, propId);
                sqlite3_bind_int64(raw.link, 3, nameId);
                Raw::run(raw.link);
            }
            sqlite3_bind_int64(raw.available, 1, mediumId);
            Raw::run(raw.available);
        }
        sqlite3_exec(raw.db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (sqlite3_stmt* statement :
         {raw.medium, raw.addValue, raw.findValue, raw.addPair, raw.findPair, raw.link, raw.available})
        sqlite3_finalize(statement);
    sqlite3_close(raw.db);
    return seconds;
}

/// The number of MediumPropMap rows of a file.
long long links(const std::string& file)
{
    sqlite3* db = nullptr;
    long long rows = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM MediumPropMap", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        rows = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

void BM_SetPropertyVsRaw(benchmark::State& state)
{
    double store = 0, raw = 0;
    for (auto _ : state) {
        const std::string root = makeRoot();
        {
            const std::wstring folder = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2";
            CKivMediaApp app;
            CKivMediaDBManager manager(&app, folder);
            setKivMediaDBManager(&manager);
            // Both files get the library's schema and presets.
            if (app.buildDBScheme(L"store") != S_OK || app.buildDBScheme(L"raw") != S_OK)
                std::abort();
            double s = 0;
            {
                MediaAutoReleaseConnection holder(manager.getConnection(L"store"));
                s = storeThroughMedia(holder);
            }
            manager.closeAll();
            const std::string files = kiv::platform::wideToFileName(folder);
            const double r = storeThroughRawApi(files + "/KivMedia2.db");
            setKivMediaDBManager(nullptr);
            // Both ways must have written every link, or the times compare nothing.
            for (const char* file : {"/KivMedia1.db", "/KivMedia2.db"})
                if (links(files + file) != static_cast<long long>(kMedia) * 15)
                    state.SkipWithError("not every property was stored");
            store += s;
            raw += r;
            state.SetIterationTime(s);
        }
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["media_per_s"] = benchmark::Counter(store > 0 ? kMedia * iterations / store : 0);
    state.counters["raw_media_per_s"] = benchmark::Counter(raw > 0 ? kMedia * iterations / raw : 0);
    state.counters["ratio"] = benchmark::Counter(raw > 0 ? store / raw : 0);
    state.SetItemsProcessed(state.iterations() * kMedia);
}
BENCHMARK(BM_SetPropertyVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
