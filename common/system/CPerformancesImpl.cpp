/*
 * Builds the processor and memory parts, hands them to the base class as interface pointers, and
 * gives them back under their concrete types.
 */
#include "kiv/system/CPerformancesImpl.h"
#include "kiv/system/CCPUManagementImpl.h"
#include "kiv/system/CMemoryManagementImpl.h"

namespace kiv::system {

CPerformancesImpl::CPerformancesImpl()
    : CPerformances(boost::shared_ptr<CCPUManagement>(new CCPUManagementImpl()),
                    boost::shared_ptr<CMemoryManagement>(new CMemoryManagementImpl()))
{
}

CPerformancesImpl::~CPerformancesImpl() = default;

boost::shared_ptr<CPerformancesImpl::CCPUManagementImpl> CPerformancesImpl::getCPUManagementImpl() const
{
    // The unchecked cast relies on the constructor having put a CCPUManagementImpl here; the
    // result shares ownership with m_cpu.
    return boost::static_pointer_cast<CCPUManagementImpl>(m_cpu);
}

boost::shared_ptr<CPerformancesImpl::CMemoryManagementImpl> CPerformancesImpl::getMemoryManagementImpl() const
{
    return boost::static_pointer_cast<CMemoryManagementImpl>(m_memory);
}

} // namespace kiv::system
