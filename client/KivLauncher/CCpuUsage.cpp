/*
 * Reports processor load as a percentage and physical memory in megabytes. Each load method
 * fetches a raw counter with its time stamp and hands both to nextReading, which passes them on
 * with the previous reading kept in the object. Total and process readings share that one previous
 * reading, so an object should follow a single counter; switching between them would compare
 * unrelated values. The memory methods keep no state and read afresh on each call.
 */
#include "kiv/launcher/CCpuUsage.h"

#include "kiv/system/CCPUManagementImpl.h"
#include "kiv/system/CPerformancesImpl.h"
#include "kiv/system/ProcCounters.h"

using kiv::system::CPerformances;
using CPUPart = kiv::system::CPerformancesImpl::CCPUManagementImpl;

namespace {

/// Physical memory in bytes: total and available.
bool readMemoryBytes(uint64_t& total, uint64_t& available)
{
    // The source counts in units of 1024 bytes: 8000000 becomes 8192000000 bytes, which the
    // megabyte getters cut down to 7812. On failure the outputs are left untouched and the getters
    // return 0.
    uint64_t totalKB = 0, availableKB = 0;
    if (!kiv::system::proc::readMemory(totalKB, availableKB))
        return false;
    total = totalKB * 1024u;
    available = availableKB * 1024u;
    return true;
}

constexpr uint64_t kBytesPerMB = 1048576;

} // namespace

CCpuUsage::~CCpuUsage() = default;

bool CCpuUsage::enablePerformanceCounters(bool) { return true; }

int32_t CCpuUsage::getTotalCpuUsage()
{
    if (m_firstReading)
        enablePerformanceCounters(true);
    uint64_t timeStamp = 0;
    int64_t value = -1;
    const int32_t kind = CPUPart::systemKind();
    const auto reader = CPerformances::getInstance()->getCPUManagementImpl();
    // The kind of system selects which counter holds the overall load; an unknown kind has none
    // and gives -1.
    if (kind == 0) {
        value = reader->getCounterValue(CPUPart::kSystemObject, CPUPart::kSystemProcessorTime, std::wstring(), timeStamp);
    } else if (kind == 1) {
        value = reader->getCounterValue(CPUPart::kProcessorObject, CPUPart::kProcessorTime, L"_Total", timeStamp);
    } else {
        m_firstReading = false;
        return -1;
    }
    // /proc/stat could not be read: the formula would report a full load.
    if (value < 0)
        return -1;
    return nextReading(value, timeStamp, true);
}

int32_t CCpuUsage::getProcessCpuUsage(const std::wstring& instanceName)
{
    if (m_firstReading)
        enablePerformanceCounters(true);
    uint64_t timeStamp = 0;
    const int64_t value = CPerformances::getInstance()->getCPUManagementImpl()->getCounterValue(
        CPUPart::kProcessObject, CPUPart::kProcessorTime, instanceName, timeStamp);
    return nextReading(value, timeStamp, false);
}

int32_t CCpuUsage::getProcessCpuUsageById(uint32_t processId)
{
    if (m_firstReading)
        enablePerformanceCounters(true);
    uint64_t timeStamp = 0;
    const int64_t value = CPerformances::getInstance()->getCPUManagementImpl()->getCounterValueById(
        CPUPart::kProcessObject, CPUPart::kProcessorTime, processId, timeStamp);
    return nextReading(value, timeStamp, false);
}

int32_t CCpuUsage::nextReading(int64_t value, uint64_t timeStamp, bool total)
{
    return CPUPart::readingPercent(m_previousValue, m_previousTime, m_firstReading, value, timeStamp, total);
}

int64_t CCpuUsage::getTotalPhysicalMemoryMB()
{
    uint64_t total = 0, available = 0;
    return readMemoryBytes(total, available) ? static_cast<int64_t>(total / kBytesPerMB) : 0;
}

int64_t CCpuUsage::getAvailablePhysicalMemoryMB()
{
    uint64_t total = 0, available = 0;
    return readMemoryBytes(total, available) ? static_cast<int64_t>(available / kBytesPerMB) : 0;
}

int64_t CCpuUsage::getUsedPhysicalMemoryMB()
{
    uint64_t total = 0, available = 0;
    // The values are unsigned, so more available than total would wrap round to a huge number.
    if (!readMemoryBytes(total, available) || available > total)
        return 0;
    // Subtracts before rounding, so the result can differ from the other two getters: 10.5 MB
    // total and 4.75 MB available give 5 here, but 10 - 4 = 6 from theirs.
    return static_cast<int64_t>((total - available) / kBytesPerMB);
}
