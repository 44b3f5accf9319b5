#pragma once

#include "kiv/system/CPerformances.h"

#include <cstdint>

namespace kiv::system {

/// Physical memory of the PC and the working set of the calling process, in KiB.
class CPerformances::CMemoryManagement {
public:
    virtual ~CMemoryManagement() = default;
    /// Total minus available physical memory.
    virtual uint64_t getUsedPhysicalMemoryKB() = 0;
    /// Resident memory of the calling process; 0 when unknown.
    virtual uint64_t getProcessWorkingSetKB() = 0;
    /// Physical memory available to new work without swapping.
    virtual uint64_t getAvailablePhysicalMemoryKB() = 0;
    /// Total physical memory.
    virtual uint64_t getTotalPhysicalMemoryKB() = 0;
};

} // namespace kiv::system
