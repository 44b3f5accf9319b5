// The HTTP stream client reading 1 GiB from lighttpd on loopback against
// curl fetching the same address to /dev/null; prints the ratio of the rates.
#include "kiv/foundation/HTTPClient.h"

#include "TestServers.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. posix_spawn takes the child's environment as an
// argument, and passing this one gives curl the same variables as the benchmark has.
extern char** environ;

namespace {

// Sets the size of the served file, the length the client must read, and the bytes both rates are
// computed from, so the three stay in step.
constexpr uint64_t kTotal = 1ull << 30;

struct Site {
    std::string folder;
    std::unique_ptr<LighttpdServer> server;
};

// Built on the first call and shared by both benchmarks. Each asks for it before its timed loop,
// so creating the file and starting the server stay out of the figures. If a filter selects
// neither benchmark, the clean-up in main is what builds it.
Site& site()
{
    static Site s = [] {
        Site made;
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/kivbench-XXXXXX";
        made.folder = mkdtemp(pattern);
        const std::string www = made.folder + "/www";
        std::filesystem::create_directories(www);
        // A sparse file: the disk plays no part in the figures.
        const int fd = ::open((www + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) {
            if (::ftruncate(fd, static_cast<off_t>(kTotal)) != 0)
                std::perror("ftruncate");
            ::close(fd);
        }
        made.server = std::make_unique<LighttpdServer>(made.folder, www);
        return made;
    }();
    return s;
}

void clientRead(benchmark::State& state)
{
    if (!site().server->ok()) {
        state.SkipWithError("lighttpd did not start");
        return;
    }
    std::vector<uint8_t> chunk(64 * 1024);
    for (auto _ : state) {
        // A new client for each iteration keeps opening and closing inside the measured time, as
        // curl's start and exit are on the other side.
        kiv::HTTPClient client(10485760, 2097152);
        if (!client.open(site().server->wurl("/big.bin"), nullptr)) {
            state.SkipWithError("open failed");
            return;
        }
        uint64_t got = 0;
        // Zero and negative results both end the loop; the comparison with kTotal afterwards tells
        // a complete transfer from one cut short.
        for (int n; (n = client.read(chunk.data(), chunk.size())) > 0;)
            got += static_cast<uint64_t>(n);
        if (got != kTotal)
            state.SkipWithError("short read");
        client.close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// One iteration is a whole curl process: spawn, transfer and exit.
void curlRead(benchmark::State& state)
{
    if (!site().server->ok()) {
        state.SkipWithError("lighttpd did not start");
        return;
    }
    const std::string url = site().server->url("/big.bin");
    for (auto _ : state) {
        const char* argv[] = {"/usr/bin/curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("curl did not start");
            return;
        }
        // Waiting here makes the iteration last until curl has exited, and reaps the child.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// Keys look like "curlRead/iterations:3/real_time", since the library appends the settings to the
// name; main therefore looks them up by prefix.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
                rates[run.benchmark_name()] = rate->second.value;
        }
    }
    std::map<std::string, double> rates;
};

} // namespace

// Wall time is needed because curl works in another process, whose CPU time the benchmark's thread
// would not show.
BENCHMARK(curlRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(clientRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double curl = 0, client = 0;
    for (const auto& entry : reporter.rates) {
        if (entry.first.rfind("curlRead", 0) == 0)
            curl = entry.second;
        if (entry.first.rfind("clientRead", 0) == 0)
            client = entry.second;
    }
    // For example, 1.4e9 bytes per second for the client against 2.0e9 for curl prints 70 %. A
    // side without a rate leaves its zero, and no ratio is printed.
    if (curl > 0 && client > 0)
        std::printf("client / curl = %.0f %% (aim: at least 70 %%)\n", 100.0 * client / curl);
    // The site is static and would outlive main's body, so the server is destroyed explicitly
    // before the folder it serves is deleted.
    site().server.reset();
    std::filesystem::remove_all(site().folder);
    return 0;
}
