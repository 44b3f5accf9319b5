#pragma once

#include "kiv/foundation/BufferHandle.h"
#include "kiv/foundation/PMutex.h"

#include <atomic>
#include <cstdint>

/// One block of memory as history-buffer storage. The owning handle holds
/// the block; a view must not outlive its owner. Each handle has its own
/// lock over its position, so the writer and the readers copy at once, each
/// in its own part of the block. Callers split transfers at the end of the
/// block.
class MemoryBufferHandle : public BufferHandle {
public:
    /// The owner: allocates size bytes (throws std::bad_alloc).
    explicit MemoryBufferHandle(uint64_t size);
    /// A view of owner's block, at storage position 0.
    explicit MemoryBufferHandle(const MemoryBufferHandle* owner);
    ~MemoryBufferHandle() override;
    MemoryBufferHandle(const MemoryBufferHandle&) = delete;
    MemoryBufferHandle& operator=(const MemoryBufferHandle&) = delete;

    void free() override;
    int64_t seek(uint64_t position) override;
    int64_t write(const void* source, uint64_t count) override;
    int64_t read(void* target, uint64_t count) override;
    uint64_t getPosition() override;

private:
    uint64_t m_size{0};
    uint8_t* m_block{nullptr};
    /// Read without the lock by status queries.
    std::atomic<uint64_t> m_position{0};
    PMutex m_lock{true};
    bool m_owns{false};
};
