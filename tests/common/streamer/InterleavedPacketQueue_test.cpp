#include "StreamerTestSupport.h"

#include "kiv/streamer/InterleavedPacketQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kiv::streamer;
using kiv::streamer::test::CountingProducer;

TEST(InterleavedPacketQueue, PacketsLeaveByTimeWithEqualTimesInArrivalOrderAndEndLast)
{
    auto producer = std::make_shared<CountingProducer>();
    InterleavedPacketQueue queue(0, 0);
    struct In {
        PACKETTYPE type;
        uint64_t time;
        uint32_t size;
    };
    const In in[] = {{VIDEO, 40, 1}, {AUDIO, 20, 2}, {VIDEO, 20, 3}, {END, 7, 0}, {AUDIO, 30, 4}};
    for (const In& p : in)
        queue.push(CountingProducer::packet(producer, p.type, p.size, p.time));
    EXPECT_EQ(queue.size(), 5);
    EXPECT_EQ(queue.getTotalBytes(), 10u);

    const uint32_t sizes[] = {2, 3, 4, 1, 0}; // the size tells which packet left
    for (uint32_t size : sizes) {
        SamplePacket* packet = queue.pop();
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->getSize(), size);
        if (packet->getType() == END) {
            EXPECT_EQ(packet->getTime(), kEndPacketTime);
        }
        packet->release();
    }
    EXPECT_EQ(queue.pop(), nullptr);
    EXPECT_EQ(queue.getTotalBytes(), 0u);
    EXPECT_EQ(producer->freed, 5);
}

TEST(InterleavedPacketQueue, ClearAndDestructionReleaseEveryQueuedPacket)
{
    auto producer = std::make_shared<CountingProducer>();
    {
        InterleavedPacketQueue queue(0, 1000);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(queue.addPacket(CountingProducer::packet(producer, VIDEO, 10, 4 - i)));
        queue.clear();
        EXPECT_EQ(producer->freed, 4);
        EXPECT_EQ(queue.getTotalBytes(), 0u);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(queue.addPacket(CountingProducer::packet(producer, AUDIO, 10, i)));
    }
    EXPECT_EQ(producer->freed, 7);
}

// One producer and one consumer through the blocking operations: every
// packet arrives once, in time order, and the byte bound holds meanwhile.
TEST(InterleavedPacketQueue, BoundedHandOverBetweenThreadsKeepsTimeOrder)
{
    auto producer = std::make_shared<CountingProducer>();
    constexpr int kPackets = 3000;
    InterleavedPacketQueue queue(0, 64);
    std::thread writer([&] {
        for (int i = 0; i < kPackets; ++i)
            queue.addPacket(CountingProducer::packet(producer, i % 2 ? AUDIO : VIDEO, 8, i));
        queue.addPacket(CountingProducer::packet(producer, END, 0, 0));
    });
    uint64_t last = 0;
    int received = 0;
    bool ordered = true;
    uint64_t most = 0;
    for (;;) {
        most = std::max(most, queue.getTotalBytes());
        SamplePacket* packet = queue.getPacket(true);
        if (!packet)
            continue;
        const bool end = packet->getType() == END;
        ordered = ordered && packet->getTime() >= last;
        last = packet->getTime();
        packet->release();
        if (end)
            break;
        ++received;
    }
    writer.join();
    EXPECT_EQ(received, kPackets);
    EXPECT_TRUE(ordered);
    EXPECT_LE(most, 64u + 8u);
    EXPECT_EQ(producer->freed, kPackets + 1);
}
