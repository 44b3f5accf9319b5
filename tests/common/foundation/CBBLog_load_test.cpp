#include "kiv/foundation/CBBLog.h"

#include "kiv/platform/Places.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// Several threads log at once through one logger while it rotates. Only one
// backup is kept, so the limit is chosen to make exactly one rotation happen:
// the backup and the main file together then hold every line, and each
// thread's lines must appear there once each, in the order it logged them.
TEST(CBBLogLoad, EveryLineArrivesOnceInOrderPerThreadAcrossARotation)
{
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 100000;
    // "<34-byte prefix>thread 03 line 000123\n": fixed width, 56 bytes.
    constexpr std::size_t kPrefixBytes = 34;
    constexpr std::size_t kLineBytes = kPrefixBytes + 21 + 1;
    constexpr int64_t kTotal = int64_t{kThreads} * kLinesPerThread * kLineBytes;
    constexpr int64_t kLimit = kTotal * 2 / 3; // reached once, not twice

    TempRoot root;
    const std::string main = kiv::platform::logFolder() + "/Load.log";
    {
        auto logger = std::make_shared<CBBLog>(L"Load.log", false, kLimit);
        logger->setLogLevel(LOG_INFO);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load())
                    std::this_thread::yield();
                for (int n = 0; n < kLinesPerThread; ++n)
                    logger->log(LOG_INFO, L"thread %02d line %06d", t, n);
            });
        }
        go = true;
        for (std::thread& thread : threads)
            thread.join();
    }

    const std::string back = readFileBytes(main + ".back");
    const std::string current = readFileBytes(main);
    ASSERT_GE(static_cast<int64_t>(back.size()), kLimit) << "no rotation happened";
    ASSERT_LT(static_cast<int64_t>(current.size()), kLimit) << "a second rotation lost lines";
    ASSERT_EQ(static_cast<int64_t>(back.size() + current.size()), kTotal);

    std::vector<int> next(kThreads, 0);
    const std::string all = back + current;
    for (std::size_t at = 0; at < all.size(); at += kLineBytes) {
        ASSERT_EQ(all[at + kLineBytes - 1], '\n') << "torn line at byte " << at;
        int t = -1, n = -1;
        // sscanf on a copy: on the whole buffer it would measure all of it each time.
        const std::string message = all.substr(at + kPrefixBytes, kLineBytes - kPrefixBytes - 1);
        ASSERT_EQ(std::sscanf(message.c_str(), "thread %2d line %6d", &t, &n), 2) << at;
        ASSERT_TRUE(t >= 0 && t < kThreads) << at;
        ASSERT_EQ(n, next[t]) << "thread " << t << ": line missing, repeated or out of order";
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLinesPerThread) << "thread " << t;
}

// Sixteen threads log at once into a queue that holds a few lines only, so
// that callers keep finding it full and wait for the writer: every line
// still arrives once, whole, in each thread's order.
TEST(CBBLogLoad, AFullQueueMakesCallersWaitAndLosesNothing)
{
    constexpr int kThreads = 16;
    constexpr int kLinesPerThread = 20000;
    constexpr std::size_t kPrefixBytes = 34;
    constexpr std::size_t kLineBytes = kPrefixBytes + 21 + 1;

    TempRoot root;
    const std::string main = kiv::platform::logFolder() + "/Full.log";
    {
        auto logger = std::make_shared<CBBLog>(L"Full.log", false, int64_t{1} << 40);
        logger->setLogLevel(LOG_INFO);
        logger->setQueueLimit(4 * kLineBytes);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load())
                    std::this_thread::yield();
                for (int n = 0; n < kLinesPerThread; ++n)
                    logger->log(LOG_INFO, L"thread %02d line %06d", t, n);
            });
        }
        go = true;
        for (std::thread& thread : threads)
            thread.join();
    }

    const std::string all = readFileBytes(main);
    ASSERT_EQ(all.size(), std::size_t{kThreads} * kLinesPerThread * kLineBytes);
    std::vector<int> next(kThreads, 0);
    for (std::size_t at = 0; at < all.size(); at += kLineBytes) {
        ASSERT_EQ(all[at + kLineBytes - 1], '\n') << "torn line at byte " << at;
        int t = -1, n = -1;
        const std::string message = all.substr(at + kPrefixBytes, kLineBytes - kPrefixBytes - 1);
        ASSERT_EQ(std::sscanf(message.c_str(), "thread %2d line %6d", &t, &n), 2) << at;
        ASSERT_TRUE(t >= 0 && t < kThreads) << at;
        ASSERT_EQ(n, next[t]) << "thread " << t << ": line missing, repeated or out of order";
        ++next[t];
    }
}
