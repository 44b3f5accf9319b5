// A first indexing run over 20,000 small files (1 KiB .mp3 files without
// frames, in 100 folders) through the folder source, the controller and the
// sink, timed from the start to the stamp of the run, beside the floor of the
// same work in the same run: a plain walk of the tree that reads each file's
// facts and inserts one row per file (path, size, modification time) with one
// prepared statement in one SQLite transaction. Counters: files per second of
// each and "ratio", our time over the floor's.
#include "kiv/indexing/CMediumManager.h"
#include "kiv/indexing/FileSystemMediaSource.h"
#include "kiv/indexing/ScanListener.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

constexpr int kFiles = 20000;
constexpr int kFolders = 100;

std::string makeRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv_index_bench_XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("KIV_ROOT", (pattern + "/root").c_str(), 1);
    ::setenv("HOME", (pattern + "/root").c_str(), 1);
    std::filesystem::create_directories(pattern + "/root");
    return pattern;
}

void makeTree(const std::string& media)
{
    const std::string block(1024, '\0');
    for (int i = 0; i < kFiles; ++i) {
        const std::string folder = media + "/album" + std::to_string(i % kFolders);
        if (i < kFolders) std::filesystem::create_directories(folder);
        std::ofstream(folder + "/track" + std::to_string(i) + ".mp3", std::ios::binary) << block;
    }
}

// Milliseconds of our first run; -1 on failure.
double ourRun(const std::string& media)
{
    const std::wstring folder = std::wstring(CFileTools::getDataFolder()) + L"/KivMediaV2";
    CKivMediaApp app;
    const auto manager = std::make_shared<CKivMediaDBManager>(&app, folder);
    app.setDBManager(manager);
    if (app.buildDBScheme(L"alice") != S_OK) return -1;
    {
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        CUser user(L"alice", L"", L"", L"", L"");
        user.addDefaultExtensions(holder);
        std::vector<int64_t> removed;
        user.addRootPath(holder, kiv::platform::fileNameToWide(media), L"audio", removed);
    }
    double ms = -1;
    {
        CMediumManager sink(&app);
        sink.start();
        std::vector<std::unique_ptr<MediaSource>> sources;
        sources.push_back(FileSystemMediaSource::create(&app));
        ScanListener run(&app, std::move(sources), &sink);
        const auto started = std::chrono::steady_clock::now();
        run.StartIndexing();
        CUser user(L"alice", L"", L"", L"", L"");
        while (user.getSettingValue(L"local.files.lastSynchronized").empty()) {
            if (std::chrono::steady_clock::now() - started > std::chrono::minutes(5)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!user.getSettingValue(L"local.files.lastSynchronized").empty())
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        run.StopIndexing();
        sink.shutdown();
    }
    app.setDBManager(nullptr);
    return ms;
}

// Milliseconds of the floor: walk, stat and one prepared insert per file in
// one transaction; -1 on failure.
double floorRun(const std::string& base, const std::string& media)
{
    sqlite3* db = nullptr;
    const std::string file = base + "/floor.db";
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return -1;
    sqlite3_exec(db, "CREATE TABLE files(path TEXT PRIMARY KEY, size INTEGER, modified INTEGER);", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO files VALUES(?, ?, ?);", -1, &insert, nullptr);
    const auto started = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    int rows = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(media)) {
        struct stat info;
        if (::stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        sqlite3_bind_text(insert, 1, entry.path().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, info.st_size);
        sqlite3_bind_int64(insert, 3, info.st_mtime);
        if (sqlite3_step(insert) == SQLITE_DONE) ++rows;
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return rows == kFiles ? ms : -1;
}

void BM_FirstIndexingRun(benchmark::State& state)
{
    const std::string base = makeRoot();
    const std::string media = base + "/media";
    makeTree(media);
    double ours = -1, theirs = -1;
    for (auto _ : state) {
        theirs = floorRun(base, media);
        ours = ourRun(media);
    }
    std::filesystem::remove_all(base);
    if (ours <= 0) {
        state.SkipWithError("the indexing run did not finish");
        return;
    }
    state.counters["kiv_files_per_s"] = kFiles / (ours / 1000.0);
    if (theirs > 0) {
        state.counters["floor_files_per_s"] = kFiles / (theirs / 1000.0);
        state.counters["ratio"] = ours / theirs;
    }
    std::printf("first run over %d files: kiv %.0f ms, plain walk and inserts %s ms, ratio %s\n", kFiles, ours,
                theirs > 0 ? std::to_string(static_cast<int>(theirs)).c_str() : "(not run)",
                theirs > 0 ? std::to_string(ours / theirs).c_str() : "-");
}

} // namespace

BENCHMARK(BM_FirstIndexingRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
