#pragma once

#include "kiv/foundation/CircularHistoryBuffer.h"

/// A history buffer whose storage is one block of memory, allocated once.
class CircularMemoryHistoryBuffer : public CircularHistoryBuffer {
public:
    /// Allocates the block (throws std::bad_alloc when it cannot).
    CircularMemoryHistoryBuffer(uint64_t capacity, uint64_t historySize);
    ~CircularMemoryHistoryBuffer() override;

    /// A new buffer, or null when memory runs out.
    static CircularMemoryHistoryBuffer* create(uint64_t capacity, uint64_t historySize);

    /// A view of the block for one reader; null once the storage is gone.
    BufferHandle* createHandle() override;
};
