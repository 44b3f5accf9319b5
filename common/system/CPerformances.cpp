#include "kiv/system/CPerformances.h"
#include "kiv/system/CCPUManagement.h"
#include "kiv/system/CMemoryManagement.h"
#include "kiv/system/CPerformancesImpl.h"

#include <utility>

namespace kiv::system {

CPerformances::CPerformances(boost::shared_ptr<CCPUManagement> cpu, boost::shared_ptr<CMemoryManagement> memory)
    : m_cpu(std::move(cpu)), m_memory(std::move(memory))
{
}

CPerformances::~CPerformances() = default;

boost::shared_ptr<CPerformancesImpl> CPerformances::getInstance()
{
    // A function-local static: a first use from two threads at once still makes one.
    static const boost::shared_ptr<CPerformancesImpl> instance(new CPerformancesImpl());
    return instance;
}

} // namespace kiv::system
