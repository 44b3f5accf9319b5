#include "kiv/foundation/CircularHistoryBufferReader.h"
#include "kiv/foundation/CircularMemoryHistoryBuffer.h"
#include "kiv/foundation/MemoryBufferHandle.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t from = 0)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

class HistoryBufferTest : public ::testing::Test {
protected:
    void make(uint64_t capacity, uint64_t history)
    {
        buffer.reset(CircularMemoryHistoryBuffer::create(capacity, history));
        ASSERT_TRUE(buffer);
    }
    CircularHistoryBufferReader* newReader()
    {
        return static_cast<CircularHistoryBufferReader*>(buffer->createReader());
    }
    int64_t readSome(CircularHistoryBufferReader* r, uint64_t n, std::vector<uint8_t>* out = nullptr)
    {
        std::vector<uint8_t> tmp(n ? n : 1);
        uint64_t count = n;
        const int64_t got = r->read(tmp.data(), &count, 0, 0, false);
        if (out && got > 0)
            out->assign(tmp.begin(), tmp.begin() + got);
        return got;
    }

    TempRoot root;
    std::unique_ptr<CircularMemoryHistoryBuffer> buffer;
};

TEST_F(HistoryBufferTest, FreeSpaceKeepsUnreadBytesAndHistory)
{
    make(16, 4);
    auto* reader = newReader();
    const auto data = pattern(40);
    // Nothing written yet, so no history is reserved: 16 - 0 - 0 - 1.
    EXPECT_EQ(buffer->write(data.data(), 20, false), 15);
    EXPECT_EQ(buffer->write(data.data(), 20, false), 0);
    std::vector<uint8_t> got;
    ASSERT_EQ(readSome(reader, 10, &got), 10);
    EXPECT_EQ(got, pattern(10));
    // 16 - 5 unread - 4 kept - 1: one byte up to the end, five from 0.
    EXPECT_EQ(buffer->write(data.data() + 15, 20, false), 6);
    EXPECT_EQ(buffer->getWriteOffset(), 5u);
    EXPECT_EQ(buffer->getWriteEnd(), 21u);
    ASSERT_EQ(readSome(reader, 11, &got), 11);
    EXPECT_EQ(got, pattern(11, 10));
}

TEST_F(HistoryBufferTest, WriteEndingAtStorageEndWrapsToZero)
{
    make(16, 4);
    newReader();
    buffer->close();
    make(16, 0);
    auto* reader = newReader();
    const auto data = pattern(15);
    ASSERT_EQ(buffer->write(data.data(), 15, false), 15);
    ASSERT_EQ(readSome(reader, 15), 15);
    ASSERT_EQ(buffer->write(data.data(), 1, false), 1);
    EXPECT_EQ(buffer->getWriteOffset(), 0u);
    EXPECT_EQ(buffer->getWriteEnd(), 16u);
}

TEST_F(HistoryBufferTest, WithoutOpenReaderUnreadCountsFromStorageZero)
{
    make(16, 4);
    const auto data = pattern(20);
    EXPECT_EQ(buffer->write(data.data(), 20, false), 15);
    EXPECT_EQ(buffer->write(data.data(), 1, false), 0);
    // A blocking write waits; a clear from another thread ends it with 0.
    std::atomic<int64_t> result{-5};
    std::thread writer([&] { result = buffer->write(data.data(), 4, true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), -5);
    buffer->clear();
    writer.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(HistoryBufferTest, BlockingWriteCountsBytesStoredBeforeAClear)
{
    make(16, 0);
    auto* reader = newReader();
    const auto data = pattern(40);
    std::atomic<int64_t> result{-5};
    std::thread writer([&] { result = buffer->write(data.data(), 40, true); });
    // The writer stores 15, waits; reading 5 lets it store 5 more.
    while (buffer->getTotalWritten() < 15)
        std::this_thread::yield();
    ASSERT_EQ(readSome(reader, 5), 5);
    while (buffer->getTotalWritten() < 20)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    buffer->clear();
    writer.join();
    EXPECT_EQ(result.load(), 20);
}

TEST_F(HistoryBufferTest, RefusedWritesReturnAtOnceUntilTheNextReset)
{
    // A clear wakes a waiting write, but a write starting right after it
    // would fill the emptied ring and wait again with nobody left to read:
    // refused writes end both, the waiting one and the late one.
    make(16, 0);
    newReader();
    const auto data = pattern(40);
    std::atomic<int64_t> waiting{-5};
    std::thread writer([&] { waiting = buffer->write(data.data(), 40, true); });
    while (buffer->getTotalWritten() < 15)
        std::this_thread::yield();
    buffer->refuseWrites();
    writer.join();
    EXPECT_EQ(waiting.load(), 15);
    buffer->clear();
    EXPECT_EQ(buffer->write(data.data(), 40, true), 0) << "a late write must not wait";
    EXPECT_EQ(buffer->getTotalWritten(), 0u);
    buffer->reset();
    EXPECT_EQ(buffer->write(data.data(), 10, true), 10);
}

TEST_F(HistoryBufferTest, StartOffsetAndOffsetsInBuffer)
{
    make(64, 8);
    auto* reader = newReader();
    buffer->reset();
    buffer->setStartOffset(1000000);
    EXPECT_FALSE(buffer->isOffsetInBuffer(999999));
    EXPECT_FALSE(buffer->isOffsetInBuffer(1000000));
    const auto data = pattern(1);
    ASSERT_EQ(buffer->write(data.data(), 1, false), 1);
    EXPECT_TRUE(buffer->isOffsetInBuffer(1000000));
    EXPECT_FALSE(buffer->isOffsetInBuffer(1000001)) << "the write end itself is not in the buffer";
    EXPECT_EQ(reader->getPosition(), 1000000u);
}

TEST_F(HistoryBufferTest, ClosedBufferTakesNothingAlsoAfterReset)
{
    make(64, 8);
    buffer->close();
    const auto data = pattern(8);
    EXPECT_EQ(buffer->write(data.data(), 8, false), 0);
    EXPECT_EQ(buffer->createReader(), nullptr);
    buffer->reset();
    EXPECT_EQ(buffer->write(data.data(), 8, false), 0);
    EXPECT_EQ(buffer->createReader(), nullptr);
}

TEST_F(HistoryBufferTest, ReadersAreNumberedFromZero)
{
    make(64, 8);
    auto* a = newReader();
    auto* b = newReader();
    auto* c = newReader();
    ASSERT_TRUE(a && b && c);
    // Each reads at its own position.
    const auto data = pattern(10);
    ASSERT_EQ(buffer->write(data.data(), 10, false), 10);
    EXPECT_EQ(readSome(a, 4), 4);
    EXPECT_EQ(readSome(b, 7), 7);
    EXPECT_EQ(a->getPosition(), 4u);
    EXPECT_EQ(b->getPosition(), 7u);
    EXPECT_EQ(c->getPosition(), 0u);
    EXPECT_EQ(buffer->getSlowestPosition(), 0u);
}

// Two readers on either side of the ring's end: the one with the smaller
// storage position is not the one furthest behind. Its unread bytes must
// still be kept.
TEST_F(HistoryBufferTest, ReadersStraddlingTheRingEndKeepTheirUnreadBytes)
{
    make(16, 0);
    auto* behind = newReader();
    auto* ahead = newReader();
    auto data = pattern(64);
    ASSERT_EQ(buffer->write(data.data(), 12, false), 12);
    ASSERT_EQ(readSome(behind, 10), 10); // stream 10, storage 10
    ASSERT_EQ(readSome(ahead, 12), 12);  // stream 12, storage 12
    ASSERT_EQ(buffer->write(data.data() + 12, 8, false), 8); // write end 20, storage 4
    ASSERT_EQ(readSome(ahead, 8), 8);    // stream 20, storage 4
    // behind still has 10 bytes to read (10..19); at most 5 more may come.
    EXPECT_EQ(buffer->getUnreadBytes(), 10u);
    EXPECT_EQ(buffer->write(data.data() + 20, 16, false), 5);
    std::vector<uint8_t> got;
    ASSERT_EQ(readSome(behind, 15, &got), 15);
    EXPECT_EQ(got, pattern(15, 10));
}

// A reader that went back into the history must not be able to go back a
// further history size into bytes the writer has already overwritten.
TEST_F(HistoryBufferTest, HistoryNeverReachesBeforeTheOldestStoredByte)
{
    make(32, 8);
    auto* reader = newReader();
    auto data = pattern(400);
    uint64_t written = 0;
    for (int i = 0; i < 20; ++i) {
        written += buffer->write(data.data() + written, 200 - written, false);
        readSome(reader, 200);
    }
    const uint64_t e = buffer->getWriteEnd();
    ASSERT_EQ(reader->getPosition(), e);
    ASSERT_GT(e, 64u);
    ASSERT_TRUE(reader->seek(e - 8));
    // 32 - 8 unread - 8 kept - 1: the ring now holds e - 17 .. e + 14.
    ASSERT_EQ(buffer->write(data.data() + e, 100, false), 15);
    ASSERT_TRUE(reader->seek(e - 16));
    EXPECT_EQ(buffer->getHistoryStart(), e - 17);
    EXPECT_FALSE(reader->seek(e - 24)) << "a history size behind, but already overwritten";
    ASSERT_TRUE(reader->seek(e - 17));
    std::vector<uint8_t> got;
    ASSERT_EQ(readSome(reader, 64, &got), 32);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], data[e - 17 + i]) << "offset " << e - 17 + i;
}

TEST_F(HistoryBufferTest, EndOfDataWakesEveryWaitingReader)
{
    make(64, 8);
    auto* a = newReader();
    auto* b = newReader();
    std::atomic<int> done{0};
    auto wait = [&](CircularHistoryBufferReader* r) {
        uint8_t out[10];
        uint64_t count = 10;
        r->read(out, &count, 10, 10, true);
        ++done;
    };
    std::thread ta(wait, a), tb(wait, b);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(done.load(), 0);
    buffer->setEndOfData();
    ta.join();
    tb.join();
    EXPECT_EQ(done.load(), 2);
}

TEST_F(HistoryBufferTest, EachWriteWakesEveryWaitingReader)
{
    make(64, 8);
    auto* a = newReader();
    auto* b = newReader();
    std::atomic<int> got{0};
    auto wait = [&](CircularHistoryBufferReader* r) {
        uint8_t out[4];
        uint64_t count = 4;
        got += static_cast<int>(r->read(out, &count, 4, 4, true));
    };
    std::thread ta(wait, a), tb(wait, b);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto data = pattern(4);
    ASSERT_EQ(buffer->write(data.data(), 4, false), 4);
    ta.join();
    tb.join();
    EXPECT_EQ(got.load(), 8);
}

// After a clear without a new start offset, storage position 0 stands for
// offset 0 again, also for a reader whose stream had started elsewhere.
TEST_F(HistoryBufferTest, SeekAfterClearMapsToTheRightStorage)
{
    make(64, 4);
    auto* reader = newReader();
    buffer->reset();
    buffer->setStartOffset(10);
    const auto junk = pattern(20, 100);
    ASSERT_EQ(buffer->write(junk.data(), 20, false), 20);
    buffer->clear();
    const auto data = pattern(20);
    ASSERT_EQ(buffer->write(data.data(), 20, false), 20);
    ASSERT_EQ(readSome(reader, 20), 20);
    ASSERT_TRUE(reader->seek(17));
    std::vector<uint8_t> got;
    ASSERT_EQ(readSome(reader, 3, &got), 3);
    EXPECT_EQ(got, pattern(3, 17));
}

// A reader that seeks ahead or closes frees room without reading: a writer
// waiting for room must wake up, or it waits for readers that wait for it.
TEST_F(HistoryBufferTest, SeekAheadAndCloseWakeAWaitingWriter)
{
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "close" : "seek");
        make(16, 0);
        auto* reader = newReader();
        auto* fast = newReader();
        const auto data = pattern(40);
        ASSERT_EQ(buffer->write(data.data(), 15, false), 15);
        ASSERT_EQ(readSome(fast, 15), 15);
        std::atomic<int64_t> result{-5};
        std::thread writer([&] { result = buffer->write(data.data() + 15, 10, true); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(result.load(), -5);
        if (byClose)
            reader->close();
        else
            ASSERT_TRUE(reader->seek(14));
        const auto t0 = std::chrono::steady_clock::now();
        while (result.load() == -5 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(result.load(), 10);
        buffer->clear();
        writer.join();
    }
}

TEST_F(HistoryBufferTest, ResetLogsAndReopens)
{
    LogCapture log;
    make(64, 8);
    const auto data = pattern(8);
    buffer->setEndOfData();
    buffer->reset();
    EXPECT_FALSE(buffer->isEndOfData());
    EXPECT_EQ(buffer->write(data.data(), 8, false), 8);
    buffer.reset();
    EXPECT_EQ(log.count("CircularHistoryBuffer::reset"), 1);
    EXPECT_EQ(log.count("CircularMemoryHistoryBuffer 64 / 8"), 1);
}

} // namespace

namespace {

/// Memory storage whose next write, once armed, waits inside the copy until
/// opened: a writer caught in the middle of storing.
class GatedStorage : public MemoryBufferHandle {
public:
    explicit GatedStorage(uint64_t size) : MemoryBufferHandle(size) {}
    int64_t write(const void* source, uint64_t count) override
    {
        std::unique_lock<std::mutex> hold(lock);
        if (armed) {
            armed = false;
            inside = true;
            changed.notify_all();
            changed.wait(hold, [this] { return opened; });
        }
        hold.unlock();
        return MemoryBufferHandle::write(source, count);
    }
    void arm()
    {
        std::lock_guard<std::mutex> hold(lock);
        armed = true;
        inside = opened = false;
    }
    bool waitInside()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(5), [this] { return inside; });
    }
    void open()
    {
        std::lock_guard<std::mutex> hold(lock);
        opened = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool armed{false}, inside{false}, opened{false};
};

class GatedBuffer : public CircularHistoryBuffer {
public:
    GatedBuffer(uint64_t capacity, uint64_t history) : CircularHistoryBuffer(capacity, history)
    {
        auto storage = std::make_unique<GatedStorage>(capacity);
        this->storage = storage.get();
        setHandle(std::move(storage));
    }
    ~GatedBuffer() override
    {
        close();
        dropHandle();
    }
    BufferHandle* createHandle() override { return new MemoryBufferHandle(storage); }
    GatedStorage* storage;
};

} // namespace

// The writer copies without holding the buffer: a reader takes what was
// written before while a write is still being stored, and a clear that comes
// in the middle of a store leaves none of its bytes in the stream.
TEST(HistoryBufferCopies, ReadersReadWhileAWriteIsStoredAndAClearVoidsTheStoreItCrosses)
{
    GatedBuffer buffer(64, 8);
    auto* reader = static_cast<CircularHistoryBufferReader*>(buffer.createReader());
    ASSERT_NE(reader, nullptr);
    const auto data = pattern(32);
    ASSERT_EQ(buffer.write(data.data(), 16, false), 16);

    buffer.storage->arm();
    std::thread writer([&] { EXPECT_EQ(buffer.write(data.data() + 16, 16, true), 16); });
    ASSERT_TRUE(buffer.storage->waitInside());
    std::atomic<bool> done{false};
    std::vector<uint8_t> got(16);
    std::thread taker([&] {
        uint64_t count = 16;
        EXPECT_EQ(reader->read(got.data(), &count, 0, 0, false), 16);
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool readDuringCopy = done.load();
    EXPECT_TRUE(readDuringCopy) << "the reader waited for the writer's copy";
    buffer.storage->open();
    taker.join();
    writer.join();
    EXPECT_EQ(got, pattern(16));
    if (!readDuringCopy)
        return; // a copy under the buffer's lock would hold the clear below for ever

    // A clear while a store is being copied: the store counts for nothing,
    // and the next write is what the reader gets, from the stream's start.
    buffer.storage->arm();
    std::thread voided([&] { EXPECT_EQ(buffer.write(data.data(), 8, true), 0); });
    ASSERT_TRUE(buffer.storage->waitInside());
    buffer.clear();
    buffer.storage->open();
    voided.join();
    EXPECT_EQ(buffer.getWriteEnd(), 0u);
    const auto next = pattern(4, 100);
    ASSERT_EQ(buffer.write(next.data(), 4, false), 4);
    std::vector<uint8_t> after(8);
    uint64_t count = 8;
    ASSERT_EQ(reader->read(after.data(), &count, 0, 0, false), 4);
    after.resize(4);
    EXPECT_EQ(after, next);
}
