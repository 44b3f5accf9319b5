#include "kiv/foundation/CircularHistoryBufferReader.h"
#include "kiv/foundation/CircularMemoryHistoryBuffer.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace {

class HistoryReaderTest : public ::testing::Test {
protected:
    void SetUp() override { make(1000, 100); }
    void make(uint64_t capacity, uint64_t history)
    {
        buffer.reset(CircularMemoryHistoryBuffer::create(capacity, history));
        next = 0;
        ASSERT_TRUE(buffer);
        reader = static_cast<CircularHistoryBufferReader*>(buffer->createReader());
        ASSERT_TRUE(reader);
    }
    void put(uint64_t n)
    {
        std::vector<uint8_t> data(n);
        for (uint64_t i = 0; i < n; ++i)
            data[i] = static_cast<uint8_t>((next + i) * 7);
        ASSERT_EQ(buffer->write(data.data(), n, false), static_cast<int64_t>(n));
        next += n;
    }
    static uint8_t byteAt(uint64_t offset) { return static_cast<uint8_t>(offset * 7); }
    int64_t take(uint64_t n)
    {
        std::vector<uint8_t> out(n + 1);
        uint64_t count = n;
        const uint64_t at = reader->getPosition();
        const int64_t got = reader->read(out.data(), &count, n, n, false);
        for (int64_t i = 0; i < got; ++i)
            EXPECT_EQ(out[i], byteAt(at - startShift + i)) << "offset " << at + i;
        return got;
    }

    TempRoot root;
    std::unique_ptr<CircularMemoryHistoryBuffer> buffer;
    CircularHistoryBufferReader* reader{nullptr};
    uint64_t next{0};
    uint64_t startShift{0};
};

TEST_F(HistoryReaderTest, MinimumAndMaximumZeroTakeBothFromCount)
{
    put(50);
    uint8_t out[50];
    uint64_t count = 30;
    EXPECT_EQ(reader->read(out, &count, 0, 0, false), 30);
    EXPECT_EQ(count, 30u);
    EXPECT_EQ(reader->getPosition(), 30u);
    // More available than the minimum: up to the maximum is taken.
    count = 5;
    EXPECT_EQ(reader->read(out, &count, 5, 50, false), 20);
    EXPECT_EQ(count, 20u);
}

TEST_F(HistoryReaderTest, NonBlockingReadWithNothingLeavesCount)
{
    uint8_t out[8];
    uint64_t count = 8;
    EXPECT_EQ(reader->read(out, &count, 0, 0, false), 0);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(reader->read(nullptr, &count, 0, 0, false), -1);
}

TEST_F(HistoryReaderTest, BlockedReadReturnsWhatIsLeftAtEndOfData)
{
    put(40);
    std::atomic<int64_t> got{-5};
    std::thread consumer([&] {
        uint8_t out[100];
        uint64_t count = 100;
        got = reader->read(out, &count, 100, 100, true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(got.load(), -5);
    buffer->setEndOfData();
    consumer.join();
    EXPECT_EQ(got.load(), 40);
    uint8_t out[100];
    uint64_t count = 100;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(reader->read(out, &count, 100, 100, true), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
}

TEST_F(HistoryReaderTest, ReadEndingAtStorageEndGoesBackToZeroOnce)
{
    LogCapture log;
    make(100, 10);
    put(60);
    ASSERT_EQ(take(60), 60);
    put(29);
    ASSERT_EQ(take(29), 29);
    put(11);
    ASSERT_EQ(take(11), 11); // ends exactly at the end of the storage
    EXPECT_EQ(reader->getStoragePosition(), 0u);
    put(20);
    ASSERT_EQ(take(20), 20);
    buffer.reset();
    EXPECT_EQ(log.count("CircularHistoryBufferReader::read : going back to 0 - 100 11"), 1);
    EXPECT_EQ(log.count("going back to 0"), 1);
}

TEST_F(HistoryReaderTest, SeekTable)
{
    LogCapture log;
    // Seeking to the current position works with nothing available.
    EXPECT_TRUE(reader->seek(0));
    put(1000 - 101 - 1);
    EXPECT_FALSE(reader->seek(898)) << "the write end cannot be reached";
    EXPECT_TRUE(reader->seek(897));
    EXPECT_EQ(take(1), 1);
    EXPECT_EQ(log.count("CircularHistoryBufferReader::seek offset 898 not in buffer"), 1);
}

TEST_F(HistoryReaderTest, SeeksAfterAStartOffset)
{
    buffer->reset();
    buffer->setStartOffset(5000000);
    startShift = 5000000;
    put(1000 - 100 - 1);
    EXPECT_EQ(reader->getAvailableBytes(), 899u);
    EXPECT_TRUE(reader->rewind());
    EXPECT_TRUE(reader->seek(5000898));
    EXPECT_EQ(take(1), 1);
    EXPECT_FALSE(reader->seek(4999999));
    EXPECT_FALSE(reader->rewind()) << "the start is no longer within the history";
}

TEST_F(HistoryReaderTest, BackwardSeeksStayWithinTheHistory)
{
    make(2000, 100);
    put(1000);
    ASSERT_EQ(take(60), 60);
    ASSERT_TRUE(reader->seek(0)) << "the first history size is held";
    ASSERT_EQ(take(60), 60);
    ASSERT_EQ(take(940), 940);
    struct Case {
        uint64_t to;
        bool ok;
    };
    for (const Case& c : {Case{1000, true}, Case{900, true}, Case{899, false}, Case{999, true}, Case{1001, false}}) {
        EXPECT_EQ(reader->canSeek(c.to), c.ok) << c.to;
    }
    ASSERT_TRUE(reader->seek(900));
    EXPECT_EQ(take(100), 100);
}

TEST_F(HistoryReaderTest, ClosedReaderRefusesEverything)
{
    put(10);
    reader->close();
    uint8_t out[10];
    uint64_t count = 10;
    EXPECT_EQ(reader->read(out, &count, 0, 0, false), -1);
    EXPECT_FALSE(reader->seek(0));
    EXPECT_EQ(reader->getPosition(), 0u);
    EXPECT_EQ(reader->getStoragePosition(), 0u);
    // A closed reader no longer holds the writer back.
    EXPECT_EQ(buffer->getUnreadBytes(), 10u);
}

TEST_F(HistoryReaderTest, StatusGivesPositionHistoryAndEnd)
{
    put(500);
    ASSERT_EQ(take(300), 300);
    uint64_t position = 0, history = 0, end = 0;
    reader->getStatus(&position, &history, &end);
    EXPECT_EQ(position, 300u);
    EXPECT_EQ(history, 200u);
    EXPECT_EQ(end, 500u);
}


// A reader placed ahead of the writer waits there and reads the bytes of its
// offset once they are written, across the ring's end; the history it keeps
// is behind the write end, not behind the place it waits at.
TEST_F(HistoryReaderTest, AReaderAheadOfTheWriterReadsItsOffsetWhenWritten)
{
    put(950);
    ASSERT_TRUE(reader->seekAhead(950)); // the write end
    EXPECT_FALSE(reader->seekAhead(100)); // behind the history
    ASSERT_TRUE(reader->seekAhead(1200));
    EXPECT_EQ(buffer->getHistoryStart(), 850u);
    std::atomic<int64_t> got{-5};
    std::vector<uint8_t> out(50);
    std::thread consumer([&] {
        uint64_t count = 50;
        got = reader->read(out.data(), &count, 50, 50, true);
    });
    put(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(got.load(), -5); // 1150 written: not there yet
    put(150);
    consumer.join();
    ASSERT_EQ(got.load(), 50);
    for (uint64_t i = 0; i < 50; ++i)
        EXPECT_EQ(out[i], byteAt(1200 + i));
}

// A reader told to end at a reset fails its reads and seeks once the buffer
// is cleared or started anew, while one that was not told follows the new
// start; with a wait limit, a blocked read fails when nothing is written for
// that long, but goes on waiting while the writer waits for room.
TEST_F(HistoryReaderTest, ResetsAndStalledWritersEndTheReadersThatAskIt)
{
    auto* follower = static_cast<CircularHistoryBufferReader*>(buffer->createReader());
    put(100);
    reader->endAtReset();
    ASSERT_EQ(take(10), 10);
    buffer->reset();
    buffer->setStartOffset(5000);
    put(100);
    uint8_t out[200];
    uint64_t count = 10;
    EXPECT_EQ(reader->read(out, &count, 10, 10, false), -1);
    EXPECT_FALSE(reader->seek(5000));
    EXPECT_TRUE(follower->seek(5050));

    make(1000, 100);
    reader->endAtReset();
    reader->setWaitLimitMs(200);
    put(10);
    const auto t0 = std::chrono::steady_clock::now();
    count = 100;
    EXPECT_EQ(reader->read(out, &count, 100, 100, true), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));

    // A second reader stays at 0 and never reads: the writer fills the ring
    // and waits; the first, at the write end, waits past its limit for it.
    make(1000, 100);
    auto* slow = static_cast<CircularHistoryBufferReader*>(buffer->createReader());
    put(800);
    ASSERT_TRUE(reader->seekAhead(800));
    reader->setWaitLimitMs(150);
    std::thread writer([&] {
        std::vector<uint8_t> more(300);
        for (uint64_t i = 0; i < 300; ++i)
            more[i] = byteAt(800 + i);
        buffer->write(more.data(), more.size(), true);
    });
    std::atomic<int64_t> got{-5};
    std::thread consumer([&] {
        uint8_t block[250];
        uint64_t n = 250;
        got = reader->read(block, &n, 250, 250, true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(got.load(), -5);
    ASSERT_TRUE(slow->seek(800)); // the slow reader catches up: room again
    consumer.join();
    writer.join();
    EXPECT_EQ(got.load(), 250);
}

} // namespace
