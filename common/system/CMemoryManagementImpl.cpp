/*
 * Answers memory questions in kilobytes by reading the kernel's counters anew on each call; a
 * failed reading gives 0, which a caller cannot tell from a true zero.
 */
#include "kiv/system/CMemoryManagementImpl.h"
#include "kiv/system/ProcCounters.h"

namespace kiv::system {

uint64_t CPerformancesImpl::CMemoryManagementImpl::getUsedPhysicalMemoryKB()
{
    uint64_t total = 0, available = 0;
    if (!proc::readMemory(total, available))
        return 0;
    // The guard keeps the unsigned subtraction from wrapping to a huge figure.
    return total > available ? total - available : 0;
}

uint64_t CPerformancesImpl::CMemoryManagementImpl::getProcessWorkingSetKB() { return proc::readResidentKB(); }

uint64_t CPerformancesImpl::CMemoryManagementImpl::getAvailablePhysicalMemoryKB()
{
    uint64_t total = 0, available = 0;
    return proc::readMemory(total, available) ? available : 0;
}

uint64_t CPerformancesImpl::CMemoryManagementImpl::getTotalPhysicalMemoryKB()
{
    uint64_t total = 0, available = 0;
    return proc::readMemory(total, available) ? total : 0;
}

} // namespace kiv::system
