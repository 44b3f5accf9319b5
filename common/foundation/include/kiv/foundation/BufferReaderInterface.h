#pragma once

#include <cstdint>

/// A reader of a history buffer at its own stream offset.
class BufferReaderInterface {
public:
    /// Copies at least minimum and at most maximum bytes (0 for either: the
    /// value in count), waiting for them when block is set; stores the count
    /// copied in count and returns it, 0 when nothing was copied, -1 on
    /// failure.
    virtual int64_t read(void* target, uint64_t* count, uint64_t minimum, uint64_t maximum, bool block) = 0;
    /// Whether seek(offset) would succeed now.
    virtual bool canSeek(uint64_t offset) = 0;
    /// Moves to a stream offset within the written data or the kept history.
    virtual bool seek(uint64_t offset) = 0;
    /// The producer said nothing more is coming.
    virtual bool isEndOfData() = 0;
    /// Stops this reader; the buffer deletes it later.
    virtual void close() = 0;
    /// Seeks back to where the buffer's stream started, while it is kept.
    virtual bool rewind() = 0;
    /// Bytes written beyond this reader's position.
    virtual uint64_t getAvailableBytes() = 0;
    virtual ~BufferReaderInterface() = default;
};
