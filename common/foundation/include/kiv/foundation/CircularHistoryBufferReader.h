#pragma once

#include "kiv/foundation/BufferHandle.h"
#include "kiv/foundation/BufferReaderInterface.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>

class CircularHistoryBuffer;

/// Takes bytes out of a CircularHistoryBuffer at its own stream offset.
/// Created and deleted only by the buffer; its user closes it. The stream
/// offset x lies at storage position (x - start position) modulo capacity.
class CircularHistoryBufferReader : public BufferReaderInterface {
public:
    /// Gets its storage view from the buffer; without one it is closed.
    explicit CircularHistoryBufferReader(CircularHistoryBuffer* buffer);
    ~CircularHistoryBufferReader() override;
    CircularHistoryBufferReader(const CircularHistoryBufferReader&) = delete;
    CircularHistoryBufferReader& operator=(const CircularHistoryBufferReader&) = delete;

    int64_t read(void* target, uint64_t* count, uint64_t minimum, uint64_t maximum, bool block) override;
    bool canSeek(uint64_t offset) override;
    bool seek(uint64_t offset) override;
    bool isEndOfData() override;
    void close() override;
    bool rewind() override;
    uint64_t getAvailableBytes() override;

    /// Moves to an offset at or after the history start, also one not
    /// written yet: reads then wait until the writer reaches it.
    bool seekAhead(uint64_t offset);
    /// From now on a clear or new start of the buffer ends this reader (its
    /// reads and seeks fail) instead of moving it: its offsets would then
    /// stand for other bytes than the ones it was reading.
    void endAtReset();
    /// A blocking read fails when nothing is written for ms while the writer
    /// is not held up by a slower reader; 0 (the default) waits for ever.
    void setWaitLimitMs(int ms) { m_waitLimitMs = ms; }

    /// Puts the reader at offset, which storage position 0 now stands for;
    /// the buffer calls it with its lock held.
    virtual void setStartPosition(uint64_t offset);
    /// The stream offset of the next byte read (0 when closed).
    virtual uint64_t getPosition();
    /// The view's storage position (0 when closed).
    virtual uint64_t getStoragePosition();
    /// Puts the reader and its start at 0; the buffer calls it on a clear
    /// with its lock held.
    virtual void resetPosition();

    /// Position, the buffer's history start and the end of the available data.
    void getStatus(uint64_t* position, uint64_t* historyStart, uint64_t* end);
    bool isClosed() const { return m_closed.load(); }
    /// Closes and deletes the storage view; the buffer calls it with its lock held.
    void releaseHandle();

private:
    /// readLocked's answer when a clear or a new start came during its copy.
    static constexpr int64_t kCopyVoid = INT64_MIN;
    /// One read as read() describes; the lock is held, and released for
    /// the copy. kCopyVoid: nothing taken, to be read again.
    int64_t readLocked(void* target, uint64_t* count, uint64_t asked, uint64_t minimum, uint64_t maximum,
                       bool block);
    /// A reset ended this reader (see endAtReset); the lock is held.
    bool movedByReset() const;
    /// Places the view at a stream offset; the lock is held.
    void place(uint64_t offset);

    CircularHistoryBuffer* m_buffer;
    std::unique_ptr<BufferHandle> m_view;
    std::atomic<bool> m_closed{false};
    std::atomic<uint64_t> m_position{0};
    std::atomic<uint64_t> m_startPosition{0};
    bool m_endAtReset{false};
    uint64_t m_resetsSeen{0};
    std::atomic<int> m_waitLimitMs{0};
};
