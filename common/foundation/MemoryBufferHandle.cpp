/*
 * Gives file-like seek, read and write over one block of memory, either allocated here or borrowed
 * from another handle. Reads and writes share one position, which the lock keeps in step with the
 * copying.
 */
#include "kiv/foundation/MemoryBufferHandle.h"

#include "kiv/foundation/ScopedLocks.h"

#include <cstring>

MemoryBufferHandle::MemoryBufferHandle(uint64_t size)
    : m_size(size), m_block(new uint8_t[size]), m_owns(true)
{
}

// Shares the owner's block without taking it over, so this handle is usable only while the owner
// keeps that block.
MemoryBufferHandle::MemoryBufferHandle(const MemoryBufferHandle* owner)
    : m_size(owner->m_size), m_block(owner->m_block), m_owns(false)
{
}

MemoryBufferHandle::~MemoryBufferHandle() { free(); }

void MemoryBufferHandle::free()
{
    if (m_block) {
        if (m_owns)
            delete[] m_block;
        // Makes a second call harmless, and later seeks, reads and writes return -1.
        m_block = nullptr;
        m_size = 0;
    }
}

int64_t MemoryBufferHandle::seek(uint64_t position)
{
    if (!m_block)
        return -1;
    PScopedLock guard(m_lock);
    if (position > m_size)
        return -1;
    m_position = position;
    return static_cast<int64_t>(position);
}

int64_t MemoryBufferHandle::write(const void* source, uint64_t count)
{
    if (!m_block)
        return -1;
    PScopedLock guard(m_lock);
    std::memcpy(m_block + m_position.load(), source, count);
    // Reaching the end wraps to the start: size 10, position 8, count 2 gives 0. The size test
    // avoids a modulo by zero.
    m_position = m_size ? (m_position.load() + count) % m_size : 0;
    return static_cast<int64_t>(count);
}

int64_t MemoryBufferHandle::read(void* target, uint64_t count)
{
    if (!m_block)
        return -1;
    PScopedLock guard(m_lock);
    std::memcpy(target, m_block + m_position.load(), count);
    m_position = m_size ? (m_position.load() + count) % m_size : 0;
    return static_cast<int64_t>(count);
}

uint64_t MemoryBufferHandle::getPosition() { return m_position.load(); }
