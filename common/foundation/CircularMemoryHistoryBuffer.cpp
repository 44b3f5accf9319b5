/*
 * Keeps the ring's bytes in memory: the constructor installs one storage handle, and each reader
 * owns a further handle built from it.
 */
#include "kiv/foundation/CircularMemoryHistoryBuffer.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/MemoryBufferHandle.h"

#include <new>

CircularMemoryHistoryBuffer::CircularMemoryHistoryBuffer(uint64_t capacity, uint64_t historySize)
    : CircularHistoryBuffer(capacity, historySize)
{
    setHandle(std::make_unique<MemoryBufferHandle>(capacity));
    if (isDebugLogEnabled())
        logDebug(L"CircularMemoryHistoryBuffer %llu / %llu", static_cast<unsigned long long>(capacity),
                 static_cast<unsigned long long>(historySize));
}

CircularMemoryHistoryBuffer::~CircularMemoryHistoryBuffer()
{
    // Waits for copies running without the lock and releases the readers' handles before the
    // storage handle goes.
    close();
    dropHandle();
}

CircularMemoryHistoryBuffer* CircularMemoryHistoryBuffer::create(uint64_t capacity, uint64_t historySize)
{
    try {
        return new CircularMemoryHistoryBuffer(capacity, historySize);
    } catch (const std::bad_alloc&) {
        // Only a failed allocation becomes null; other exceptions reach the caller.
        return nullptr;
    }
}

BufferHandle* CircularMemoryHistoryBuffer::createHandle()
{
    BufferHandle* own = handle();
    // A reader given null starts closed, so createReader returns null too.
    if (!own)
        return nullptr;
    return new MemoryBufferHandle(static_cast<MemoryBufferHandle*>(own));
}
