// SearchMedia ("mediaType=audio genre=jazz", fields "title,artist", sortBy
// "title", 50 items) on a generated 100,000-medium library, in-process,
// beside a hand-written query of the same page (ordered ids with their title
// and artist) through the SQLite C API on the same file, in the same run.
// Counters: searches per second of each, and "ratio", the search's time
// over the hand-written query's; the run fails unless both give 50 items.
#include "SearchLibraryWriter.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Writes a library through the store, times a loop of SearchMedia calls on it, then opens the
// database file directly and times the same number of runs of a fixed SQL statement. The two loops
// run one after the other, while the manager is still open, and share nothing but the file on
// disk. Building the library and opening the second connection lie outside both measured spans.
constexpr int kRounds = 20;

// The joins to Medium_title and PropValue supply the sort key and drop media that have no title.
// The artist is a scalar subquery, so a medium without one keeps its row and shows NULL. The two
// IN sets must both contain the medium, which gives the AND of mediaType and genre without
// multiplying rows. The title order ignores ASCII case, and LIMIT cuts the page after sorting.
const char* const kHandWritten =
    "SELECT m.MediumIDStr, v.Text, (SELECT pv.Text FROM MediumPropMap mpm JOIN Property p ON p.PropID=mpm.PropID "
    "JOIN PropName pn ON pn.PropNameID=p.PropNameID JOIN PropValue pv ON pv.PropValueID=p.PropValueID WHERE "
    "mpm.MediumID=m.MediumID AND pn.Text='artist') "
    "FROM Mediums m JOIN Medium_title t ON t.mediumId=m.MediumID JOIN PropValue v ON v.PropValueID=t.PropValueID "
    "WHERE m.Available!=0 AND m.MediumID IN (SELECT mpm.MediumID FROM MediumPropMap mpm JOIN Property p ON "
    "p.PropID=mpm.PropID JOIN PropName pn ON pn.PropNameID=p.PropNameID JOIN PropValue pv ON "
    "pv.PropValueID=p.PropValueID WHERE pn.Text='mediaType' AND pv.Text='audio') AND m.MediumID IN (SELECT "
    "mpm.MediumID FROM MediumPropMap mpm JOIN Property p ON p.PropID=mpm.PropID JOIN PropName pn ON "
    "pn.PropNameID=p.PropNameID JOIN PropValue pv ON pv.PropValueID=p.PropValueID WHERE pn.Text='genre' AND "
    "pv.Text='jazz') ORDER BY v.Text COLLATE NOCASE LIMIT 50";

std::string makeRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv_search_bench_XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("KIV_ROOT", pattern.c_str(), 1);
    ::setenv("HOME", pattern.c_str(), 1);
    return pattern;
}

/// One hand-written page; its number of rows.
int handWrittenPage(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    // The statement is compiled afresh on each call, so the cost of parsing and planning is part
    // of every hand-written round. A failed compile gives -1, which cannot pass for a page of 50.
    if (sqlite3_prepare_v2(db, kHandWritten, -1, &statement, nullptr) != SQLITE_OK) return -1;
    int rows = 0;
    // The loop ends on an error as well as at the last row; a page cut short this way is caught by
    // the row count.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // Fetching title and artist makes SQLite produce the text, and DoNotOptimize keeps the
        // compiler from discarding the otherwise unused results.
        benchmark::DoNotOptimize(sqlite3_column_text(statement, 1));
        benchmark::DoNotOptimize(sqlite3_column_text(statement, 2));
        ++rows;
    }
    // The statement has to be finalized here, because sqlite3_close refuses to close a connection
    // that still has open statements.
    sqlite3_finalize(statement);
    return rows;
}

void BM_SearchMediaVsHandWritten(benchmark::State& state)
{
    double searchTime = 0, handTime = 0;
    for (auto _ : state) {
        const std::string root = makeRoot();
        {
            const std::wstring folder = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2";
            CKivMediaApp app;
            const auto manager = std::make_shared<CKivMediaDBManager>(&app, folder);
            app.setDBManager(manager);
            if (app.buildDBScheme(L"bench") != S_OK) std::abort();
            {
                MediaAutoReleaseConnection holder(manager->getConnection(L"bench"));
                // The holder lives only in this block, so it is gone before the first search is
                // timed.
                if (!search_fixture::writeLibrary(holder, 5000, 20)) std::abort();
            }
            int items = 0;
            const auto begin = std::chrono::steady_clock::now();
            for (int r = 0; r < kRounds; ++r) {
                // The variants are new in each round, so no result carries over from one call to
                // the next.
                HeldVariant groups, names, list;
                int itemTotal = 0, groupTotal = 0;
                app.SearchMedia(L"bench", L"", L"mediaType=audio genre=jazz", L"title,artist", L"", L"title", 0, 50,
                                &groups.v, &names.v, &list.v, &itemTotal, &groupTotal, {});
                items = VUtil::GetArrayLengthEmpty(list.v);
            }
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

            sqlite3* db = nullptr;
            // sqlite3_open_v2 takes a narrow file name, so the wide folder path is converted
            // first.
            const std::string file = kiv::platform::wideToFileName(folder) + "/KivMedia1.db";
            if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
            int rows = 0;
            const auto handBegin = std::chrono::steady_clock::now();
            for (int r = 0; r < kRounds; ++r) rows = handWrittenPage(db);
            const double h = std::chrono::duration<double>(std::chrono::steady_clock::now() - handBegin).count();
            sqlite3_close(db);
            manager->closeAll();
            app.setDBManager(nullptr);
            // Only the sizes of the last pages are compared, not their contents.
            if (items != 50 || rows != 50) state.SkipWithError("the pages differ in size");
            searchTime += s;
            handTime += h;
            state.SetIterationTime(s);
        }
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    const double searches = static_cast<double>(state.iterations()) * kRounds;
    state.counters["searches_per_s"] = benchmark::Counter(searchTime > 0 ? searches / searchTime : 0);
    state.counters["hand_per_s"] = benchmark::Counter(handTime > 0 ? searches / handTime : 0);
    // A search loop of 0.4 s beside a hand-written loop of 0.2 s gives 2, so a value above 1 means
    // that SearchMedia is the slower of the two.
    state.counters["ratio"] = benchmark::Counter(handTime > 0 ? searchTime / handTime : 0);
}
BENCHMARK(BM_SearchMediaVsHandWritten)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
