// 1 GiB through the history buffer (one producer, one reader, each moving
// blocks of one size) against a plain memcpy loop of the same block size;
// prints the ratio of the two rates, and the median of the ratios of
// interleaved rounds, which the load of a shared machine weighs on alike.
//
// The aim weighs the ring against the copies it makes, made plainly in one
// thread: each block goes into the ring's storage and out of it again, so
// the same bytes are copied as often, in the same 64 KiB blocks from the
// same warm source to the same warm target, through a region of the ring's
// size allocated each round as the ring's storage is (first touch and
// footprint alike). The plain copies read each block out while the core
// still holds it, which the ring's reader on another core cannot: the
// measure leans, if anywhere, towards the plain side. A single copy between
// two 64 KiB blocks, which never leaves the core's cache and copies each
// byte once where the ring must copy it twice, and a single copy into
// ring-sized memory are printed beside it.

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
constexpr uint64_t kRing = 10485760;
constexpr uint64_t kHistory = 2097152;
/// Whole blocks that fit in the ring's size: where the plain copies wrap.
constexpr uint64_t kSpan = kRing - kRing % kBlock;
// A round lasts tens of milliseconds: fifteen keep a few rounds disturbed
// by the load of a shared machine from moving the median.
constexpr int kRounds = 15;

void copyOnce(std::vector<uint8_t>& from, std::vector<uint8_t>& to)
{
    for (uint64_t done = 0; done < kTotal; done += kBlock) {
        std::memcpy(to.data(), from.data(), kBlock);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

/// Each block once into ring-sized memory allocated for this pass, as the
/// ring's storage is for each of its passes.
void copyIntoRingSized(std::vector<uint8_t>& from)
{
    std::unique_ptr<uint8_t[]> region(new uint8_t[kRing]);
    for (uint64_t done = 0; done < kTotal; done += kBlock) {
        std::memcpy(region.get() + done % kSpan, from.data(), kBlock);
        benchmark::DoNotOptimize(region.get());
        benchmark::ClobberMemory();
    }
}

/// Both of the ring's copies plainly in one thread: each block into
/// ring-sized memory and straight out again, while the core still holds it.
void copyInAndOut(std::vector<uint8_t>& from, std::vector<uint8_t>& to)
{
    std::unique_ptr<uint8_t[]> region(new uint8_t[kRing]);
    for (uint64_t done = 0; done < kTotal; done += kBlock) {
        std::memcpy(region.get() + done % kSpan, from.data(), kBlock);
        std::memcpy(to.data(), region.get() + done % kSpan, kBlock);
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

// The same blocks into ring-sized memory, as the buffer writes them, so that
// the caches hold the destination no better than the ring's storage.
void memcpyLoopRingSized(benchmark::State& state)
{
    std::vector<uint8_t> from(kBlock, 1);
    for (auto _ : state)
        copyIntoRingSized(from);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void ringOnce(std::vector<uint8_t>& from, std::vector<uint8_t>& to)
{
    std::unique_ptr<CircularMemoryHistoryBuffer> buffer(CircularMemoryHistoryBuffer::create(kRing, kHistory));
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

/// The ring's time over the plain copies' in each of rounds interleaved
/// (the plain ones first every other round), each sorted.
struct Ratios {
    std::vector<double> ringSized;
    std::vector<double> inAndOut;
    std::vector<double> cached;
};

Ratios interleavedRatios(int rounds)
{
    std::vector<uint8_t> from(kBlock, 1), to(kBlock);
    Ratios ratios;
    for (int i = 0; i < rounds; ++i) {
        double ringSized = 0, inAndOut = 0, cached = 0, ring = 0;
        auto plain = [&] {
            ringSized = secondsOf([&] { copyIntoRingSized(from); });
            inAndOut = secondsOf([&] { copyInAndOut(from, to); });
            cached = secondsOf([&] { copyOnce(from, to); });
        };
        if (i % 2 == 0) {
            plain();
            ring = secondsOf([&] { ringOnce(from, to); });
        } else {
            ring = secondsOf([&] { ringOnce(from, to); });
            plain();
        }
        ratios.ringSized.push_back(ring / ringSized);
        ratios.inAndOut.push_back(ring / inAndOut);
        ratios.cached.push_back(ring / cached);
    }
    for (auto* list : {&ratios.ringSized, &ratios.inAndOut, &ratios.cached})
        std::sort(list->begin(), list->end());
    return ratios;
}

void printMedian(const char* what, const std::vector<double>& ratios, const char* aim)
{
    std::printf("%s = %.2f (%.2f-%.2f), median of %zu interleaved rounds%s\n", what, ratios[ratios.size() / 2],
                ratios.front(), ratios.back(), ratios.size(), aim);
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
    const Ratios ratios = interleavedRatios(kRounds);
    printMedian("memcpy between two 64 KiB blocks / ring", ratios.cached, "");
    printMedian("memcpy into ring-sized memory / ring", ratios.ringSized, "");
    printMedian("the ring's copies made plainly / ring", ratios.inAndOut, " (aim: at most 2)");
    return 0;
}
