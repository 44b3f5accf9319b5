#include "LiveModuleCount.h"

#include "kiv/foundation/ScopedLocks.h"

LiveModuleCount::Hold::Hold(LiveModuleCount& count) : m_count(count)
{
    PScopedLock lock(m_count.m_guard);
    ++m_count.m_live;
}

LiveModuleCount::Hold::~Hold()
{
    // The waiter can only return once this unlock is done; nothing of the
    // count is touched after it.
    PScopedLock lock(m_count.m_guard);
    if (--m_count.m_live == 0)
        m_count.m_guard.broadcast();
}

void LiveModuleCount::waitUntilNone()
{
    PScopedLock lock(m_guard);
    while (m_live > 0)
        m_guard.waitCondition();
}
