#pragma once

#include <cstdint>

class BufferReaderInterface;

/// The producer's side of a history buffer.
class BufferWriterInterface {
public:
    virtual ~BufferWriterInterface() = default;
    /// Stores up to size bytes, waiting for room when block is set; the bytes
    /// stored, or -1 when the storage failed.
    virtual int64_t write(const void* data, uint64_t size, bool block) = 0;
    /// Tells the readers that nothing more is coming; they stop waiting.
    virtual void setEndOfData() = 0;
    /// Empties the ring and puts every reader at 0.
    virtual void clear() = 0;
    /// Makes the next byte written stand for this stream offset.
    virtual void setStartOffset(uint64_t offset) = 0;
    /// Clears and reopens the buffer (storage released by close stays gone).
    virtual void reset() = 0;
    /// Releases the storage and deletes every reader.
    virtual void close() = 0;
    /// A new reader owned by the buffer, or null.
    virtual BufferReaderInterface* createReader() = 0;
    /// Whether a stream offset can still be read from the buffer.
    virtual bool isOffsetInBuffer(uint64_t offset) = 0;
    /// The storage size in bytes.
    virtual uint64_t getCapacity() = 0;
    /// The bytes a write could store now without waiting.
    virtual uint64_t getFreeSpace() = 0;
};
