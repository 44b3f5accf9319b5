// One feed receiver under a steady load: 20,000 datagrams of 1,400 bytes a
// second for 10 s from loopback, once with the receive buffer the receiver
// asks for (0x10000) and once with 4 MiB. Prints for each the packets
// queued against the packets sent and the kernel's UdpRcvbufErrors delta
// (nstat -az), and the first ratio against the second as the baseline.
#include "FeedDatagrams.h"

#include "kiv/rtsp/CEncReceiver.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <unistd.h>

using namespace feedtest;

namespace {

constexpr int kPort = 30301;
constexpr int kPerSecond = 20000;
constexpr int kSeconds = 10;
constexpr std::size_t kDatagram = 1400;

// Answers -1 when nstat can't be started or prints no such counter, which keeps "unknown" apart
// from 0.
long long rcvbufErrors()
{
    // -a prints absolute values, so two readings can be subtracted, and -z lists the counter even
    // at 0. It belongs to the whole network namespace, so drops at other UDP sockets count as
    // well.
    FILE* p = popen("nstat -az UdpRcvbufErrors 2>/dev/null", "r");
    if (!p)
        return -1;
    char line[256];
    long long value = -1;
    while (std::fgets(line, sizeof line, p)) {
        char name[64];
        long long v = 0;
        // Lines without a name and a number, such as a heading, are passed over. %63s leaves room
        // for the closing null in name.
        if (std::sscanf(line, "%63s %lld", name, &v) == 2 && std::string(name) == "UdpRcvbufErrors")
            value = v;
    }
    pclose(p);
    return value;
}

struct Result {
    double ratio;
    long long errors;
    int granted;
};
// Keyed by the requested buffer size and kept outside the benchmark, because main compares the two
// runs after both have ended.
std::map<int, Result> g_results;

void BM_FeedReceive(benchmark::State& state)
{
    const int buffer = int(state.range(0));
    for (auto _ : state) {
        CEncReceiver receiver("127.0.0.1", buffer);
        if (receiver.Initialize(kPort) != 0) {
            state.SkipWithError("cannot bind the feed port");
            return;
        }
        receiver.Start();
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // The announcement goes ahead of the data, and the pause below gives the receiver time to
        // handle it before the load starts.
        const Bytes announce = setup("1.3gp");
        ::send(s, announce.data(), announce.size(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Built once before the clock starts, so the loop does nothing but send.
        const Bytes datagram = data(DataHeader{}, Bytes(kDatagram - 40, 7));
        const long long errorsBefore = rcvbufErrors();
        const auto start = std::chrono::steady_clock::now();
        int sent = 0;
        // 20 datagrams every millisecond.
        for (int tick = 0; tick < kSeconds * 1000; ++tick) {
            // 20,000 / 1,000 gives 20 sends a tick, and 10,000 ticks make at most 200,000
            // datagrams. Just those sent in full are counted.
            for (int i = 0; i < kPerSecond / 1000; ++i)
                if (::send(s, datagram.data(), datagram.size(), 0) == ssize_t(datagram.size()))
                    ++sent;
            // Waits for a point counted from start, not for a fixed span, so delays don't add up:
            // after a late tick the next ones follow at once until the rate is met again.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(tick + 1));
        }
        // Lets the receiver take what is still in the socket buffer before the counts are read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long long errorsAfter = rcvbufErrors();
        std::shared_ptr<CPacketStream> stream = receiver.packetStream();
        // Packets the stream dropped did arrive, so they are added to the queued ones; what is
        // missing then was lost earlier.
        const double queued = double(stream->queueSize(0) + std::size_t(stream->droppedCount()));
        const Result r{sent ? queued / sent : 0, errorsBefore < 0 ? -1 : errorsAfter - errorsBefore,
                       receiver.receiveBufferBytes()};
        g_results[buffer] = r;
        state.counters["queued_per_sent"] = r.ratio;
        state.counters["UdpRcvbufErrors"] = double(r.errors);
        state.counters["granted_rcvbuf"] = r.granted;
        ::close(s);
        receiver.Stop();
    }
}

} // namespace

// main looks the results up by these same two values, so they must change together.
BENCHMARK(BM_FeedReceive)->Arg(0x10000)->Arg(4 << 20)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark filter or a failed bind can leave out a run. The test also keeps operator[] from
    // adding an empty result.
    if (g_results.count(0x10000) && g_results.count(4 << 20)) {
        const Result& a = g_results[0x10000];
        const Result& b = g_results[4 << 20];
        std::printf("SO_RCVBUF 0x10000 (granted %d): queued/sent %.4f, UdpRcvbufErrors +%lld\n", a.granted, a.ratio,
                    a.errors);
        std::printf("SO_RCVBUF 4 MiB (granted %d): queued/sent %.4f, UdpRcvbufErrors +%lld\n", b.granted, b.ratio,
                    b.errors);
        // 0.5 against 1.0 prints 0.5000: the small buffer let half as much through. A baseline of
        // 0 prints 0 instead of dividing.
        std::printf("ratio 0x10000 / 4 MiB (baseline): %.4f\n", b.ratio > 0 ? a.ratio / b.ratio : 0.0);
    }
    return 0;
}
