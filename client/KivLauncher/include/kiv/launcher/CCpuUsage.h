#pragma once
// The launcher's processor probe: two readings of the processor counters,
// taken by the caller, turned into a load percentage, without a sampling
// thread. It shares the counter reader (and its lock) of the process-wide
// kiv::system::CPerformances and its formulas.

#include <cstdint>
#include <string>

class CCpuUsage {
public:
    CCpuUsage() = default;
    virtual ~CCpuUsage();
    CCpuUsage(const CCpuUsage&) = delete;
    CCpuUsage& operator=(const CCpuUsage&) = delete;

    /// Total processor load in percent, 0 to 100, over the time since the
    /// previous reading; the first reading gives 0. -1 when it cannot be read.
    int32_t getTotalCpuUsage();
    /// Processor use of the process with that executable name, 0 to 100.
    int32_t getProcessCpuUsage(const std::wstring& instanceName);
    /// Processor use of the process with that id, 0 to 100.
    int32_t getProcessCpuUsageById(uint32_t processId);
    /// Nothing to enable here: /proc is always there. Always true.
    bool enablePerformanceCounters(bool enable);

    /// Physical memory in megabytes (1,048,576 bytes); 0 when unknown.
    int64_t getTotalPhysicalMemoryMB();
    int64_t getAvailablePhysicalMemoryMB();
    /// Total minus available.
    int64_t getUsedPhysicalMemoryMB();

private:
    /// Turns a raw reading into a percentage against the previous one.
    int32_t nextReading(int64_t value, uint64_t timeStamp, bool total);

    bool m_firstReading{true};
    uint64_t m_previousValue{0};
    uint64_t m_previousTime{0};
};
