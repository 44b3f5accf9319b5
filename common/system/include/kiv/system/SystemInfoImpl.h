#pragma once
// SystemInfo from /proc/cpuinfo, the processor folders of /sys, CPUID,
// uname, /etc/os-release and statvfs. The three roots are given so that a
// test can stand in a tree of its own; unreadable files give zero counts,
// speed 0 and empty texts.
//
// Topology codes: 1 single core with hyper-threading on, 2 single core with
// it off, 3 single core without it, 4 multi-core without it, 5 multi-core
// with it on, 6 multi-core with it off, 7 the process may not run on every
// online processor (counts not measured).

#include "kiv/system/SystemInfo.h"

#include <string>

namespace kiv::system {

class SystemInfoImpl : public SystemInfo {
public:
    explicit SystemInfoImpl(std::string procRoot = "/proc", std::string sysCpuRoot = "/sys/devices/system/cpu",
                            std::string osRelease = "/etc/os-release");

    double getPerformanceIndex() override;
    double computePerformanceIndex() override;
    uint32_t getCpuSpeed() override;
    int getCpuTopology(uint32_t& logical, uint32_t& cores, uint32_t& packages) override;
    bool isAmdCpu() override;
    bool isIntelCoreCpu() override;
    bool isMediaCenter() override;
    std::wstring getMediaCenterVersion() override;
    int getPlatformCode() override;
    std::wstring getOSVersion() override;
    std::wstring getOSName() override;
    std::wstring getCpuSignature() override;
    int64_t GetFreeDiskSpaceImpl(const std::wstring& folder) override;

    /// The estimate for a number of cores and a speed: 3000 MHz on one core
    /// of neither AMD nor Intel Core gives about 10.71.
    static double estimateIndex(uint32_t cores, uint32_t mhz, bool amd, bool intelCore);
    /// The speed for a processor name and its MHz: an AMD name (not Opteron)
    /// whose last six characters start with a number gives that number.
    static uint32_t speedFromName(const std::string& name, uint32_t mhz);
    /// The code for the measured counts and CPUID's logical processors per core.
    static int topologyCode(uint32_t logical, uint32_t cores, uint32_t packages, uint32_t logicalPerCore);
    /// The summary line of the platform code and the four fields.
    static std::wstring summaryLine(int platformCode, const std::wstring& osVersion,
                                    const std::wstring& mediaCenterVersion, const std::wstring& cpuSignature,
                                    uint32_t tuner);

private:
    uint32_t getMaxCpuidLeaf();
    bool isGenuineIntel();
    uint32_t getLogicalProcessorsPerPackage();
    uint32_t getCoresPerPackage();
    bool isOSVersion6();
    double getWinSATEncodeIndex();
    /// "model name" of the first processor of cpuinfo; empty when unreadable.
    std::string processorName();

    std::string m_procRoot;
    std::string m_sysCpuRoot;
    std::string m_osRelease;
};

} // namespace kiv::system
