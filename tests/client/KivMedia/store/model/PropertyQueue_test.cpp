/*
 * Checks a process-wide queue of property maps: the order in which maps come out, timed takes, the
 * stop and abort states, the command key table and the producer's wait for room. Tests push maps
 * and take them back, mostly by name, so the order of names shows what the queue did. Since the
 * queue is global, the fixture empties it before and after each test and also lifts a stop or
 * abort afterwards. Without that, one test's state would reach the next.
 */
#include "kiv/store/PropertyQueue.h"

#include "kiv/platform/Tick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

VectorInfo_s mapOf(const std::wstring& name, const std::wstring& value) { return VectorInfo_s{{name, value}}; }

class PropertyQueueTest : public ::testing::Test {
protected:
    void SetUp() override { clearPropertyQueue(); }
    void TearDown() override
    {
        resetPropertyQueueAbort();
        clearPropertyQueue();
    }
    // An empty name means that nothing came within 25 ms, so tests also use it to prove that the
    // queue is drained.
    std::wstring takeName()
    {
        VectorInfo_s out;
        if (!takePropertyQueue(out, 25) || out.empty()) return L"";
        return out.begin()->first;
    }
};

TEST_F(PropertyQueueTest, PriorityPushesGoFirst)
{
    pushPropertyQueue(mapOf(L"one", L"1"));
    pushPropertyQueue(mapOf(L"two", L"2"));
    pushPropertyQueueIfChanged(mapOf(L"first", L"x"), nullptr, nullptr);
    // Each priority push goes in front of the earlier ones, so "zero", pushed last, comes out
    // before "first". Ordinary pushes keep their order behind both.
    pushPropertyQueueIfChanged(mapOf(L"zero", L"x"), nullptr, nullptr);
    EXPECT_EQ(takeName(), L"zero");
    EXPECT_EQ(takeName(), L"first");
    EXPECT_EQ(takeName(), L"one");
    EXPECT_EQ(takeName(), L"two");
    EXPECT_EQ(takeName(), L"");
}

TEST_F(PropertyQueueTest, SameValueAtTheHeadIsDropped)
{
    pushPropertyQueue(mapOf(L"one", L"1"));
    pushPropertyQueueIfChanged(mapOf(L"PAUSE_REQUEST", L"PAUSE_READING_REQUEST"), L"PAUSE_REQUEST",
                               L"PAUSE_READING_REQUEST");
    // The head already holds this key with this value, so the push adds nothing and only one
    // PAUSE_REQUEST comes out before "one".
    pushPropertyQueueIfChanged(mapOf(L"PAUSE_REQUEST", L"PAUSE_READING_REQUEST"), L"PAUSE_REQUEST",
                               L"PAUSE_READING_REQUEST");
    EXPECT_EQ(takeName(), L"PAUSE_REQUEST");
    EXPECT_EQ(takeName(), L"one");
    EXPECT_EQ(takeName(), L"");
}

TEST_F(PropertyQueueTest, TimedTakeOfAnEmptyQueueWaits)
{
    VectorInfo_s out;
    const uint32_t started = kiv::platform::GetTickCount();
    EXPECT_FALSE(takePropertyQueue(out, 25));
    // Unsigned subtraction gives the right span even when the tick counter wraps between the two
    // readings. The lower bound of 20 leaves some slack below the 25 ms asked for.
    const uint32_t took = kiv::platform::GetTickCount() - started;
    EXPECT_GE(took, 20u);
    EXPECT_LT(took, 2000u);
}

TEST_F(PropertyQueueTest, StopEndsEveryTakeAndKeepsTheMaps)
{
    pushPropertyQueue(mapOf(L"one", L"1"));
    stopPropertyQueue();
    VectorInfo_s out;
    const uint32_t started = kiv::platform::GetTickCount();
    EXPECT_FALSE(takePropertyQueue(out, 0));
    // A map is queued, yet a stopped queue hands out nothing. The limit of 1000 ms shows that the
    // 5000 ms timeout is not waited out.
    EXPECT_FALSE(takePropertyQueue(out, 5000));
    EXPECT_LT(kiv::platform::GetTickCount() - started, 1000u);
    // Pushes still queue while stopped; the next taker gets them all.
    pushPropertyQueue(mapOf(L"two", L"2"));
    resetPropertyQueueAbort();
    EXPECT_EQ(takeName(), L"one");
    EXPECT_EQ(takeName(), L"two");
}

TEST_F(PropertyQueueTest, AbortWakesAWaitingTakerAndDropsTheMaps)
{
    // Starts as true so that false can only come from the take. The test reads it after the join,
    // when the thread no longer writes it.
    bool taken = true;
    std::thread taker([&] {
        VectorInfo_s out;
        taken = takePropertyQueue(out, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    abortPropertyQueue();
    taker.join();
    EXPECT_FALSE(taken);

    resetPropertyQueueAbort();
    pushPropertyQueue(mapOf(L"dropped", L"x"));
    abortPropertyQueue();
    // Abort discards what is queued at that moment, but a push made while aborted is kept. After
    // the reset only "after" is left.
    pushPropertyQueue(mapOf(L"after", L"x"));
    resetPropertyQueueAbort();
    EXPECT_EQ(takeName(), L"after");
    EXPECT_EQ(takeName(), L"");
}

TEST(PropertyCommandKeys, TheTableHoldsTheTwentyFourCommandsInDispatchOrder)
{
    EXPECT_EQ(std::wstring(kPropertyCommandKeys[0]), L"PAUSE_REQUEST");
    EXPECT_EQ(std::wstring(kPropertyCommandKeys[4]), L"DELETE_FILE");
    EXPECT_EQ(std::wstring(kPropertyCommandKeys[5]), L"UPDATE_FILE");
    EXPECT_EQ(std::wstring(kPropertyCommandKeys[11]), L"ADD_FILE");
    EXPECT_EQ(std::wstring(kPropertyCommandKeys[23]), L"DB_OUTDATED");
    for (const wchar_t* key : kPropertyCommandKeys) EXPECT_TRUE(isPropertyCommandKey(key)) << key;
    EXPECT_FALSE(isPropertyCommandKey(L"title"));
    // The lookup is case-sensitive: ADD_FILE is in the table, its lower-case form is not.
    EXPECT_FALSE(isPropertyCommandKey(L"add_file"));
}

} // namespace

namespace {

// Takes the queue's own lock because a taker thread may be changing it. The size is a snapshot
// that can be outdated once the lock is released.
std::size_t queuedNow()
{
    g_propertyQueue.lock();
    const std::size_t size = g_propertyQueue.size();
    g_propertyQueue.unlock();
    return size;
}

bool alwaysStopped(void*) { return true; }

} // namespace

TEST_F(PropertyQueueTest, ProducerWaitingForRoomStaysWithinTheLimitWhileTheTakerWorks)
{
    constexpr int kMaps = 60;
    std::thread taker([] {
        VectorInfo_s out;
        // Only successful takes count, so a timeout does not end the loop early. The short sleep
        // slows the taker so that the producer can run into the limit.
        for (int taken = 0; taken < kMaps;) {
            if (takePropertyQueue(out, 1000)) ++taken;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::size_t most = 0;
    for (int i = 0; i < kMaps; ++i) {
        // This thread is the only producer, so nobody can use up the room between the wait and the
        // push. With a limit of 4, at most 3 maps are queued before the push and 4 after it.
        EXPECT_TRUE(waitPropertyQueueRoom(4, 100, 5000, nullptr, nullptr));
        pushPropertyQueue(mapOf(L"n", std::to_wstring(i)));
        most = std::max(most, queuedNow());
    }
    taker.join();
    EXPECT_LE(most, 4u);
    EXPECT_EQ(queuedNow(), 0u);
}

TEST_F(PropertyQueueTest, WaitForRoomEndsWithoutATaker)
{
    const struct {
        const char* what;
        bool stopQueue;
        bool (*stopped)(void*);
        unsigned stallMs;
        uint32_t atLeastMs, belowMs;
    } cases[] = {
        {"nothing taken for the stall time", false, nullptr, 300, 250, 3000},
        {"the producer is stopped", false, alwaysStopped, 60000, 0, 3000},
        {"the queue is stopped", true, nullptr, 60000, 0, 3000},
    };
    for (const auto& c : cases) {
        clearPropertyQueue();
        resetPropertyQueueAbort();
        for (int i = 0; i < 3; ++i) pushPropertyQueue(mapOf(L"n", std::to_wstring(i)));
        if (c.stopQueue) stopPropertyQueue();
        const uint32_t started = kiv::platform::GetTickCount();
        EXPECT_FALSE(waitPropertyQueueRoom(2, 50, c.stallMs, c.stopped, nullptr)) << c.what;
        const uint32_t took = kiv::platform::GetTickCount() - started;
        EXPECT_GE(took, c.atLeastMs) << c.what;
        EXPECT_LT(took, c.belowMs) << c.what;
        EXPECT_EQ(queuedNow(), 3u) << c.what;
    }
}
