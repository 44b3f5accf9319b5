// 1 GiB through the history buffer (one producer, one reader, each moving
// blocks of one size) against a plain memcpy loop of the same block size;
// prints the ratio of the two rates, and the median of the ratios of
// interleaved rounds, which the load of a shared machine weighs on alike.
#include "kiv/foundation/CircularHistoryBufferReader.h"
#include "kiv/foundation/CircularMemoryHistoryBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kTotal = 1ull << 30;
constexpr uint64_t kBlock = 64 * 1024;

void copyOnce(std::vector<uint8_t>& from, std::vector<uint8_t>& to)
{
    for (uint64_t done = 0; done < kTotal; done += kBlock) {
        std::memcpy(to.data(), from.data(), kBlock);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

void memcpyLoop(benchmark::State& state)
{
    std::vector<uint8_t> from(kBlock, 1), to(kBlock);
    for (auto _ : state)
        copyOnce(from, to);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// The same blocks, but walking through ring-sized memory as the buffer does,
// so that the caches hold neither side: the copy cost the ring cannot avoid.
void memcpyLoopRingSized(benchmark::State& state)
{
    constexpr uint64_t kSpan = 10485760;
    std::vector<uint8_t> from(kSpan, 1), to(kSpan);
    for (auto _ : state) {
        for (uint64_t done = 0; done < kTotal; done += kBlock) {
            const uint64_t at = done % (kSpan - kSpan % kBlock);
            std::memcpy(to.data() + at, from.data() + at, kBlock);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void ringOnce(std::vector<uint8_t>& from, std::vector<uint8_t>& to)
{
    std::unique_ptr<CircularMemoryHistoryBuffer> buffer(CircularMemoryHistoryBuffer::create(10485760, 2097152));
    auto* reader = static_cast<CircularHistoryBufferReader*>(buffer->createReader());
    std::thread producer([&] {
        for (uint64_t done = 0; done < kTotal;)
            done += static_cast<uint64_t>(buffer->write(from.data(), kBlock, true));
        buffer->setEndOfData();
    });
    uint64_t got = 0;
    for (;;) {
        uint64_t count = kBlock;
        const int64_t n = reader->read(to.data(), &count, kBlock, kBlock, true);
        if (n <= 0)
            break;
        got += static_cast<uint64_t>(n);
    }
    producer.join();
    benchmark::DoNotOptimize(got);
}

void throughTheRing(benchmark::State& state)
{
    std::vector<uint8_t> from(kBlock, 1), to(kBlock);
    for (auto _ : state)
        ringOnce(from, to);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

template <typename Work>
double secondsOf(Work work)
{
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

/// memcpy's time over the ring's in each of rounds interleaved (memcpy
/// first every other round), sorted.
std::vector<double> interleavedRatios(int rounds)
{
    std::vector<uint8_t> from(kBlock, 1), to(kBlock);
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) {
        double plain = 0, ring = 0;
        if (i % 2 == 0) {
            plain = secondsOf([&] { copyOnce(from, to); });
            ring = secondsOf([&] { ringOnce(from, to); });
        } else {
            ring = secondsOf([&] { ringOnce(from, to); });
            plain = secondsOf([&] { copyOnce(from, to); });
        }
        ratios.push_back(ring / plain);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios;
}

/// Keeps each run's rate, to print the ratio after the usual report.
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

BENCHMARK(memcpyLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(memcpyLoopRingSized)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(throughTheRing)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double plain = 0, spread = 0, ring = 0;
    for (const auto& entry : reporter.rates) {
        if (entry.first.rfind("memcpyLoop/", 0) == 0)
            plain = entry.second;
        if (entry.first.rfind("memcpyLoopRingSized", 0) == 0)
            spread = entry.second;
        if (entry.first.rfind("throughTheRing", 0) == 0)
            ring = entry.second;
    }
    if (plain > 0 && ring > 0)
        std::printf("memcpy / ring = %.2f, separate runs\n", plain / ring);
    if (spread > 0 && ring > 0)
        std::printf("memcpy over ring-sized memory / ring = %.2f\n", spread / ring);
    const std::vector<double> ratios = interleavedRatios(9);
    std::printf("memcpy / ring = %.2f (%.2f-%.2f), median of %zu interleaved rounds (aim: at most 2)\n",
                ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size());
    return 0;
}
