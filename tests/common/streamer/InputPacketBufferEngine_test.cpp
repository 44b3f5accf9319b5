#include "StreamerTestSupport.h"

#include "kiv/streamer/InputPacketBufferEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace kiv::streamer;
using kiv::streamer::test::CountingProducer;

namespace {

constexpr uint32_t kMiB = 1024 * 1024;

/// Polls pred every millisecond for up to ms milliseconds.
bool waitUntil(const std::function<bool()>& pred, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// A fake source and sink around one engine. The source gives `left`
/// packets of packetSize bytes (no data: only the sizes count) with rising
/// times, owned by a counting producer, then reports its end; the sink
/// records what it receives and, while `allowed` is not above `taken`,
/// holds the packet it was handed (as a slow consumer does).
struct Pipeline {
    explicit Pipeline(uint32_t maxBytes = 25165824, uint32_t lowWater = 12582912, uint32_t packetSize = kMiB)
        : packetSize(packetSize),
          engine(L"TestBuffer", maxBytes, lowWater, [this](SamplePacketInternal* p) { return read(p); },
                 [this](SamplePacketInternal* p) { write(p); })
    {
    }
    ~Pipeline()
    {
        stopping = true;
        engine.stop(true);
    }

    bool read(SamplePacketInternal* packet)
    {
        ++reads;
        readThread = std::this_thread::get_id();
        if (left <= 0)
            return false;
        --left;
        packet->setOwner(producer);
        packet->set(reads % 2 ? VIDEO : AUDIO, nullptr, packetSize, 1000 + reads.load(), 10, nullptr, false);
        ++producer->made;
        return true;
    }

    void write(SamplePacketInternal* packet)
    {
        writeThread = std::this_thread::get_id();
        while (!stopping && taken >= allowed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back({packet->getType(), packet->getTime()});
        }
        ++taken;
        packet->release();
    }

    int receivedCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(received.size());
    }
    bool endReceived(int count = 1)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int ends = 0;
        for (const auto& r : received)
            ends += r.first == END;
        return ends >= count;
    }
    /// Times rise and nothing follows the last END.
    bool ordered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t i = 1; i < received.size(); ++i)
            if (received[i - 1].first == END || (received[i].first != END && received[i].second <= received[i - 1].second))
                return false;
        return true;
    }
    /// Frames handed out that have all come back to the producer.
    bool allFramesBack() { return producer->made == producer->freed; }

    const uint32_t packetSize;
    std::shared_ptr<CountingProducer> producer = std::make_shared<CountingProducer>();
    std::atomic<int> left{1 << 30};
    std::atomic<int> reads{0};
    std::atomic<int> allowed{1 << 30};
    std::atomic<int> taken{0};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::pair<PACKETTYPE, uint64_t>> received;
    std::thread::id readThread, writeThread;
    InputPacketBufferEngine engine;
};

/// Waits until the reader of p (24 MiB and 12 MiB, 1 MiB packets, the sink
/// blocked) has filled the queue and waits in its throttle.
bool fillsUp(Pipeline& p)
{
    if (!waitUntil([&] { return p.engine.queue().getTotalBytes() >= 24u * kMiB; }))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return p.engine.queue().getTotalBytes() >= 24u * kMiB && p.engine.queue().getTotalBytes() <= 25u * kMiB;
}

} // namespace

TEST(InputPacketBufferEngine, DeliversInTimeOrderThenEndAndRestsUntilResume)
{
    Pipeline p(25165824, 12582912, 100);
    p.left = 50;
    p.engine.run();
    ASSERT_TRUE(waitUntil([&] { return p.endReceived(); }));
    EXPECT_EQ(p.receivedCount(), 51);
    EXPECT_TRUE(p.ordered());
    EXPECT_NE(p.readThread, p.writeThread);

    // Quiet after the end: no read, no second END.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p.reads, 51);
    EXPECT_EQ(p.receivedCount(), 51);

    // After a resume (as after a seek) the source is read to its end again.
    p.left = 5;
    p.engine.resume();
    ASSERT_TRUE(waitUntil([&] { return p.endReceived(2); }));
    EXPECT_EQ(p.receivedCount(), 57);
    EXPECT_EQ(p.reads, 57);
    EXPECT_TRUE(p.allFramesBack());
}

TEST(InputPacketBufferEngine, ReaderStopsAboveTheLimitAndGoesOnAtTheLowWaterMark)
{
    Pipeline p; // 24 MiB and 12 MiB, 1 MiB packets
    p.allowed = 0;
    p.engine.run();
    auto queued = [&] { return p.engine.queue().getTotalBytes(); };
    // The sink holds one packet; the reader fills past 24 MiB (or to it,
    // when the sink took its packet after the reader looked) and holds one
    // more, waiting.
    ASSERT_TRUE(fillsUp(p));
    EXPECT_EQ(p.reads, static_cast<int>(queued() / kMiB) + 2);

    // Draining adds nothing while more than 12 MiB are queued.
    const int reads = p.reads;
    uint64_t lastWaiting = queued();
    for (int i = 1; p.reads == reads && i <= 20; ++i) {
        p.allowed = i;
        ASSERT_TRUE(waitUntil([&] { return p.taken == i; })) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (p.reads == reads)
            lastWaiting = queued();
    }
    EXPECT_EQ(lastWaiting, 13u * kMiB);
    EXPECT_GT(p.reads, reads);
    // Then it fills past the limit again.
    ASSERT_TRUE(waitUntil([&] { return queued() > 25165824u; }));
}

TEST(InputPacketBufferEngine, EitherLimitZeroLeavesOnlyTheQueueBound)
{
    struct Case {
        uint32_t maxBytes, lowWater;
        uint64_t queuedWhenFull;
    };
    const Case cases[] = {
        {10 * kMiB, 0, 11 * kMiB}, // blocks at maxBytes + 1
        {0, 5 * kMiB, 1 * kMiB},   // the queue holds one packet
    };
    for (const Case& c : cases) {
        Pipeline p(c.maxBytes, c.lowWater);
        p.allowed = 0;
        p.engine.run();
        ASSERT_TRUE(waitUntil([&] { return p.engine.queue().getTotalBytes() == c.queuedWhenFull; }))
            << c.maxBytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const int reads = p.reads;
        // One packet taken out: the reader adds at once, with no low-water wait.
        p.allowed = 1;
        ASSERT_TRUE(waitUntil([&] { return p.reads > reads; }, 1000)) << c.maxBytes;
        EXPECT_TRUE(waitUntil([&] { return p.engine.queue().getTotalBytes() == c.queuedWhenFull; })) << c.maxBytes;
    }
}

TEST(InputPacketBufferEngine, WithoutBufferTheReaderWritesEveryPacketItself)
{
    Pipeline p(25165824, 12582912, 10);
    p.left = 20;
    p.engine.useBuffer(false);
    p.engine.run();
    ASSERT_TRUE(waitUntil([&] { return p.endReceived(); }));
    EXPECT_EQ(p.receivedCount(), 21);
    EXPECT_EQ(p.readThread, p.writeThread);
    EXPECT_EQ(p.engine.queue().size(), 0);
    EXPECT_TRUE(p.ordered());
}

TEST(InputPacketBufferEngine, PauseAndResumeLoseNothing)
{
    Pipeline p(25165824, 12582912, 10);
    p.left = 400;
    p.allowed = 100;
    p.engine.run();
    ASSERT_TRUE(waitUntil([&] { return p.taken == 100; }));
    p.engine.pause();
    p.allowed = 1 << 30;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int during = p.receivedCount(); // the packet in hand may still arrive
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(p.receivedCount(), during);
    EXPECT_LE(during, 101);
    p.engine.resume();
    ASSERT_TRUE(waitUntil([&] { return p.endReceived(); }));
    EXPECT_EQ(p.receivedCount(), 401);
    EXPECT_TRUE(p.ordered());
}

// A stop ends every thread whatever they wait for, releases what is queued,
// and lets a later run start afresh.
TEST(InputPacketBufferEngine, StopEndsEveryWaitAndReleasesTheQueue)
{
    struct Case {
        const char* what;
        std::function<void(Pipeline&)> prepare;
        bool join;
    };
    const Case cases[] = {
        {"queue full, reader throttled, sink blocked",
         [](Pipeline& p) {
             p.allowed = 0;
             p.engine.run();
             ASSERT_TRUE(fillsUp(p));
         },
         true},
        {"paused with a full queue",
         [](Pipeline& p) {
             p.allowed = 0;
             p.engine.run();
             ASSERT_TRUE(fillsUp(p));
             p.engine.pause();
         },
         true},
        {"resting after the end: queue empty",
         [](Pipeline& p) {
             p.left = 3;
             p.engine.run();
             ASSERT_TRUE(waitUntil([&] { return p.endReceived(); }));
         },
         true},
        {"stop without join, then run",
         [](Pipeline& p) {
             p.allowed = 0;
             p.engine.run();
             ASSERT_TRUE(fillsUp(p));
         },
         false},
    };
    for (const Case& c : cases) {
        Pipeline p;
        c.prepare(p);
        const int before = p.receivedCount();
        p.stopping = true; // the sink lets its packet go
        const auto started = std::chrono::steady_clock::now();
        p.engine.stop(c.join);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.what;
        if (c.join) {
            EXPECT_EQ(p.engine.queue().size(), 0) << c.what;
            EXPECT_TRUE(p.allFramesBack()) << c.what;
            EXPECT_LE(p.receivedCount(), before + 1) << c.what; // at most the packet the sink held
        }
        // A new run joins what a stop without join left and starts afresh.
        p.left = 4;
        p.stopping = false;
        p.allowed = 1 << 30;
        const int ends = c.what[0] == 'r' ? 2 : 1;
        p.engine.run();
        EXPECT_TRUE(waitUntil([&] { return p.endReceived(ends); })) << c.what;
        p.stopping = true;
        p.engine.stop(true);
        EXPECT_TRUE(p.allFramesBack()) << c.what;
    }
}

// A packet the processing thread takes while the stop comes in is not passed
// on, but its frame still goes back to the producer.
TEST(InputPacketBufferEngine, RepeatedStopsGiveEveryFrameBack)
{
    Pipeline p(4096, 2048, 64);
    for (int i = 0; i < 100; ++i) {
        p.engine.run();
        std::this_thread::sleep_for(std::chrono::microseconds(200 + (i % 7) * 150));
        p.engine.stop(i % 2 == 0);
    }
    p.engine.stop(true);
    EXPECT_GT(p.producer->made, 0);
    EXPECT_EQ(p.producer->made, p.producer->freed);
}
