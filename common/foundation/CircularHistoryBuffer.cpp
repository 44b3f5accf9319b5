#include "kiv/foundation/CircularHistoryBuffer.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CircularHistoryBufferReader.h"
#include "kiv/foundation/ScopedLocks.h"

#include <algorithm>

CircularHistoryBuffer::CircularHistoryBuffer(uint64_t capacity, uint64_t historySize)
    : m_capacity(capacity), m_historySize(historySize)
{
}

CircularHistoryBuffer::~CircularHistoryBuffer()
{
    {
        PScopedLock guard(m_lock);
        m_endOfData = true;
        m_dataCondition.broadcast();
    }
    CircularHistoryBuffer::close();
}

int64_t CircularHistoryBuffer::write(const void* data, uint64_t size, bool block)
{
    PScopedLock writer(m_writeLock);
    bool stored = false;
    int64_t result = 0;
    {
        PScopedLock guard(m_lock);
        result = writeLocked(static_cast<const uint8_t*>(data), size, block, stored);
    }
    // Readers are woken once the lock is free: woken under it, each one
    // would wait again at once for the lock this thread still holds.
    if (stored)
        m_dataCondition.broadcast();
    return result;
}

int64_t CircularHistoryBuffer::writeLocked(const uint8_t* next, uint64_t size, bool block, bool& stored)
{
    int64_t total = 0;
    for (;;) {
        if (m_closed || m_writesRefused)
            return total;
        m_endOfData = false;
        m_cleared = false;
        const uint64_t free = getFreeSpace();
        if (free >= size || !block) {
            const int64_t done = storeLocked(next, std::min(free, size));
            stored = stored || done > 0;
            return done < 0 ? -1 : total + done;
        }
        if (free > 0) {
            // Store what fits now, then wait for room for the rest.
            const int64_t done = storeLocked(next, free);
            if (done < 0)
                return -1;
            if (done > 0)
                m_dataCondition.broadcast();
            total += done;
            next += done;
            size -= static_cast<uint64_t>(done);
            continue;
        }
        m_writerWaiting = true;
        m_spaceCondition.wait();
        m_writerWaiting = false;
        if (m_cleared || m_closed || m_writesRefused)
            return total;
    }
}

int64_t CircularHistoryBuffer::storeLocked(const uint8_t* data, uint64_t n)
{
    BufferHandle* storage = m_handle.get();
    if (n == 0 || !storage || m_closed)
        return 0;
    const uint64_t position = m_writePosition.load();
    const uint64_t clears = m_clears;
    const bool wraps = position + n >= m_capacity;
    const uint64_t first = wraps ? m_capacity - position : n;
    int64_t stored = 0;
    beginCopy();
    {
        // The room written lies outside every reader's unread bytes and the
        // history, so readers copy out of the ring meanwhile.
        PScopedUnlock unlocked(m_lock);
        stored = storage->write(data, first);
        if (stored >= 0 && wraps) {
            storage->seek(0);
            if (n > first) {
                const int64_t more = storage->write(data + first, n - first);
                stored = more < 0 ? -1 : stored + more;
            }
        }
    }
    endCopy();
    if (m_closed)
        return 0;
    if (m_clears != clears) {
        // Emptied meanwhile: what was copied is not in the stream, and the
        // storage goes back to where the clear put the write position.
        storage->seek(m_writePosition.load());
        return 0;
    }
    if (stored < 0)
        return -1;
    if (wraps)
        m_base += m_capacity;
    m_totalWritten += static_cast<uint64_t>(stored);
    m_writePosition = (position + static_cast<uint64_t>(stored)) % m_capacity;
    return stored;
}

void CircularHistoryBuffer::signalSpaceAfterRead()
{
    if (m_writerWaiting && getFreeSpace() >= (m_capacity - std::min(m_capacity, m_historySize)) / 4)
        m_spaceCondition.signal();
}

void CircularHistoryBuffer::endCopy()
{
    if (--m_copies == 0)
        m_copiesDone.broadcast();
}

void CircularHistoryBuffer::setEndOfData()
{
    PScopedLock guard(m_lock);
    m_endOfData = true;
    m_dataCondition.broadcast();
}

void CircularHistoryBuffer::clearLocked()
{
    m_writePosition = 0;
    m_totalWritten = 0;
    m_base = 0;
    m_cleared = true;
    ++m_resets;
    ++m_clears;
    if (m_handle)
        m_handle->seek(0);
    for (auto& entry : m_readers)
        entry.second->resetPosition();
    m_spaceCondition.broadcast();
    // A reader that ends at a reset hears of it at once, not at the next write.
    m_dataCondition.broadcast();
}

void CircularHistoryBuffer::clear()
{
    PScopedLock guard(m_lock);
    clearLocked();
}

void CircularHistoryBuffer::refuseWrites()
{
    PScopedLock guard(m_lock);
    m_writesRefused = true;
    m_spaceCondition.broadcast();
}

void CircularHistoryBuffer::setStartOffset(uint64_t offset)
{
    PScopedLock guard(m_lock);
    m_base = offset;
    ++m_resets;
    for (auto& entry : m_readers)
        entry.second->setStartPosition(offset);
}

void CircularHistoryBuffer::reset()
{
    if (isDebugLogEnabled())
        logDebug(L"CircularHistoryBuffer::reset");
    PScopedLock guard(m_lock);
    clearLocked();
    m_endOfData = false;
    m_closed = false;
    m_writesRefused = false;
}

void CircularHistoryBuffer::close()
{
    m_closed = true;
    for (auto& entry : m_readers)
        entry.second->close();
    {
        PScopedLock guard(m_lock);
        m_dataCondition.broadcast();
        m_spaceCondition.broadcast();
        // A copy made without the lock still uses the storage.
        while (m_copies > 0)
            m_copiesDone.wait();
        if (m_handle)
            m_handle->free();
        for (auto& entry : m_readers)
            entry.second->releaseHandle();
        m_readers.clear();
    }
    m_handle.reset();
    m_writePosition = 0;
    m_totalWritten = 0;
    m_base = 0;
    m_cleared = true;
}

BufferReaderInterface* CircularHistoryBuffer::createReader()
{
    PScopedLock guard(m_lock);
    if (m_closed)
        return nullptr;
    const auto number = static_cast<uint32_t>(m_readers.size());
    auto reader = std::make_unique<CircularHistoryBufferReader>(this);
    if (reader->isClosed())
        return nullptr;
    // After setStartOffset storage position 0 no longer stands for stream
    // offset 0: the new reader maps offsets from the same origin as the rest.
    if (m_capacity)
        reader->setStartPosition(m_base.load() % m_capacity);
    CircularHistoryBufferReader* result = reader.get();
    m_readers[number] = std::move(reader);
    return result;
}

bool CircularHistoryBuffer::isOffsetInBuffer(uint64_t offset)
{
    const uint64_t historyStart = getHistoryStart();
    const bool inside = historyStart <= offset && offset < getWriteEnd();
    if (!inside && isDebugLogEnabled())
        logDebug(L"CircularHistoryBuffer::isOffsetInBuffer(%lld) readPosition=%lld historyStart=%lld returned %d",
                 static_cast<long long>(offset), static_cast<long long>(m_base.load()),
                 static_cast<long long>(historyStart), 0);
    return inside;
}

void CircularHistoryBuffer::markFilled(uint64_t bytes, bool ended)
{
    PScopedLock guard(m_lock);
    m_writePosition = m_capacity ? bytes % m_capacity : 0;
    m_totalWritten = bytes;
    m_endOfData = ended;
    m_dataCondition.broadcast();
}

uint64_t CircularHistoryBuffer::getCapacity() { return m_capacity; }

uint64_t CircularHistoryBuffer::getTotalWritten() { return m_totalWritten.load(); }

uint64_t CircularHistoryBuffer::getSlowestPosition()
{
    bool any = false;
    uint64_t slowest = 0;
    for (auto& entry : m_readers) {
        if (entry.second->isClosed())
            continue;
        const uint64_t p = entry.second->getPosition();
        slowest = any ? std::min(slowest, p) : p;
        any = true;
    }
    return slowest;
}

uint64_t CircularHistoryBuffer::getHistoryStart()
{
    // A reader waiting ahead of the writer holds no history: the ring keeps
    // the history size behind the write end then.
    const uint64_t slowest = std::min(getSlowestPosition(), getWriteEnd());
    // Within the first history size every byte is still held: a second
    // reader may start behind the first without the stream being moved.
    uint64_t start = slowest > m_historySize ? slowest - m_historySize : 0;
    // A reader that went back into the history makes itself the slowest; the
    // bytes a history size behind it may already have been overwritten, so
    // never reach before the oldest byte the ring still holds.
    const uint64_t writeEnd = getWriteEnd();
    const uint64_t oldest = writeEnd - std::min(m_totalWritten.load(), std::min(m_capacity, writeEnd));
    return std::max(start, oldest);
}

uint64_t CircularHistoryBuffer::getUnreadBytes()
{
    bool any = false;
    for (auto& entry : m_readers)
        any = any || !entry.second->isClosed();
    // Without an open reader the buffer acts as if one stood at storage
    // position 0 of the current lap.
    if (!any)
        return m_writePosition.load();
    // Counted from stream offsets: storage positions of readers on both
    // sides of the ring's end do not tell which one is furthest behind.
    const uint64_t writeEnd = getWriteEnd();
    const uint64_t slowest = getSlowestPosition();
    return slowest < writeEnd ? writeEnd - slowest : 0;
}

uint64_t CircularHistoryBuffer::getFreeSpace()
{
    const uint64_t unread = getUnreadBytes();
    const uint64_t kept = std::min(m_totalWritten.load(), m_historySize);
    const int64_t free = static_cast<int64_t>(m_capacity) - static_cast<int64_t>(unread) -
                         static_cast<int64_t>(kept) - 1;
    return free > 0 ? static_cast<uint64_t>(free) : 0;
}
