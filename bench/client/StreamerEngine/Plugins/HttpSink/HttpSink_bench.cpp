// HttpSink's throughput: 16 readers (and one) through the file ring against
// the memory ring, and a 1 GiB file served directly against lighttpd serving
// the same file from the same page cache in interleaved rounds; each pair
// printed as a ratio.
#include "HttpSinkTestSupport.h"
#include "TestServers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

using namespace kiv::httpsink;
using namespace kiv::httpsink::test;

namespace {

constexpr size_t kStreamBytes = 96u << 20;
constexpr uint64_t kBigFile = 1ull << 30;
// Each round lasts a fraction of a second on a shared machine: eleven of
// them keep one disturbed round from moving the median.
constexpr int kDirectRounds = 11;
// One download of the file takes under a second, and on a shared machine
// its rate doubles or halves with where the scheduler puts the client and
// the server and with what else runs then: a single download a side made
// rounds range over a factor of four. Each round keeps each server's best
// of this many downloads, taken in turns, since the load only ever slows.
constexpr int kTriesPerRound = 3;

/// Bytes received by readers of one stream fed while they read.
void readers(benchmark::State& state, bool fileRing)
{
    const int count = static_cast<int>(state.range(0));
    const auto bytes = pattern(kStreamBytes, 9);
    for (auto _ : state) {
        CacheFolder folder;
        Stream stream;
        stream.options.m_values = {{fileRing ? "useFileBuffer" : "useDataBuffer", ""}};
        stream.medium.setMetadata("forceContentLength", std::to_string(kStreamBytes).c_str());
        HttpSinkPlugin plugin;
        if (stream.init(plugin) != kiv::streamer::PLUGIN_OK) {
            state.SkipWithError("init failed");
            return;
        }
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<Client>(plugin.getPort()));
            clients.back()->send("GET /x HTTP/1.1\r\n\r\n");
            clients.back()->readHead();
        }
        const auto started = std::chrono::steady_clock::now();
        std::thread producer([&] {
            feed(plugin, bytes, 188 * 348);
            endStream(plugin);
        });
        std::vector<std::thread> threads;
        std::atomic<uint64_t> received{0};
        for (auto& client : clients)
            threads.emplace_back([&, c = client.get()] { received += c->readBody(kStreamBytes, 60000).size(); });
        for (auto& t : threads)
            t.join();
        producer.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        state.SetBytesProcessed(static_cast<int64_t>(received.load()));
        plugin.close();
    }
}

void fileRing(benchmark::State& state) { readers(state, true); }
void memoryRing(benchmark::State& state) { readers(state, false); }

struct BigFile {
    CacheFolder folder;
    std::string path;
    BigFile() : path(folder.path + "/www/big.ts")
    {
        std::filesystem::create_directories(folder.path + "/www");
        const auto block = pattern(188 * 5577, 11);
        std::ofstream out(path, std::ios::binary);
        for (uint64_t done = 0; done < kBigFile; done += block.size())
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(std::min<uint64_t>(block.size(), kBigFile - done)));
    }
};

BigFile& bigFile()
{
    static BigFile file;
    return file;
}

/// curl's download rate of a URL, bytes per second (0 on failure).
double curlRate(const std::string& url)
{
    const std::string command = "curl -s -o /dev/null -w '%{speed_download} %{size_download}' " + url;
    FILE* pipe = ::popen(command.c_str(), "r");
    double rate = 0, size = 0;
    if (pipe) {
        if (std::fscanf(pipe, "%lf %lf", &rate, &size) != 2)
            rate = 0;
        ::pclose(pipe);
    }
    return size == static_cast<double>(kBigFile) ? rate : 0;
}

/// One round: HttpSink's best download rate of the file, and lighttpd's.
struct DirectRound {
    double sink{0};
    double lighttpd{0};
};

/// Rounds interleaved on one page cache, so that the machine's load of the
/// moment weighs on both alike; within a round the servers take turns, and
/// every other round lighttpd goes first, so that neither server always has
/// the other's wake of caches and clocks.
std::vector<DirectRound> directRounds(int rounds)
{
    BigFile& file = bigFile();
    Stream stream;
    stream.medium.setMetadata("streamDirectInput", file.path.c_str());
    stream.medium.setMetadata("forceContentLength", std::to_string(kBigFile).c_str());
    HttpSinkPlugin plugin;
    LighttpdServer server(file.folder.path, file.folder.path + "/www");
    std::vector<DirectRound> done;
    if (stream.init(plugin) != kiv::streamer::PLUGIN_OK || !server.ok())
        return done;
    const std::string sinkUrl = "http://127.0.0.1:" + std::to_string(plugin.getPort()) + "/x";
    const std::string lighttpdUrl = server.url("/big.ts");
    // Warms the page cache and each server's first answer.
    curlRate(sinkUrl);
    curlRate(lighttpdUrl);
    for (int i = 0; i < rounds; ++i) {
        DirectRound round;
        for (int turn = 0; turn < 2 * kTriesPerRound; ++turn) {
            const bool sinkTurn = (turn + i) % 2 == 0;
            const double rate = curlRate(sinkTurn ? sinkUrl : lighttpdUrl);
            if (rate <= 0)
                return {};
            double& best = sinkTurn ? round.sink : round.lighttpd;
            best = std::max(best, rate);
        }
        done.push_back(round);
    }
    plugin.close();
    return done;
}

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
    double rate(const std::string& prefix) const
    {
        for (const auto& entry : rates)
            if (entry.first.rfind(prefix, 0) == 0)
                return entry.second;
        return 0;
    }
    std::map<std::string, double> rates;
};

} // namespace

BENCHMARK(fileRing)->Arg(1)->Arg(16)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(memoryRing)->Arg(1)->Arg(16)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double mb = 1024.0 * 1024.0;
    for (const char* readers : {"/1/", "/16/"}) {
        const double file = reporter.rate(std::string("fileRing") + readers);
        const double memory = reporter.rate(std::string("memoryRing") + readers);
        if (file > 0 && memory > 0)
            std::printf("%s reader(s): file ring %.1f MB/s, memory ring %.1f MB/s, file / memory = %.2f\n",
                        std::string(readers).substr(1, std::string(readers).size() - 2).c_str(), file / mb,
                        memory / mb, file / memory);
    }
    // The 1 GiB file directly: the median of the per-round ratios, with their range.
    std::vector<DirectRound> rounds = directRounds(kDirectRounds);
    if (rounds.empty()) {
        std::printf("1 GiB direct: not measured (HttpSink, lighttpd or curl failed)\n");
        return 1;
    }
    std::vector<double> ratios;
    for (const DirectRound& round : rounds) {
        std::printf("1 GiB direct, round %zu: HttpSink %.1f MB/s, lighttpd %.1f MB/s, %.2f\n", ratios.size() + 1,
                    round.sink / mb, round.lighttpd / mb, round.sink / round.lighttpd);
        ratios.push_back(round.sink / round.lighttpd);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("1 GiB direct: HttpSink / lighttpd = %.2f (%.2f-%.2f), median of %zu interleaved rounds, best of %d "
                "downloads a side in each (goal: at least 0.8)\n",
                ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size(), kTriesPerRound);
    return 0;
}
