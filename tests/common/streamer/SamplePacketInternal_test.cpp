#include "StreamerTestSupport.h"

#include "kiv/streamer/SamplePacketInternal.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using kiv::streamer::END;
using kiv::streamer::SamplePacketInternal;
using kiv::streamer::VIDEO;
using kiv::streamer::test::CountingProducer;

TEST(SamplePacketInternal, NewPacketIsAnEmptyEndPacket)
{
    auto* packet = new SamplePacketInternal(nullptr);
    EXPECT_EQ(packet->getType(), END);
    EXPECT_EQ(packet->getSize(), 0u);
    EXPECT_EQ(packet->getTime(), 0u);
    EXPECT_EQ(packet->getDuration(), 0u);
    EXPECT_EQ(packet->getData(), nullptr);
    EXPECT_FALSE(packet->getFlag());
    EXPECT_EQ(packet->release(), 0); // no owner: deleted without a freeFrame
}

TEST(SamplePacketInternal, FramesGoBackToTheOwnerExactlyOnce)
{
    auto producer = std::make_shared<CountingProducer>();
    int context = 0;
    struct Case {
        const char* what;
        int sets;      // frames set in a row
        int refs;      // references held before the releases
        bool nullData; // the last frame has no data
    };
    const Case cases[] = {
        {"one frame, one reference", 1, 1, false},
        {"set twice gives the first frame back at once", 2, 1, false},
        {"two references: only the second release", 1, 2, false},
        {"null data still gives the context back", 1, 1, true},
    };
    for (const Case& c : cases) {
        producer->freed = 0;
        auto* packet = new SamplePacketInternal(nullptr);
        packet->setOwner(producer);
        for (int i = 0; i < c.sets; ++i) {
            unsigned char* data = c.nullData ? nullptr : new unsigned char[8];
            packet->set(VIDEO, data, data ? 8 : 0, 100 + i, 40, &context, true);
        }
        EXPECT_EQ(producer->freed, c.sets - 1) << c.what;
        EXPECT_EQ(packet->getTime(), 100u + c.sets - 1) << c.what;
        EXPECT_TRUE(packet->getFlag()) << c.what;
        for (int i = 1; i < c.refs; ++i)
            packet->addRef();
        for (int i = 1; i < c.refs; ++i) {
            EXPECT_EQ(packet->release(), c.refs - i) << c.what;
            EXPECT_EQ(producer->freed, c.sets - 1) << c.what;
        }
        packet->release();
        EXPECT_EQ(producer->freed, c.sets) << c.what;
        EXPECT_EQ(producer->lastContext, &context) << c.what;
    }
}

TEST(SamplePacketInternal, PacketsKeepTheirProducerAlive)
{
    auto producer = std::make_shared<CountingProducer>();
    std::weak_ptr<CountingProducer> watch = producer;
    SamplePacketInternal* packet = CountingProducer::packet(producer, VIDEO, 16, 0);
    producer.reset();
    EXPECT_FALSE(watch.expired());
    packet->release();
    EXPECT_TRUE(watch.expired());
}

// The count is changed on several threads: releases that race must give
// every frame back exactly once.
TEST(SamplePacketInternal, ConcurrentReleasesFreeTheFrameOnce)
{
    auto producer = std::make_shared<CountingProducer>();
    constexpr int kPackets = 2000;
    constexpr int kThreads = 4;
    std::vector<SamplePacketInternal*> packets;
    for (int i = 0; i < kPackets; ++i) {
        SamplePacketInternal* packet = CountingProducer::packet(producer, VIDEO, 4, i);
        for (int t = 1; t < kThreads; ++t)
            packet->addRef();
        packets.push_back(packet);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&packets] {
            for (SamplePacketInternal* packet : packets)
                packet->release();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(producer->freed, kPackets);
}
