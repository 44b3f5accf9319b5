// Packets through the time-ordered queue, one producer and one consumer
// thread, against a std::multimap guarded by a std::mutex with a
// std::condition_variable; prints the ratio of the two packet rates.
#include "kiv/streamer/InterleavedPacketQueue.h"

#include "kiv/foundation/SimpleSamplePacket.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kiv::streamer;

namespace {

// Packets 0 to kPackets - 1 alternate between VIDEO and AUDIO, and index kPackets is the END
// packet, so one pass moves 200001 packets.
constexpr int kPackets = 200000;
/// Never reached: both sides measure hand-over, not back-pressure.
constexpr uint32_t kRoom = 1u << 30;

// The caller gets a packet it must pass on; the consumer gives it up through release(). The END
// test comes first, since index 200000 is even and would otherwise become VIDEO.
SimpleSamplePacket* newPacket(int i)
{
    auto* packet = new SimpleSamplePacket;
    packet->set(i == kPackets ? END : (i % 2 ? AUDIO : VIDEO), nullptr, 0, static_cast<uint64_t>(i), 0, false);
    return packet;
}

void interleavedQueue(benchmark::State& state)
{
    for (auto _ : state) {
        // The queue and the producer thread are made anew inside the timed loop, and the baseline
        // does the same, so the set-up weighs on both.
        InterleavedPacketQueue queue(kRoom, 0);
        std::thread producer([&] {
            for (int i = 0; i <= kPackets; ++i)
                queue.addPacket(newPacket(i));
        });
        int got = 0;
        for (;;) {
            // A null result is not taken as the end; the loop simply asks again, and only the END
            // packet stops it.
            SamplePacket* packet = queue.getPacket(true);
            if (!packet)
                continue;
            // Read before release(), after which the packet may no longer exist.
            const bool end = packet->getType() == END;
            packet->release();
            ++got;
            if (end)
                break;
        }
        // The producer uses the queue by reference, so it must finish before the queue goes out of
        // scope. Destroying a thread that is still joinable would also terminate the program.
        producer.join();
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (kPackets + 1));
}

void lockedMultimap(benchmark::State& state)
{
    for (auto _ : state) {
        // A multimap keeps packets with equal keys side by side, and begin() is the one with the
        // smallest key.
        std::multimap<uint64_t, SamplePacket*> queue;
        std::mutex mutex;
        std::condition_variable ready;
        std::thread producer([&] {
            for (int i = 0; i <= kPackets; ++i) {
                SimpleSamplePacket* packet = newPacket(i);
                // The key is worked out before the packet is queued: from then on the consumer may
                // take and release it, so the producer must not touch it again.
                const uint64_t key = packet->getType() == END ? kEndPacketTime : packet->getTime();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    queue.emplace(key, packet);
                }
                // Signalled after the lock is dropped, so the woken consumer does not run straight
                // into a held mutex.
                ready.notify_one();
            }
        });
        int got = 0;
        for (;;) {
            SamplePacket* packet = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The condition is checked under the lock before sleeping and after each wake-up,
                // so a signal sent before the wait began is not missed and a spurious wake-up does
                // no harm.
                ready.wait(lock, [&] { return !queue.empty(); });
                packet = queue.begin()->second;
                queue.erase(queue.begin());
            }
            const bool end = packet->getType() == END;
            packet->release();
            ++got;
            if (end)
                break;
        }
        producer.join();
        benchmark::DoNotOptimize(got);
    }
    // The END packet counts as an item: five iterations make 5 * 200001 = 1000005.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (kPackets + 1));
}

/// Keeps each run's rate, to print the ratio after the usual report.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end())
                rates[run.benchmark_name()] = rate->second.value;
        }
    }
    std::map<std::string, double> rates;
};

} // namespace

// Wall time covers both threads and the waits between them; CPU time would cover the consumer's
// thread alone.
BENCHMARK(lockedMultimap)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(interleavedQueue)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double baseline = 0, queue = 0;
    for (const auto& entry : reporter.rates) {
        if (entry.first.rfind("lockedMultimap", 0) == 0)
            baseline = entry.second;
        if (entry.first.rfind("interleavedQueue", 0) == 0)
            queue = entry.second;
    }
    // Above 1 the queue is the faster: 3000000 packets per second against 2000000 prints 1.50. If
    // a filter left one side out, its rate stays zero and nothing is printed.
    if (baseline > 0 && queue > 0)
        std::printf("InterleavedPacketQueue / locked multimap = %.2f (packets per second: %.0f against %.0f)\n",
                    queue / baseline, queue, baseline);
    return 0;
}
