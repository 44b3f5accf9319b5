// 10,000 ADD_FILE maps pushed onto the property queue and applied by the
// medium manager's sink in its batch transactions, timed from the first push
// to the last commit, beside the same Mediums, PropValue, Property and
// MediumPropMap rows written by a loop of prepared statements of the SQLite
// C API in one transaction on a file of the same schema, in the same run.
// Counters: maps per second of each, and "ratio", the sink's time over the
// raw loop's.
#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/DatabaseUpdatePending.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stores the same generated media twice, once through the property queue and the medium manager,
// once through plain SQLite statements, and compares the times. Both sides draw their texts from
// one generator and write to separate databases built by the same schema code. The queue side runs
// first, and its connections are closed before the raw loop opens its own file. Row counts of both
// files are then checked before the times are added up.
constexpr int kMaps = 10000;
const std::wstring kDate = L"2024-03-01 12:00:00";

/// The properties the sink stores for map i (the dates given, so both sides store the same texts).
std::vector<std::pair<std::wstring, std::wstring>> propertiesOf(int i)
{
    const std::wstring n = std::to_wstring(i);
    // Eight properties per map, a number the later check of the links relies on. Artists repeat
    // every 200 maps, so map 205 has "Artist 5" again, while path and title are unique. Both sides
    // therefore meet new as well as known values.
    return {{L"path", L"/media/Music/Artist " + std::to_wstring(i % 200) + L"/Track " + n + L".mp3"},
            {L"mediaType", L"audio.file"},
            {L"source", L"local"},
            {L"title", L"Track " + n},
            {L"artist", L"Artist " + std::to_wstring(i % 200)},
            {L"creationDate", kDate},
            {L"importedDate", kDate},
            {L"lastModified", kDate}};
}

std::string makeRoot()
{
    // An unset or empty TMPDIR falls back to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv_sink_bench_XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("KIV_ROOT", pattern.c_str(), 1);
    ::setenv("HOME", pattern.c_str(), 1);
    return pattern;
}

double throughQueueAndSink(CKivMediaApp& app)
{
    CMediumManager media(&app);
    media.start();
    // The sink is already started here, so its startup is not timed, but building the maps is.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMaps; ++i) {
        VectorInfo_s map{{L"ADD_FILE", L"ADD_FILE"}, {L"kivLogin", L"sink"}};
        for (auto& [name, value] : propertiesOf(i)) map[name] = value;
        pushPropertyQueue(std::move(map));
    }
    // The flag is raised before the marker is pushed. Raised afterwards, it could come after the
    // sink had already handled the marker, and the wait below might never end.
    setDatabaseUpdatePending(1);
    pushPropertyQueue({{L"DB_UPDATED", L"DB_UPDATED"}});
    while (getDatabaseUpdatePending() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    media.shutdown(); // the last commit
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Aborts when a statement does not compile, so a table or column missing from the schema stops the
// run instead of giving a meaningless time.
sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot prepare \"%s\": %s\n", sql, sqlite3_errmsg(db));
        std::abort();
    }
    return statement;
}

void bindText(sqlite3_stmt* statement, int index, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries such as "R" +
    // std::to_string(i), which are gone before the statement is stepped.
    sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

// Gives the first column of the first row, or -1 when there is no row. The reset makes the
// statement ready for its next binding.
sqlite3_int64 single(sqlite3_stmt* statement)
{
    const sqlite3_int64 id = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_reset(statement);
    return id;
}

// The result of the step is not looked at; rows that failed to be written show up in the counts
// taken after the run.
void run(sqlite3_stmt* statement)
{
    sqlite3_step(statement);
    sqlite3_reset(statement);
}

/// The schema's triggers tell the library's search cache what changed by
/// calling functions that the library's connections define. A bare
/// connection defines each name the triggers call as doing nothing, or no
/// statement on those tables could be prepared.
void defineTriggerFunctions(sqlite3* db)
{
    sqlite3_stmt* triggers = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type='trigger'", -1, &triggers, nullptr) != SQLITE_OK)
        return;
    // Finds calls with empty parentheses and captures the name: "SELECT changed();" yields
    // "changed". The set keeps a name used by several triggers from being defined twice.
    const std::regex call(R"((\w+)\s*\(\s*\))");
    std::set<std::string> names;
    while (sqlite3_step(triggers) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(triggers, 0));
        const std::string sql = text ? text : "";
        for (std::sregex_iterator it(sql.begin(), sql.end(), call), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    sqlite3_finalize(triggers);
    for (const std::string& name : names)
        sqlite3_create_function(db, name.c_str(), 0, SQLITE_UTF8, nullptr,
                                [](sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); },
                                nullptr, nullptr);
}

double throughRawLoop(const std::string& file)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    defineTriggerFunctions(db);
    // Set before BEGIN, because SQLite does not change these modes inside an open transaction.
    sqlite3_exec(db, "PRAGMA journal_mode = TRUNCATE; PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    sqlite3_stmt* medium = prepare(db, "INSERT INTO Mediums(MediumIDStr) VALUES (?)");
    // An ignored insert leaves last_insert_rowid at an older row, so the id of a value is always
    // fetched by the SELECT that follows. The same holds for the Property pairs.
    sqlite3_stmt* addValue = prepare(db, "INSERT OR IGNORE INTO PropValue(Text) VALUES (?)");
    sqlite3_stmt* findValue = prepare(db, "SELECT PropValueID FROM PropValue WHERE Text=?");
    sqlite3_stmt* addPair = prepare(db, "INSERT OR IGNORE INTO Property(PropNameID, PropValueID) VALUES (?, ?)");
    sqlite3_stmt* findPair = prepare(db, "SELECT PropID FROM Property WHERE PropNameID=? AND PropValueID=?");
    sqlite3_stmt* link = prepare(db, "INSERT OR REPLACE INTO MediumPropMap(MediumID, PropID, PropNameID) VALUES (?, ?, ?)");
    sqlite3_stmt* available = prepare(db, "UPDATE Mediums SET Available=1 WHERE MediumID=?");
    sqlite3_stmt* addName = prepare(db, "INSERT OR IGNORE INTO PropName(Text) VALUES (?)");
    sqlite3_stmt* findName = prepare(db, "SELECT PropNameID FROM PropName WHERE Text=?");
    std::map<std::wstring, sqlite3_int64> names;
    // Every map has the same eight names, so map 0 is enough to look up all name ids, and this
    // happens before the clock starts.
    for (const auto& property : propertiesOf(0)) {
        const std::string text = kiv::platform::wideToUtf8(property.first);
        bindText(addName, 1, text);
        run(addName);
        bindText(findName, 1, text);
        names[property.first] = single(findName);
    }

    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < kMaps; ++i) {
        bindText(medium, 1, "R" + std::to_string(i));
        run(medium);
        // Read straight after the insert into Mediums, since the inserts below move the last row
        // id on.
        const sqlite3_int64 mediumId = sqlite3_last_insert_rowid(db);
        for (const auto& [name, value] : propertiesOf(i)) {
            const std::string text = kiv::platform::wideToUtf8(value);
            bindText(addValue, 1, text);
            run(addValue);
            bindText(findValue, 1, text);
            const sqlite3_int64 valueId = single(findValue);
            // A property is a pair of name and value. The three dates share one text, so they use
            // one PropValue row but three Property rows, which every later map then finds again.
            sqlite3_bind_int64(addPair, 1, names[name]);
            sqlite3_bind_int64(addPair, 2, valueId);
            run(addPair);
            sqlite3_bind_int64(findPair, 1, names[name]);
            sqlite3_bind_int64(findPair, 2, valueId);
            const sqlite3_int64 propId = single(findPair);
            sqlite3_bind_int64(link, 1, mediumId);
            sqlite3_bind_int64(link, 2, propId);
            sqlite3_bind_int64(link, 3, names[name]);
            run(link);
        }
        sqlite3_bind_int64(available, 1, mediumId);
        run(available);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // All statements are finalized first, because sqlite3_close refuses to close a connection that
    // still has some.
    for (sqlite3_stmt* statement : {medium, addValue, findValue, addPair, findPair, link, available, addName, findName})
        sqlite3_finalize(statement);
    sqlite3_close(db);
    return seconds;
}

// Gives -1 when the file cannot be opened or the query fails, which can never equal an expected
// count. Finalizing a null statement does nothing, so one exit path serves every case.
long long count(const std::string& file, const char* sql)
{
    sqlite3* db = nullptr;
    long long rows = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        rows = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

void BM_AddFileMapsThroughTheSinkVsRaw(benchmark::State& state)
{
    double sink = 0, raw = 0;
    for (auto _ : state) {
        const std::string root = makeRoot();
        {
            const std::wstring folder = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2";
            CKivMediaApp app;
            const auto manager = std::make_shared<CKivMediaDBManager>(&app, folder);
            app.setDBManager(manager);
            // The two logins get a database each. The files are told apart by number further down:
            // KivMedia1.db for "sink", KivMedia2.db for "raw".
            if (app.buildDBScheme(L"sink") != S_OK || app.buildDBScheme(L"raw") != S_OK) {
                std::fprintf(stderr, "the library's schema cannot be built\n");
                std::abort();
            }
            const double s = throughQueueAndSink(app);
            // Closes the library's connections so that none of them holds a lock while the raw
            // loop writes.
            manager->closeAll();
            const std::string files = kiv::platform::wideToFileName(folder);
            const double r = throughRawLoop(files + "/KivMedia2.db");
            app.setDBManager(nullptr);
            // Both ways must have written every medium and link, or the times compare nothing.
            for (const char* file : {"/KivMedia1.db", "/KivMedia2.db"}) {
                // 10,000 media with eight properties each make at least 80,000 links. The links
                // are compared with "less than" because the sink may store more properties than it
                // was given.
                if (count(files + file, "SELECT count(*) FROM Mediums") != kMaps ||
                    count(files + file, "SELECT count(*) FROM MediumPropMap") < static_cast<long long>(kMaps) * 8)
                    state.SkipWithError("not every medium was stored");
            }
            sink += s;
            raw += r;
            // Only the sink's time is reported as the iteration time, which UseManualTime below
            // requires; building the schema and the raw loop stay out of it.
            state.SetIterationTime(s);
        }
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    const double iterations = static_cast<double>(state.iterations());
    // The sums run over all iterations, so the maps are multiplied likewise: one iteration of
    // 10,000 maps in 2 s gives 5,000 per second.
    state.counters["maps_per_s"] = benchmark::Counter(sink > 0 ? kMaps * iterations / sink : 0);
    state.counters["raw_maps_per_s"] = benchmark::Counter(raw > 0 ? kMaps * iterations / raw : 0);
    state.counters["ratio"] = benchmark::Counter(raw > 0 ? sink / raw : 0);
    state.SetItemsProcessed(state.iterations() * kMaps);
}
BENCHMARK(BM_AddFileMapsThroughTheSinkVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
