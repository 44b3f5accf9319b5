#pragma once

#include "kiv/system/CPerformances.h"

namespace kiv::system {

/// The instance that reads /proc (see CCPUManagementImpl and CMemoryManagementImpl).
class CPerformancesImpl : public CPerformances {
public:
    class CCPUManagementImpl;
    class CMemoryManagementImpl;

    /// Creates both parts.
    CPerformancesImpl();
    ~CPerformancesImpl() override;

    /// The processor part with its sampler and counter reader.
    boost::shared_ptr<CCPUManagementImpl> getCPUManagementImpl() const;
    /// The memory part.
    boost::shared_ptr<CMemoryManagementImpl> getMemoryManagementImpl() const;
};

} // namespace kiv::system
