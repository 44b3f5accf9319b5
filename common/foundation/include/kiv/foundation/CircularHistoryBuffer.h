#pragma once

#include "kiv/foundation/BufferHandle.h"
#include "kiv/foundation/BufferWriterInterface.h"
#include "kiv/foundation/PCondition.h"
#include "kiv/foundation/PMutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

class CircularHistoryBufferReader;

/// A bounded ring of bytes between one producer and readers at their own
/// stream offsets. Already-read bytes stay stored up to the history size
/// behind the slowest reader, so readers can seek back into them; the buffer
/// knows which stream offset its first byte stands for, so a download
/// restarted at an offset goes on being addressed by stream offsets.
/// Capacities stay below 4 GiB and must exceed the history size by more
/// than one byte.
class CircularHistoryBuffer : public BufferWriterInterface {
public:
    CircularHistoryBuffer(uint64_t capacity, uint64_t historySize);
    /// Ends the data, then closes.
    ~CircularHistoryBuffer() override;
    CircularHistoryBuffer(const CircularHistoryBuffer&) = delete;
    CircularHistoryBuffer& operator=(const CircularHistoryBuffer&) = delete;

    int64_t write(const void* data, uint64_t size, bool block) override;
    /// Sets end of data and wakes every waiting reader.
    void setEndOfData() override;
    /// Empties the ring; every reader stands at 0 (a blocked read keeps
    /// waiting) and a writer waiting for room gives up.
    void clear() override;
    /// Makes every write, the one waiting for room and any still to come,
    /// return at once until the next reset. Whoever stops the writing thread
    /// calls it first: a clear alone wakes the waiting write, but a write that
    /// starts just after it fills the emptied ring and waits again.
    void refuseWrites();
    void setStartOffset(uint64_t offset) override;
    void reset() override;
    void close() override;
    BufferReaderInterface* createReader() override;
    /// True when the history start <= offset < the write end.
    bool isOffsetInBuffer(uint64_t offset) override;
    uint64_t getCapacity() override;
    uint64_t getFreeSpace() override;
    /// Bytes written since construction or the last clear.
    virtual uint64_t getTotalWritten();
    /// A new storage view for one reader, or null.
    virtual BufferHandle* createHandle() = 0;

    /// The smallest stream offset among the open readers (0 without one).
    uint64_t getSlowestPosition();
    /// The oldest stream offset still readable: the history size behind the
    /// slowest reader (or the writer, when every reader waits ahead of it),
    /// never before the stream's start nor before the oldest byte the ring
    /// still holds.
    uint64_t getHistoryStart();
    /// Bytes between the slowest open reader and the write end.
    uint64_t getUnreadBytes();
    /// The storage position of the next byte written.
    uint64_t getWriteOffset() { return m_writePosition.load(); }
    /// The stream offset of the next byte written.
    uint64_t getWriteEnd() { return m_base.load() + m_writePosition.load(); }
    /// How far behind the slowest reader bytes are kept.
    uint64_t getHistorySize() const { return m_historySize; }
    /// Counts the clears and new starts: a reader's offsets stand for other
    /// bytes after each.
    uint64_t getResetCount() const { return m_resets.load(); }
    /// True while a write waits for a reader to make room.
    bool isWriterWaitingForRoom() const { return m_writerWaiting.load(); }
    bool isEndOfData() { return m_endOfData.load(); }
    PMutex* getLock() { return &m_lock; }
    /// One wait for data; the caller holds the lock.
    void waitForData() { m_dataCondition.wait(); }
    /// One wait for data until a deadline of the monotonic clock; the caller
    /// holds the lock. 0 or ETIMEDOUT.
    int waitForDataUntil(const timespec& deadline) { return m_dataCondition.timedWait(deadline); }
    /// Wakes a writer waiting for room; the caller holds the lock.
    void signalSpace() { m_spaceCondition.signal(); }
    /// After a read: wakes a waiting writer once a quarter of the room is
    /// free, not at each read, so that writer and reader each move many
    /// blocks between two hand-overs; the caller holds the lock. A reader
    /// that has read everything leaves the whole room free, so a writer
    /// never waits for readers that wait for it.
    void signalSpaceAfterRead();
    /// A copy out of the storage made without the lock begins and ends; the
    /// caller holds the lock at both. The storage is freed only when none
    /// runs.
    void beginCopy() { ++m_copies; }
    void endCopy();

protected:
    /// Installs the storage (the variant's constructor does).
    void setHandle(std::unique_ptr<BufferHandle> handle) { m_handle = std::move(handle); }
    BufferHandle* handle() { return m_handle.get(); }
    /// Deletes the storage handle.
    void dropHandle() { m_handle.reset(); }
    /// Counts the storage's first bytes as written and kept, for storage
    /// that already holds a whole stream (a finished file); with ended set,
    /// readers stop at its end instead of waiting.
    void markFilled(uint64_t bytes, bool ended);

private:
    /// write's work under the lock; stored tells whether readers have new
    /// bytes to hear of (several may wait on one buffer: all are woken).
    int64_t writeLocked(const uint8_t* next, uint64_t size, bool block, bool& stored);
    /// Stores n bytes (n fits), split at the end of the storage; the copy
    /// runs without the lock. 0 when a clear or close came meanwhile.
    int64_t storeLocked(const uint8_t* data, uint64_t n);
    void clearLocked();

    // Positions are read without the lock by status queries and readers'
    // seek tests, so they are atomic; they change only under the lock.
    std::atomic<uint64_t> m_writePosition{0};
    std::atomic<uint64_t> m_totalWritten{0};
    std::atomic<uint64_t> m_base{0};
    const uint64_t m_capacity;
    const uint64_t m_historySize;
    std::atomic<bool> m_closed{false};
    bool m_cleared{false};
    bool m_writesRefused{false};
    std::atomic<bool> m_endOfData{false};
    std::atomic<uint64_t> m_resets{0};
    std::atomic<bool> m_writerWaiting{false};
    /// Under m_lock: the clears, and the copies made meanwhile without it.
    uint64_t m_clears{0};
    int m_copies{0};
    /// One write at a time: its copy runs without m_lock, so that readers
    /// copy out while the writer copies in. Taken before m_lock.
    PMutex m_writeLock{false};
    PMutex m_lock{false};
    PCondition m_spaceCondition{&m_lock};
    PCondition m_dataCondition{&m_lock};
    /// Signalled when the last copy without the lock ends.
    PCondition m_copiesDone{&m_lock};
    std::unique_ptr<BufferHandle> m_handle;
    std::map<uint32_t, std::unique_ptr<CircularHistoryBufferReader>> m_readers;
};
