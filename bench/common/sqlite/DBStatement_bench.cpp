// 100,000 single-row inserts in one transaction through the store's cached
// statement (GetStatement, Bind*, Step, Reset), beside the same statement and
// rows through the SQLite C API, in the same run. The "ratio" counter of
// BM_InsertStoreVsRaw is the store's time over the raw loop's (expected
// below 2).
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"

#include "kiv/platform/Text.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 100000;
// Both sides prepare this same text, so they differ only in the way they reach SQLite. Its
// parameters are numbered from 1.
const char kInsert[] = "INSERT INTO t(a, b, c) VALUES(?, ?, ?)";

// The process id and the name keep concurrent runs and the two sides apart: process 4242 with
// "raw" gives /tmp/kiv_bench_4242_raw.db when TMPDIR is unset or empty. A left-over journal goes
// too, because SQLite could try to roll it back into the new database.
std::string freshFile(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv_bench_" + std::to_string(getpid()) + "_" + name + ".db";
    std::remove(file.c_str());
    std::remove((file + "-journal").c_str());
    return file;
}

void removeFile(const std::string& file)
{
    std::remove(file.c_str());
    std::remove((file + "-journal").c_str());
}

const std::vector<std::wstring>& wideTexts()
{
    static const std::vector<std::wstring> texts = [] {
        std::vector<std::wstring> v;
        for (int i = 0; i < 100; ++i)
            v.push_back(L"Track " + std::to_wstring(i) + L" \u2013 caf\u00e9");
        return v;
    }();
    return texts;
}

// The same texts in the same order, so row i stores equal text on both sides. The raw loop gets
// them already converted. "Track 7 – café" is 14 characters but 17 bytes here.
const std::vector<std::string>& utf8Texts()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> v;
        for (const std::wstring& w : wideTexts())
            v.push_back(kiv::platform::wideToUtf8(w));
        return v;
    }();
    return texts;
}

// Returns the seconds from before BEGIN until after the commit. Opening the file and creating the
// table come before the clock starts, as in the raw variant.
double insertThroughStore(const std::string& file)
{
    DBConnection c;
    c.OpenDatabase(kiv::platform::utf8ToWide(file));
    c.Execute(L"CREATE TABLE t(a INTEGER, b INTEGER, c TEXT);");
    const auto start = std::chrono::steady_clock::now();
    c.BeginTransaction();
    const std::wstring sql = kiv::platform::utf8ToWide(kInsert);
    for (int i = 0; i < kRows; ++i) {
        // Asked for again on every row on purpose: the look-up of the cached statement is part of
        // the cost being measured.
        DBStatement& insert = c.GetStatement(sql);
        insert.BindInt(1, i);
        // The cast comes before the multiplication because the product outgrows 32 bits: the last
        // row stores 99999 * 1000003 = 99999299997.
        insert.BindInt64(2, static_cast<int64_t>(i) * 1000003);
        insert.BindText(3, wideTexts()[static_cast<std::size_t>(i % 100)]);
        insert.Step();
        insert.Reset();
    }
    c.CommitTransaction();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double insertThroughRawApi(const std::string& file)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b INTEGER, c TEXT);", nullptr, nullptr, nullptr);
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
        const std::string& text = utf8Texts()[static_cast<std::size_t>(i % 100)];
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(i) * 1000003);
        // The length is in bytes, not characters. SQLITE_TRANSIENT makes SQLite take its own copy
        // of the text during the call.
        sqlite3_bind_text(insert, 3, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // must come before the next row's binds.
        sqlite3_reset(insert);
    }
    // The statement has to be finalized before sqlite3_close, which refuses to close a connection
    // that still has one.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_close(db);
    return seconds;
}

void BM_InsertStoreVsRaw(benchmark::State& state)
{
    double store = 0, raw = 0;
    for (auto _ : state) {
        const std::string a = freshFile("store");
        const std::string b = freshFile("raw");
        const double s = insertThroughStore(a);
        const double r = insertThroughRawApi(b);
        removeFile(a);
        removeFile(b);
        store += s;
        raw += r;
        // Only the store's seconds become the reported time; the raw loop's show up in the
        // counters alone.
        state.SetIterationTime(s);
    }
    state.counters["store_s"] = benchmark::Counter(store / static_cast<double>(state.iterations()));
    state.counters["raw_s"] = benchmark::Counter(raw / static_cast<double>(state.iterations()));
    // A ratio of the summed times, not a mean of per-iteration ratios: 6 s against 4 s in total
    // gives 1.5.
    state.counters["ratio"] = benchmark::Counter(raw > 0 ? store / raw : 0);
    state.SetItemsProcessed(state.iterations() * kRows);
}
// Manual time makes the library use the value from SetIterationTime; its own clock would also
// count the raw loop and the file handling.
BENCHMARK(BM_InsertStoreVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
