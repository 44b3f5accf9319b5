#pragma once

#include <cstdint>

/// Storage behind a history buffer, seen at one storage position. The
/// buffer's own handle writes; each reader reads through a view of it.
class BufferHandle {
public:
    virtual ~BufferHandle() = default;
    /// Releases the storage (an owning handle) or forgets it (a view).
    virtual void free() = 0;
    /// Moves to a storage position (the size itself is allowed); the new
    /// position, or -1.
    virtual int64_t seek(uint64_t position) = 0;
    /// Copies count bytes in at the position and advances it, wrapping at
    /// the size; count, or -1 without storage.
    virtual int64_t write(const void* source, uint64_t count) = 0;
    /// Copies count bytes out at the position and advances it, wrapping at
    /// the size; count, or -1 without storage.
    virtual int64_t read(void* target, uint64_t count) = 0;
    /// The storage position.
    virtual uint64_t getPosition() = 0;
};
