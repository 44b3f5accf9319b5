#include "kiv/system/CCPUManagement.h"

#include "kiv/foundation/ScopedLocks.h"

namespace kiv::system {

// The sampler is stopped by the derived part, which owns the readings it takes.
CPerformances::CCPUManagement::~CCPUManagement() = default;

int32_t CPerformances::CCPUManagement::averageLoad()
{
    figuresAsked();
    PScopedLock guard(m_lock);
    return m_averageLoad;
}

uint32_t CPerformances::CCPUManagement::lastBusyTick()
{
    figuresAsked();
    PScopedLock guard(m_lock);
    return m_lastBusyTick;
}

int32_t CPerformances::CCPUManagement::busyThreshold()
{
    PScopedLock guard(m_lock);
    return m_busyThreshold;
}

} // namespace kiv::system
