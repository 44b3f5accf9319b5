// What one log call costs its caller with the writer thread, against writing
// the same line synchronously (fprintf + fflush) on the caller's thread.
// Prints both costs per line and their ratio.

#include "kiv/foundation/CBBLog.h"

#include "kiv/platform/Places.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

// Fixed counts keep the run short and bound the writer's backlog.
constexpr int kLines = 200000;

void BM_LogCallWithWriterThread(benchmark::State& state)
{
    auto logger = std::make_shared<CBBLog>(L"Bench.log", false, int64_t{1} << 40);
    logger->setLogLevel(LOG_INFO);
    logger->log(LOG_INFO, L"open the files before timing");
    int i = 0;
    for (auto _ : state)
        logger->log(LOG_INFO, L"bench line %d of %ls", ++i, L"the benchmark");
    // Draining the backlog happens here, outside the timed loop.
    logger.reset();
}

void BM_SynchronousFprintfFlush(benchmark::State& state)
{
    kiv::platform::makeFolders(kiv::platform::logFolder());
    FILE* file = std::fopen((kiv::platform::logFolder() + "/BenchSync.log").c_str(), "a");
    if (!file) {
        state.SkipWithError("cannot open the log file");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        std::fprintf(file, "%04d/%02d/%02d %02d:%02d:%02d.%03d [%-5.5s] - bench line %d of %s\n",
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec, static_cast<int>(now.tv_nsec / 1000000), "INFO", ++i, "the benchmark");
        std::fflush(file);
    }
    std::fclose(file);
}

BENCHMARK(BM_LogCallWithWriterThread)->Iterations(kLines);
BENCHMARK(BM_SynchronousFprintfFlush)->Iterations(kLines);

/// Wall and CPU nanoseconds of one iteration.
struct Cost {
    double wall{0};
    double cpu{0};
};

/// The console output, plus each benchmark's cost per iteration.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const double scale = timeUnitToNanoseconds(run.time_unit);
            m_costs[run.benchmark_name()] = {run.GetAdjustedRealTime() * scale, run.GetAdjustedCPUTime() * scale};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const std::map<std::string, Cost>& costs() const { return m_costs; }

private:
    static double timeUnitToNanoseconds(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kMicrosecond: return 1e3;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kSecond: return 1e9;
        default: return 1.0;
        }
    }

    std::map<std::string, Cost> m_costs;
};

Cost find(const std::map<std::string, Cost>& costs, const std::string& prefix)
{
    for (const auto& [name, cost] : costs)
        if (name.rfind(prefix, 0) == 0)
            return cost;
    return Cost{};
}

} // namespace

int main(int argc, char** argv)
{
    // The logs go to a fresh root that is removed afterwards.
    std::string root = (std::filesystem::temp_directory_path() / "kivbench-XXXXXX").string();
    if (!mkdtemp(&root[0])) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("KIV_ROOT", root.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // CPU time is the calling thread's own (kernel time included), so it is
    // the steadier measure on a busy machine.
    const Cost withWriter = find(reporter.costs(), "BM_LogCallWithWriterThread");
    const Cost synchronous = find(reporter.costs(), "BM_SynchronousFprintfFlush");
    if (withWriter.wall > 0 && withWriter.cpu > 0 && synchronous.wall > 0) {
        std::printf("caller cost per line, wall: writer thread %.0f ns, fprintf+fflush %.0f ns, ratio %.2f\n",
                    withWriter.wall, synchronous.wall, synchronous.wall / withWriter.wall);
        std::printf("caller cost per line, CPU:  writer thread %.0f ns, fprintf+fflush %.0f ns, ratio %.2f\n",
                    withWriter.cpu, synchronous.cpu, synchronous.cpu / withWriter.cpu);
    }

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
