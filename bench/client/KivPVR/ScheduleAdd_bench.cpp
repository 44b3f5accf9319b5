// Schedules::Add of one capture-device schedule beside 5,000 stored rows,
// and the same call on an empty table, in the same run. Each added row is
// removed again so that the table keeps its size. Prints both medians and
// their ratio (full over empty); the aim is a median below 20 ms.
#include "kiv/pvr/Config.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/Schedules.h"

#include "kiv/platform/HeldVariant.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRows = 5000;
constexpr int kCalls = 200;

// A day from now, cut down to the full minute by the integer division: a clock at 100 gives 86500
// / 60 * 60 = 86460.
int64_t base() { return (static_cast<int64_t>(std::time(nullptr)) + 86400) / 60 * 60; }

void fill(int rows)
{
    SQLite db;
    // Emptying the table first makes the result independent of earlier rows, and fill(0) leaves an
    // empty table.
    db.RunQuery(L"DELETE FROM Schedules", L"bench");
    db.Begin(L"bench");
    const wchar_t* mimes[] = {L"video/x-tv", L"video/x-inputdevice", L"video/x-webwin"};
    for (int i = 0; i < rows; ++i) {
        Schedule s;
        s.User = L"anna";
        // Each fourth row, from 0 on, is complete: 1,250 of 5,000.
        s.Status = i % 4 ? L"DVRSTATE_SCHEDULED" : L"DVRSTATE_COMPLETE";
        s.ChannelName = L"Channel " + std::to_wstring(i % 50);
        s.ChannelMimetype = mimes[i % 3];
        s.Channel = L"cam-" + std::to_wstring(i % 40);
        // The starts fall into 500 slots ten minutes apart, ten rows to a slot for 5,000 rows.
        // Each lasts 30 minutes and so overlaps the next two slots.
        s.StartTime = base() + (i % 500) * 600;
        s.Duration = 1800;
        s.EndTime = s.StartTime + s.Duration;
        s.Name = L"Stored " + std::to_wstring(i);
        s.FilePath = L"/rec/stored " + std::to_wstring(i) + L".asf";
        s.Type = L"Automatic";
        s.Insert();
    }
    db.Commit(L"bench");
}

/// Median milliseconds of kCalls adds (each row removed again).
double medianAdd(Schedules& manager)
{
    std::vector<double> times;
    for (int i = 0; i < kCalls; ++i) {
        HeldVariant out;
        const auto start = std::chrono::steady_clock::now();
        // The start at base() + 3600 meets slot 6 of the stored rows (6 * 600), so the new
        // schedule lies among them in time.
        const int r = manager.Add(L"anna", L"Cam", L"video/x-inputdevice", L"cam-new", L"", L"", L"",
                                  base() + 3600, 1800, L"Bench " + std::to_wstring(i), L"", L"", L"3", L"", L"", 1, 0,
                                  L"", 0, &out.v, false, 0);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // A refused add is reported, and its time still counts towards the median.
        if (r != 0)
            std::fprintf(stderr, "Add answered %d\n", r);
        SQLite db;
        // fill uses cam-0 to cam-39, so this removes just the row added above, outside the
        // measured span.
        db.RunQuery(L"DELETE FROM Schedules WHERE Channel = 'cam-new'", L"bench");
    }
    std::sort(times.begin(), times.end());
    // For 200 times this is index 100, the upper of the two middle values.
    return times[times.size() / 2];
}

void BM_AddBesideStoredRows(benchmark::State& state)
{
    // One manager serves both measurements; between them just the table's content changes.
    Schedules manager;
    for (auto _ : state) {
        fill(kRows);
        const double full = medianAdd(manager);
        fill(0);
        const double empty = medianAdd(manager);
        state.counters["median_5000_ms"] = full;
        state.counters["median_empty_ms"] = empty;
        state.counters["ratio"] = empty > 0 ? full / empty : 0;
        std::printf("Schedules::Add median: %.3f ms beside %d rows, %.3f ms on an empty table, ratio %.2f\n", full,
                    kRows, empty, empty > 0 ? full / empty : 0);
    }
}
BENCHMARK(BM_AddBesideStoredRows)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/kiv_pvr_bench_XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    ::setenv("KIV_ROOT", folder, 1);
    std::wstring data;
    // Asked for after KIV_ROOT is set, and the database is initialized before a benchmark creates
    // its own SQLite objects.
    PVRVek::GetAppDataPath(data);
    SQLite db;
    if (!db.Initialize(data))
        return 1;
    const std::string rec = std::string(folder) + "/rec";
    ::mkdir(rec.c_str(), 0700);
    // Widening byte by byte is enough because the path is plain ASCII.
    Config::SetString(L"Video Recording Directory", std::wstring(rec.begin(), rec.end()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::system((std::string("rm -rf ") + folder).c_str());
    return 0;
}
