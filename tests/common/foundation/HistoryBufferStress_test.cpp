/*
 * Runs one writing thread, two reading threads and one status thread against a single in-memory
 * ring buffer, and checks what arrives by computing each byte from its stream offset. The writer
 * ends the stream with setEndOfData, which is what lets the readers leave their loops. The readers
 * share the buffer and the result counters, but each has its own reader object and random
 * generator. The status thread runs until the other three are joined, and the totals are compared
 * only after that.
 */
#include "kiv/foundation/CircularHistoryBufferReader.h"
#include "kiv/foundation/CircularMemoryHistoryBuffer.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The result depends on the low 21 bits of the product, so the pattern repeats only after 2 MiB.
// That is 32 times the buffer's capacity, so a block left from an earlier lap of the ring does not
// pass for the expected one.
uint8_t streamByte(uint64_t offset) { return static_cast<uint8_t>((offset * 2654435761ull) >> 13); }

// One producer and two readers at their own pace, with random block sizes,
// random waits and random seeks back into the history and ahead into written
// data; every byte read is checked against its stream offset. Bounded by
// bytes and by time, so it also fits a sanitizer build.
TEST(HistoryBufferStress, EveryByteArrivesAtItsOffset)
{
    TempRoot root;
    constexpr uint64_t kCapacity = 64 * 1024;
    constexpr uint64_t kHistory = 16 * 1024;
    constexpr uint64_t kStreamBytes = 24ull << 20;
    const auto deadline = Clock::now() + std::chrono::milliseconds(2500);

    std::unique_ptr<CircularMemoryHistoryBuffer> buffer(CircularMemoryHistoryBuffer::create(kCapacity, kHistory));
    ASSERT_TRUE(buffer);
    CircularHistoryBufferReader* readers[2] = {
        static_cast<CircularHistoryBufferReader*>(buffer->createReader()),
        static_cast<CircularHistoryBufferReader*>(buffer->createReader())};
    ASSERT_TRUE(readers[0] && readers[1]);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> written{0};
    std::thread producer([&] {
        std::mt19937_64 rng(1);
        std::vector<uint8_t> block(8192);
        uint64_t offset = 0;
        while (offset < kStreamBytes && !stop && Clock::now() < deadline) {
            const uint64_t n = 1 + rng() % block.size();
            for (uint64_t i = 0; i < n; ++i)
                block[i] = streamByte(offset + i);
            const int64_t stored = buffer->write(block.data(), n, rng() % 4 != 0);
            ASSERT_GE(stored, 0);
            // A write may store fewer than n bytes. The offset moves by the stored count only, and
            // the next block is generated from there, so the stream has no gap.
            offset += static_cast<uint64_t>(stored);
            written = offset;
        }
        buffer->setEndOfData();
    });

    std::atomic<uint64_t> mismatches{0}, readTotal{0}, seeks{0};
    auto consume = [&](CircularHistoryBufferReader* reader, uint64_t seed) {
        std::mt19937_64 rng(seed);
        std::vector<uint8_t> out(12000);
        for (;;) {
            const uint64_t position = reader->getPosition();
            if (rng() % 16 == 0) {
                // Back into the history or ahead into what is written.
                const uint64_t back = rng() % (kHistory + 2048);
                // Going back may ask for up to 2047 bytes more than the kept history, so a seek
                // may be refused, and only successful ones are counted. Going ahead can land
                // exactly on the end of the written data because of the + 1.
                const uint64_t to = rng() % 2 ? (position > back ? position - back : 0)
                                              : position + rng() % (reader->getAvailableBytes() + 1);
                if (reader->seek(to))
                    ++seeks;
            }
            // The position is taken again after a possible seek, as the bytes are checked from
            // where the read really starts.
            const uint64_t at = reader->getPosition();
            uint64_t count = 1 + rng() % out.size();
            const uint64_t minimum = 1 + rng() % count;
            const int64_t got = reader->read(out.data(), &count, minimum, count, true);
            if (got < 0) {
                ++mismatches;
                return;
            }
            // Zero bytes alone do not end the loop; the reader must also report the end of the
            // data.
            if (got == 0 && reader->isEndOfData())
                return;
            for (int64_t i = 0; i < got; ++i)
                if (out[static_cast<size_t>(i)] != streamByte(at + static_cast<uint64_t>(i))) {
                    ++mismatches;
                    break;
                }
            readTotal += static_cast<uint64_t>(got);
        }
    };
    std::thread first(consume, readers[0], 2);
    std::thread second(consume, readers[1], 3);
    // Status figures are read without the lock while everything runs.
    std::thread observer([&] {
        uint64_t p, h, e;
        while (!stop) {
            readers[0]->getStatus(&p, &h, &e);
            EXPECT_LE(p, e);
            buffer->getFreeSpace();
            std::this_thread::yield();
        }
    });
    producer.join();
    first.join();
    second.join();
    stop = true;
    observer.join();
    EXPECT_EQ(mismatches.load(), 0u);
    // More than 256 KiB must have been written, so the ring has wrapped several times even on a
    // slow machine.
    EXPECT_GT(written.load(), 4 * kCapacity);
    EXPECT_GT(seeks.load(), 10u);
    // The bound works out to the written total itself. Two readers that skipped nothing would
    // reach twice that, and the slack allows for seeks ahead.
    EXPECT_GE(readTotal.load(), 2 * written.load() / 2);
}

} // namespace
