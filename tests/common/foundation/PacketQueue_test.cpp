/*
 * Exercises a bounded queue of reference-counted packets shared by producer and consumer threads.
 * An add blocks while the queue is full, a take can block while it is empty, and an abort ends
 * both waits. An added packet's reference passes to the queue and then to the taker, who must
 * release it; the queue itself releases a packet it drops. A counter raised in the test packet's
 * destructor shows what has been freed. Short sleeps give a helper thread time to block before its
 * state is read, and the last tests check the packet class alone.
 */
#include "kiv/foundation/PacketQueue.h"
#include "kiv/foundation/SimpleSamplePacket.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using kiv::streamer::PacketQueue;
using kiv::streamer::SamplePacket;
using kiv::streamer::SimpleSamplePacket;

namespace {

using namespace std::chrono_literals;

// Counts the packets destroyed, to see releases that free them.
std::atomic<int> g_destroyed{0};

class CountedPacket : public SimpleSamplePacket {
public:
    explicit CountedPacket(uint32_t size = 0)
    {
        // Size 0 leaves the packet without data, enough for tests that count packets only.
        // Otherwise the packet takes over the array and frees it; its bytes are never filled in,
        // as the tests look at sizes alone.
        if (size)
            set(kiv::streamer::VIDEO, new unsigned char[size], size, 0, 0, false);
    }
    ~CountedPacket() override { ++g_destroyed; }
};

class PacketQueueTest : public ::testing::Test {
protected:
    // The counter is shared by the whole file, so packets freed in an earlier test must not count
    // in the next.
    void SetUp() override { g_destroyed = 0; }
    TempRoot root;
};

TEST_F(PacketQueueTest, SixthAddWaitsUntilAbortDropsIt)
{
    // Room for five packets; a byte limit of 0 leaves the packet count as the bound.
    PacketQueue queue(5, 0);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(queue.addPacket(new CountedPacket));
    // -1 stands until addPacket returns, which tells a blocked producer from one that was answered
    // with 0 or 1.
    std::atomic<int> result{-1};
    std::thread producer([&] { result = queue.addPacket(new CountedPacket) ? 1 : 0; });
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(queue.size(), 5);
    const auto t0 = std::chrono::steady_clock::now();
    queue.abort();
    producer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
    EXPECT_EQ(result.load(), 0);
    // abort() leaves the five queued packets alive, so the one destruction counted here is the
    // refused sixth.
    EXPECT_EQ(g_destroyed.load(), 1) << "the dropped packet was released";
}

TEST_F(PacketQueueTest, SixthAddGoesInOnceAPacketIsTaken)
{
    PacketQueue queue(5, 0);
    for (int i = 0; i < 5; ++i)
        queue.addPacket(new CountedPacket);
    std::atomic<bool> added{false};
    std::thread producer([&] { added = queue.addPacket(new CountedPacket); });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(added.load());
    SamplePacket* p = queue.getPacket(false);
    ASSERT_NE(p, nullptr);
    p->release();
    producer.join();
    EXPECT_TRUE(added.load());
    EXPECT_EQ(queue.size(), 5);
}

TEST_F(PacketQueueTest, ByteLimitReplacesThePacketLimit)
{
    PacketQueue queue(1, 1000);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(queue.addPacket(new CountedPacket(400)));
    // A packet limit of 1 would have held up the second add. With a byte limit the queue is full
    // once the total has reached it, not when the next packet would pass it: the third add came at
    // 800 bytes, was let in and took the total to 1200.
    EXPECT_EQ(queue.getTotalBytes(), 1200u);
    EXPECT_TRUE(queue.isFull());
    std::atomic<bool> added{false};
    std::thread producer([&] { added = queue.addPacket(new CountedPacket(400)); });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(added.load());
    queue.getPacket(false)->release();
    // The waiting producer may add its packet at once.
    const uint64_t afterTake = queue.getTotalBytes();
    EXPECT_TRUE(afterTake == 800u || afterTake == 1200u) << afterTake;
    producer.join();
    EXPECT_TRUE(added.load());
    EXPECT_EQ(queue.getTotalBytes(), 1200u);
    queue.clear();
    EXPECT_EQ(queue.getTotalBytes(), 0u);
    EXPECT_EQ(queue.size(), 0);
    // One packet was freed by the release after the take and three by clear().
    EXPECT_EQ(g_destroyed.load(), 4);
}

TEST_F(PacketQueueTest, TakeWaitsForAPacketOrAbort)
{
    PacketQueue queue(5, 0);
    EXPECT_EQ(queue.getPacket(false), nullptr);
    std::atomic<SamplePacket*> got{nullptr};
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        got = queue.getPacket(true);
        done = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done.load());
    auto* packet = new CountedPacket(10);
    queue.addPacket(packet);
    consumer.join();
    EXPECT_EQ(got.load(), packet);
    // The take handed the queue's reference to the test, so this release frees the packet.
    packet->release();

    // The queue is empty again: a waiting take blocks until abort.
    done = false;
    std::thread second([&] {
        got = queue.getPacket(true);
        done = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done.load());
    queue.abort();
    second.join();
    EXPECT_EQ(got.load(), nullptr);
}

// A stop aborts and empties the queue at once: the waiting consumer still
// leaves, and after the restart a take waits again for a real packet.
TEST_F(PacketQueueTest, AbortThenClearReleasesAWaitingTake)
{
    PacketQueue queue(5, 0);
    int stuck = 0;
    // Abort and clear may meet the consumer before, during or after it starts to block, and the
    // timing differs from run to run, so the race is repeated many times.
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> done{false};
        std::thread consumer([&] {
            if (SamplePacket* p = queue.getPacket(true))
                p->release();
            done = true;
        });
        std::this_thread::sleep_for(1ms);
        queue.abort();
        queue.clear();
        for (int i = 0; i < 200 && !done.load(); ++i)
            std::this_thread::sleep_for(5ms);
        // Up to 200 sleeps of 5 ms, about a second, have passed before a round counts as stuck.
        if (!done.load()) {
            ++stuck;
            queue.abort(); // frees it for the join
        }
        consumer.join();
        // The abort is withdrawn only after the join; done earlier, a consumer that had not yet
        // seen it could go on waiting on the empty queue.
        queue.resetAbort();
    }
    EXPECT_EQ(stuck, 0) << "takes left waiting after abort and clear";

    queue.abort();
    queue.clear();
    queue.resetAbort();
    std::atomic<bool> done{false};
    std::atomic<SamplePacket*> got{nullptr};
    std::thread consumer([&] {
        got = queue.getPacket(true);
        done = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done.load()) << "a restarted queue answered an empty take";
    auto* packet = new CountedPacket(10);
    queue.addPacket(packet);
    consumer.join();
    EXPECT_EQ(got.load(), packet);
    packet->release();
}

TEST_F(PacketQueueTest, ResetAbortOnEmptyQueue)
{
    PacketQueue queue(5, 0);
    queue.abort();
    EXPECT_EQ(queue.getPacket(false), nullptr);
    queue.resetAbort();
    // Ready is still set from the abort; the take finds nothing and clears it.
    EXPECT_EQ(queue.getPacket(false), nullptr);
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        if (SamplePacket* p = queue.getPacket(true))
            p->release();
        done = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done.load()) << "ready was cleared, so a waiting take blocks";
    // Lets the blocked consumer finish, without which the join would hang.
    queue.addPacket(new CountedPacket);
    consumer.join();
}

TEST_F(PacketQueueTest, AbortedQueueWithRoomStillQueues)
{
    PacketQueue queue(5, 0);
    queue.abort();
    // An abort ends a wait for room, but an add that need not wait still succeeds.
    EXPECT_TRUE(queue.addPacket(new CountedPacket));
    EXPECT_EQ(queue.size(), 1);
    // While the abort stands, a take gives null even though a packet is queued. The packet stays
    // with the queue, which releases it when destroyed.
    EXPECT_EQ(queue.getPacket(false), nullptr);
}

TEST_F(PacketQueueTest, DestructorReleasesQueuedPackets)
{
    {
        // The inner scope destroys the queue before the counter is read.
        PacketQueue queue(5, 0);
        for (int i = 0; i < 3; ++i)
            queue.addPacket(new CountedPacket(8));
    }
    EXPECT_EQ(g_destroyed.load(), 3);
}

TEST_F(PacketQueueTest, FifoOrderAndByteTotal)
{
    PacketQueue queue(5, 0);
    CountedPacket* sent[3] = {new CountedPacket(1), new CountedPacket(2), new CountedPacket(3)};
    for (auto* p : sent)
        queue.addPacket(p);
    EXPECT_EQ(queue.getTotalBytes(), 6u);
    for (auto* p : sent) {
        SamplePacket* got = queue.pop();
        EXPECT_EQ(got, p);
        got->release();
    }
    EXPECT_EQ(queue.pop(), nullptr);
    EXPECT_EQ(queue.getTotalBytes(), 0u);
}

TEST_F(PacketQueueTest, PacketsHandedBetweenThreadsAreReleasedOnce)
{
    PacketQueue queue(5, 0);
    constexpr int kPackets = 300;
    std::thread producer([&] {
        for (int i = 0; i < kPackets; ++i) {
            auto* p = new CountedPacket(4);
            // The consumer may take and release the packet as soon as it is queued; without this
            // second reference, the producer's own release could touch a destroyed packet.
            p->addRef(); // the producer keeps one reference a moment longer
            queue.addPacket(p);
            p->release();
        }
    });
    int taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (taken < kPackets && std::chrono::steady_clock::now() < deadline) {
        if (SamplePacket* p = queue.getPacket(true)) {
            p->release();
            ++taken;
        }
    }
    // Join before reading the counter: the producer may hold the last reference to a packet the
    // consumer has already released.
    producer.join();
    EXPECT_EQ(taken, kPackets);
    EXPECT_EQ(g_destroyed.load(), kPackets);
}

TEST(SimpleSamplePacket, NewPacketAndReferences)
{
    auto* p = new SimpleSamplePacket;
    EXPECT_EQ(p->getType(), kiv::streamer::END);
    EXPECT_EQ(p->getData(), nullptr);
    EXPECT_EQ(p->getSize(), 0u);
    EXPECT_EQ(p->getTime(), 0u);
    EXPECT_EQ(p->getDuration(), 0u);
    EXPECT_FALSE(p->getFlag());
    p->addRef();
    // A new packet starts with one reference, addRef makes two, and release returns the number
    // left.
    EXPECT_EQ(p->release(), 1);
    p->release(); // destroys it; the sanitizers see a leak or double free otherwise
}

TEST(SimpleSamplePacket, SetReplacesAndCarriesEveryValue)
{
    auto* p = new SimpleSamplePacket;
    p->set(kiv::streamer::AUDIO, new unsigned char[10], 10, 1, 2, false);
    unsigned char* data = new unsigned char[20];
    p->set(kiv::streamer::VIDEO, data, 20, 3000, 40, true); // frees the first array
    EXPECT_EQ(p->getType(), kiv::streamer::VIDEO);
    EXPECT_EQ(p->getData(), data);
    EXPECT_EQ(p->getSize(), 20u);
    EXPECT_EQ(p->getTime(), 3000u);
    EXPECT_EQ(p->getDuration(), 40u);
    EXPECT_TRUE(p->getFlag());
    const uint64_t t = 5;
    p->setTime(t);
    p->setDuration(t);
    EXPECT_EQ(p->getTime(), 5u);
    EXPECT_EQ(p->getDuration(), 5u);
    p->release();
}

} // namespace
