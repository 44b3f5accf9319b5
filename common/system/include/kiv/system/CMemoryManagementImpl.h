#pragma once
// Memory figures from /proc/meminfo (MemTotal, MemAvailable) and the calling
// process's VmRSS; every figure is 0 when its file cannot be read.

#include "kiv/system/CMemoryManagement.h"
#include "kiv/system/CPerformancesImpl.h"

namespace kiv::system {

class CPerformancesImpl::CMemoryManagementImpl : public CPerformances::CMemoryManagement {
public:
    uint64_t getUsedPhysicalMemoryKB() override;
    uint64_t getProcessWorkingSetKB() override;
    uint64_t getAvailablePhysicalMemoryKB() override;
    uint64_t getTotalPhysicalMemoryKB() override;
};

} // namespace kiv::system
