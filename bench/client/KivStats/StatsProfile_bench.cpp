// GetUserStreamProfile over the bus (KivStats.so and the directory in this
// process) against the same four top-list queries run straight through
// SQLite on the same file. First records $KIV_STATS_BENCH_STREAMS (default
// 100000) streams of 100 users through the bus, with a stand-in of the
// library's satellite. Prints p50 and p95 of both and their ratio; the
// difference is the bus and module overhead.
//
// The directory binds its fixed ports, so the program runs itself in a
// private network namespace (lo only) unless it already is in one.

#include "kiv/platform/HeldVariant.h"

#include "InProcessDirectory.h"
#include "MediaLibraryStandIn.h"

#include "NetnsReExec.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kUsers = 100;
constexpr int kRecordThreads = 8;

MediaLibraryStandIn* g_library = nullptr;
std::string g_file;
std::vector<double> g_bus, g_direct;

const char* const kTopLists[] = {
    "SELECT tvc.id, tvc.name as chn, SUM(s.duration) as d, AVG(s.bitrate) as b FROM TVChannel as tvc INNER JOIN "
    "TVStream AS tvs ON tvc.id=tvs.channel_id INNER JOIN Stream AS s ON s.id = tvs.stream_id WHERE user_id = ?1 "
    "GROUP BY tvc.id, tvc.name ORDER BY SUM(s.duration) DESC",
    "SELECT tvp.name as prog, SUM(s.duration) as d, AVG(s.bitrate) as b FROM TVProgram as tvp INNER JOIN TVStream AS "
    "tvs ON tvp.id=tvs.program_id INNER JOIN Stream AS s ON s.id = tvs.stream_id WHERE user_id = ?1 GROUP BY "
    "tvp.name ORDER BY SUM(s.duration) DESC",
    "SELECT a.name as ar, SUM(s.duration) as d, AVG(s.bitrate) as b  FROM Artist AS a INNER JOIN AudioStream AS aus "
    "ON a.id=aus.artist_id INNER JOIN Stream AS s ON s.id = aus.stream_id WHERE user_id = ?1 AND a.name <> '' AND "
    "a.name <> '-' GROUP BY a.name ORDER BY SUM(s.duration) DESC",
    "SELECT de.name as dev, SUM(s.duration) as d, AVG(s.bitrate) as b FROM Device as de INNER JOIN Stream AS s ON "
    "s.device_id = de.id WHERE user_id = ?1 GROUP BY de.name ORDER BY SUM(s.duration) DESC"};

std::wstring login(int user) { return L"user" + std::to_wstring(user); }

double elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void ProfileOverBus(benchmark::State& state)
{
    int user = 0;
    for (auto _ : state) {
        HeldVariant in, out, codes;
        VUtil::CreateVariantArray(in.v, 1);
        VUtil::PutElement_wstring(in.v, 0, login(user++ % kUsers));
        const auto start = std::chrono::steady_clock::now();
        const LONG sent = g_library->Request(L"KivStats", L"GetUserStreamProfile", in.v, &out.v, VEK_NOFLAGS, &codes.v);
        g_bus.push_back(elapsedMs(start));
        if (sent != 0 || VUtil::GetSingleRetcode(codes.v) != 0)
            state.SkipWithError("GetUserStreamProfile failed");
    }
}

void TopListsStraight(benchmark::State& state)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(g_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::vector<sqlite3_stmt*> statements;
    for (const char* sql : kTopLists) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        statements.push_back(s);
    }
    // The user ids in the file follow the order of first recording.
    int user = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (sqlite3_stmt* s : statements) {
            sqlite3_bind_int64(s, 1, user % kUsers + 1);
            while (sqlite3_step(s) == SQLITE_ROW)
                benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
            sqlite3_reset(s);
        }
        g_direct.push_back(elapsedMs(start));
        ++user;
    }
    for (sqlite3_stmt* s : statements)
        sqlite3_finalize(s);
    sqlite3_close(db);
}

std::pair<double, double> p50p95(std::vector<double> samples)
{
    if (samples.empty())
        return {0, 0};
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 95 / 100)]};
}

/// Records streams of every category for the users, on several threads.
int recordStreams(int streams)
{
    std::atomic<int> next{0}, failures{0};
    const wchar_t* media[] = {L"TV1", L"REC", L"VID", L"MP3", L"TV2", L"MP4"};
    std::vector<std::thread> threads;
    for (int t = 0; t < kRecordThreads; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < streams; i = next++) {
                HeldVariant in, out, codes;
                putStreamInfo(in.v, login(i % kUsers), media[(i / kUsers) % 6], 1600000000 + i, 30 + i % 600,
                              i % 7 ? L"Phone" : L"Tablet");
                if (g_library->Request(L"KivStats", L"StreamInfo", in.v, &out.v, VEK_NOFLAGS, &codes.v) != 0 ||
                    VUtil::GetSingleRetcode(codes.v) != 0)
                    ++failures;
            }
        });
    for (auto& thread : threads)
        thread.join();
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    kiv::bench::reExecInNamespace(argc, argv);
    char root[] = "/tmp/kiv-bench-XXXXXX";
    if (!::mkdtemp(root))
        return 1;
    ::setenv("KIV_ROOT", root, 1);
    ::setenv("HOME", root, 1);
    g_file = std::string(root) + "/ProgramData/Dorvane/KivStats/KivStats.db";
    const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const char* count = std::getenv("KIV_STATS_BENCH_STREAMS");
    const int streams = count ? std::atoi(count) : 100000;

    InProcessDirectory& directory = InProcessDirectory::get(bin + "/VekDirectory.so");
    if (!directory.error.empty() || directory.initialize(0) != 0)
        return 1;
    void* module = ::dlopen((bin + "/KivStats.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto initialize = module ? reinterpret_cast<int (*)(const char*)>(::dlsym(module, "Initialize")) : nullptr;
    auto close = module ? reinterpret_cast<int (*)(int)>(::dlsym(module, "Close")) : nullptr;
    if (!initialize || !close || initialize("") != 0)
        return 1;
    int failures = 0;
    {
        MediaLibraryStandIn library;
        library.addOneOfEach();
        library.media[L"TV2"] = {{L"mediaType", L"tv.channel"}, {L"Channel", L"Three"}, {L"Title", L"Quiz"}, {L"Genre", L"Fun"}};
        library.media[L"MP4"] = {{L"mimetype", L"audio/mp4"}, {L"Artist", L"Choir"}, {L"Genre", L"Classic"}};
        if (library.Connect(L"127.0.0.1", L"KivMediaV2") != 0)
            return 1;
        g_library = &library;
        const auto start = std::chrono::steady_clock::now();
        failures = recordStreams(streams);
        std::printf("recorded %d streams through the bus in %.1f s (%d refused)\n", streams,
                    elapsedMs(start) / 1000, failures);

        benchmark::Initialize(&argc, argv);
        benchmark::RegisterBenchmark("TopListsStraight", TopListsStraight)->Iterations(2000)->UseRealTime();
        benchmark::RegisterBenchmark("ProfileOverBus", ProfileOverBus)->Iterations(2000)->UseRealTime();
        benchmark::RunSpecifiedBenchmarks();
        const auto direct = p50p95(g_direct);
        const auto bus = p50p95(g_bus);
        std::printf("\n%-18s %10s %10s\n", "", "p50", "p95");
        std::printf("%-18s %8.3fms %8.3fms\n", "SQLite straight", direct.first, direct.second);
        std::printf("%-18s %8.3fms %8.3fms\n", "over the bus", bus.first, bus.second);
        std::printf("%-18s %9.2fx %9.2fx   overhead p50 %.3f ms\n", "ratio", direct.first > 0 ? bus.first / direct.first : 0.0,
                    direct.second > 0 ? bus.second / direct.second : 0.0, bus.first - direct.first);
        g_library = nullptr;
        library.Disconnect();
    }
    close(0);
    directory.close(0);
    std::filesystem::remove_all(root);
    return failures ? 1 : 0;
}
