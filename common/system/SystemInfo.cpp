/*
 * Offers free functions over one shared SystemInfo object, created on first use as a
 * SystemInfoImpl. They forward to it, replace an unusable performance index with a default, and
 * join the system's details into one summary text.
 */
#include "kiv/system/SystemInfo.h"
#include "kiv/system/SystemInfoImpl.h"

#include "kiv/foundation/CRegistry.h"

namespace kiv::system {

namespace {

double indexOrDefault(double index)
{
    // A zero, negative or NaN index fails the comparison and becomes 10.0.
    return index > 0.0 ? index : 10.0;
}

} // namespace

boost::shared_ptr<SystemInfo> SystemInfo::getInstance()
{
    static const boost::shared_ptr<SystemInfo> instance(new SystemInfoImpl());
    return instance;
}

double getSystemPerformanceIndex()
{
    return indexOrDefault(SystemInfo::getInstance()->computePerformanceIndex());
}

double getSystemBestPerformanceIndex()
{
    return indexOrDefault(SystemInfo::getInstance()->getPerformanceIndex());
}

std::wstring getSystemOSVersion()
{
    return SystemInfo::getInstance()->getOSVersion();
}

int getSystemCpuTopology(uint32_t& logical, uint32_t& cores, uint32_t& packages)
{
    // The outputs start at 1 because getCpuTopology can return early without writing logical.
    logical = cores = packages = 1;
    return SystemInfo::getInstance()->getCpuTopology(logical, cores, packages);
}

std::wstring buildSystemSummary()
{
    const boost::shared_ptr<SystemInfo> info = SystemInfo::getInstance();
    const std::wstring mediaCenter = info->isMediaCenter() ? info->getMediaCenterVersion() : std::wstring();
    DWORD tuner = 0;
    readRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivTVBuffer", L"TunerPresent", tuner);
    return SystemInfoImpl::summaryLine(info->getPlatformCode(), info->getOSVersion(), mediaCenter,
                                       info->getCpuSignature(), tuner);
}

} // namespace kiv::system
