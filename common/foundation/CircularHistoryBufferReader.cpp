#include "kiv/foundation/CircularHistoryBufferReader.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CircularHistoryBuffer.h"
#include "kiv/foundation/ScopedLocks.h"

#include "kiv/foundation/AbsoluteTime.h"

#include <algorithm>
#include <cerrno>

CircularHistoryBufferReader::CircularHistoryBufferReader(CircularHistoryBuffer* buffer)
    : m_buffer(buffer), m_view(buffer->createHandle())
{
    if (!m_view) {
        logWarnFormat(boost::wformat(L"CircularHistoryBufferReader::CircularHistoryBufferReader m_handle creation failed"));
        m_closed = true;
    }
}

CircularHistoryBufferReader::~CircularHistoryBufferReader() { releaseHandle(); }

void CircularHistoryBufferReader::releaseHandle()
{
    m_closed = true;
    if (m_view) {
        std::unique_ptr<BufferHandle> view = std::move(m_view);
        view->free();
    }
}

int64_t CircularHistoryBufferReader::read(void* target, uint64_t* count, uint64_t minimum, uint64_t maximum, bool block)
{
    if (m_closed || !m_view || !target || !count)
        return -1;
    PScopedLock guard(m_buffer->getLock());
    const uint64_t asked = *count;
    for (;;) {
        const int64_t got = readLocked(target, count, asked, minimum, maximum, block);
        if (got != kCopyVoid)
            return got;
    }
}

int64_t CircularHistoryBufferReader::readLocked(void* target, uint64_t* count, uint64_t asked, uint64_t minimum,
                                                uint64_t maximum, bool block)
{
    if (m_closed || movedByReset())
        return -1;
    uint64_t wanted = minimum ? minimum : asked;
    const uint64_t most = maximum ? maximum : asked;
    if (m_buffer->isEndOfData())
        block = false;
    const int limit = m_waitLimitMs.load();
    timespec deadline{};
    if (limit > 0)
        getAbsoluteTimeAfter(deadline, limit);
    uint64_t writeEnd = m_buffer->getWriteEnd();
    while (getAvailableBytes() < wanted) {
        if (!block) {
            wanted = getAvailableBytes();
            break;
        }
        if (limit <= 0) {
            m_buffer->waitForData();
        } else if (m_buffer->waitForDataUntil(deadline) == ETIMEDOUT) {
            // A writer held up by a slower reader writes again when that one
            // reads; one that writes nothing with room to spare has stalled.
            if (!m_buffer->isWriterWaitingForRoom() && m_buffer->getWriteEnd() == writeEnd) {
                logInfo(L"CircularHistoryBufferReader::read : nothing written for %d ms", limit);
                return -1;
            }
        }
        if (limit > 0 && m_buffer->getWriteEnd() != writeEnd) {
            writeEnd = m_buffer->getWriteEnd();
            getAbsoluteTimeAfter(deadline, limit);
        } else if (limit > 0 && m_buffer->isWriterWaitingForRoom()) {
            getAbsoluteTimeAfter(deadline, limit);
        }
        if (m_closed)
            return 0;
        if (movedByReset())
            return -1;
        if (m_buffer->isEndOfData()) {
            wanted = getAvailableBytes();
            break;
        }
    }
    if (wanted == 0)
        return 0;
    const uint64_t n = std::min(getAvailableBytes(), most);
    *count = n;
    const uint64_t capacity = m_buffer->getCapacity();
    const uint64_t at = m_view->getPosition();
    const bool wraps = at + n >= capacity;
    const uint64_t first = wraps ? capacity - at : n;
    uint8_t* out = static_cast<uint8_t*>(target);
    const uint64_t resets = m_buffer->getResetCount();
    int64_t got = 0;
    uint64_t wrappedAt = 0;
    m_buffer->beginCopy();
    {
        // The bytes between this reader and the write end are not written
        // until it has read them: copied without the lock, while the writer
        // fills the room ahead.
        PScopedUnlock unlocked(m_buffer->getLock());
        got = m_view->read(out, first);
        if (got >= 0 && wraps) {
            wrappedAt = m_view->getPosition() ? m_view->getPosition() : capacity;
            m_view->seek(0);
            if (n > first) {
                const int64_t more = m_view->read(out + first, n - first);
                got = more < 0 ? -1 : got + more;
            }
        }
    }
    m_buffer->endCopy();
    if (m_closed)
        return 0;
    if (m_buffer->getResetCount() != resets) {
        // A clear or a new start moved this reader meanwhile: the bytes
        // copied may be overwritten ones; read again from where it stands.
        if (movedByReset())
            return -1;
        m_view->seek((m_position.load() - m_startPosition.load()) % capacity);
        return kCopyVoid;
    }
    if (got < 0)
        return -1;
    if (wraps && isDebugLogEnabled())
        logDebug(L"CircularHistoryBufferReader::read : going back to 0 - %lld %lld", static_cast<long long>(wrappedAt),
                 static_cast<long long>(n));
    *count = static_cast<uint64_t>(got);
    m_position += static_cast<uint64_t>(got);
    m_buffer->signalSpaceAfterRead();
    return got;
}

bool CircularHistoryBufferReader::canSeek(uint64_t offset)
{
    const uint64_t position = m_position.load();
    if (offset == position)
        return true;
    if (offset > position)
        return offset < position + getAvailableBytes();
    return offset >= m_buffer->getHistoryStart();
}

bool CircularHistoryBufferReader::seek(uint64_t offset)
{
    if (m_closed || !m_view)
        return false;
    PScopedLock guard(m_buffer->getLock());
    const uint64_t capacity = m_buffer->getCapacity();
    if (m_closed || capacity == 0)
        return false;
    if (movedByReset() || !canSeek(offset)) {
        if (isDebugLogEnabled())
            logDebug(L"CircularHistoryBufferReader::seek offset %lld not in buffer", static_cast<long long>(offset));
        return false;
    }
    place(offset);
    return true;
}

bool CircularHistoryBufferReader::seekAhead(uint64_t offset)
{
    if (m_closed || !m_view)
        return false;
    PScopedLock guard(m_buffer->getLock());
    if (m_closed || m_buffer->getCapacity() == 0 || movedByReset())
        return false;
    if (offset < m_position.load() && offset < m_buffer->getHistoryStart())
        return false;
    if (offset < m_startPosition.load())
        return false; // before the offset that storage position 0 stands for
    place(offset);
    return true;
}

void CircularHistoryBufferReader::place(uint64_t offset)
{
    // The writer stores offset x at the same storage position, written or not.
    m_view->seek((offset - m_startPosition.load()) % m_buffer->getCapacity());
    m_position = offset;
    // A move forward of the slowest reader frees room: a writer waiting for
    // it must hear of it, or writer and readers may all wait for each other.
    m_buffer->signalSpace();
}

void CircularHistoryBufferReader::endAtReset()
{
    PScopedLock guard(m_buffer->getLock());
    m_endAtReset = true;
    m_resetsSeen = m_buffer->getResetCount();
}

bool CircularHistoryBufferReader::movedByReset() const
{
    return m_endAtReset && m_buffer->getResetCount() != m_resetsSeen;
}

bool CircularHistoryBufferReader::isEndOfData() { return m_buffer->isEndOfData(); }

void CircularHistoryBufferReader::close()
{
    PScopedLock guard(m_buffer->getLock());
    m_closed = true;
    // A closed reader holds the writer back no more.
    m_buffer->signalSpace();
}

bool CircularHistoryBufferReader::rewind() { return seek(m_startPosition.load()); }

uint64_t CircularHistoryBufferReader::getAvailableBytes()
{
    // From stream offsets rather than storage positions, so that a reader a
    // whole ring behind the writer is not taken for one with nothing to read.
    const uint64_t writeEnd = m_buffer->getWriteEnd();
    const uint64_t position = m_position.load();
    return position < writeEnd ? writeEnd - position : 0;
}

void CircularHistoryBufferReader::setStartPosition(uint64_t offset)
{
    m_position = offset;
    m_startPosition = offset;
    if (m_view)
        m_view->seek(0);
}

uint64_t CircularHistoryBufferReader::getPosition() { return m_closed ? 0 : m_position.load(); }

uint64_t CircularHistoryBufferReader::getStoragePosition() { return m_closed || !m_view ? 0 : m_view->getPosition(); }

void CircularHistoryBufferReader::resetPosition()
{
    if (m_view)
        m_view->seek(0);
    m_position = 0;
    // A clear makes storage position 0 stand for offset 0 again; keeping the
    // old start would map later seeks to the wrong storage.
    m_startPosition = 0;
}

void CircularHistoryBufferReader::getStatus(uint64_t* position, uint64_t* historyStart, uint64_t* end)
{
    const uint64_t p = getPosition();
    if (position)
        *position = p;
    if (historyStart)
        *historyStart = m_buffer->getHistoryStart();
    if (end)
        *end = getAvailableBytes() + p;
}
