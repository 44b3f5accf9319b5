#pragma once
// What the modules need to know of the machine: the processor (speed, vendor,
// cores and packages), the system's version and name, free disk space, and
// the performance index that rates how much transcoding the machine can take
// on. Nothing is cached: every answer is computed when asked.

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace kiv::system {

class SystemInfo {
public:
    /// The measured index where one exists, else computePerformanceIndex.
    virtual double getPerformanceIndex() = 0;
    /// The index estimated from processor speed and cores.
    virtual double computePerformanceIndex() = 0;
    /// The processor's speed in MHz, or the model number of an AMD rating name.
    virtual uint32_t getCpuSpeed() = 0;
    /// Result code 1 to 7 (see SystemInfoImpl) with the counts of logical
    /// processors, cores and packages.
    virtual int getCpuTopology(uint32_t& logical, uint32_t& cores, uint32_t& packages) = 0;
    /// The processor name holds "AMD".
    virtual bool isAmdCpu() = 0;
    /// The processor name holds "Core".
    virtual bool isIntelCoreCpu() = 0;
    /// Media Center is never present here.
    virtual bool isMediaCenter() = 0;
    virtual std::wstring getMediaCenterVersion() = 0;
    /// The platform family: 3, this system.
    virtual int getPlatformCode() = 0;
    /// "platform.major.minor.build spMajor.spMinor suite product".
    virtual std::wstring getOSVersion() = 0;
    /// The system's name, a blank and getOSVersion.
    virtual std::wstring getOSName() = 0;
    /// "architecture.family.revisionxprocessors@speed".
    virtual std::wstring getCpuSignature() = 0;
    /// Free space of the folder's file system in KiB; -1 (and an ERROR line) on failure.
    virtual int64_t GetFreeDiskSpaceImpl(const std::wstring& folder) = 0;
    virtual ~SystemInfo() = default;

    /// The process-wide instance, made on first use (module start-up).
    static boost::shared_ptr<SystemInfo> getInstance();
};

/// computePerformanceIndex of the instance; 10.0 when that is not positive.
double getSystemPerformanceIndex();
/// getPerformanceIndex of the instance; 10.0 when that is not positive.
double getSystemBestPerformanceIndex();
/// getOSVersion of the instance.
std::wstring getSystemOSVersion();
/// getCpuTopology of the instance; the counts start at 1.
int getSystemCpuTopology(uint32_t& logical, uint32_t& cores, uint32_t& packages);
/// The one-line machine summary: the platform prefix ("L "), then
/// "<os version>|<media center version>|<cpu signature>|<tuner flag>".
std::wstring buildSystemSummary();

} // namespace kiv::system
