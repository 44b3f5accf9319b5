#include "kiv/system/CCPUManagementImpl.h"
#include "kiv/system/ProcCounters.h"

#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <numeric>
#include <thread>

namespace kiv::system {

namespace {

int32_t clampPercent(double result)
{
    if (!(result > 0.0)) // also NaN
        return 0;
    if (result >= 100.0)
        return 100;
    return static_cast<int32_t>(result);
}

/// The shortest interval a total reading measures: five ticks (50 ms) of
/// every processor, in the counters' 100 ns units.
uint64_t minimumTotalInterval()
{
    static const uint64_t interval = 5 * 100000ull * std::max(1u, std::thread::hardware_concurrency());
    return interval;
}

/// The machine's idle time; the time stamp is the total time of the same line.
int64_t readSystemIdle(const CPerformancesImpl::CCPUManagementImpl::StatSource& source, uint64_t& timeStamp100ns)
{
    std::string text;
    uint64_t idle = 0, total = 0;
    if (!source(text) || !proc::systemCpuFromStat(text, idle, total))
        return -1;
    timeStamp100ns = total;
    return static_cast<int64_t>(idle);
}

int64_t readProcessTime(int64_t processId, uint64_t& timeStamp100ns)
{
    uint64_t cpu = 0;
    const bool found = processId > 0 && processId <= UINT32_MAX && proc::readProcessCpu(static_cast<uint32_t>(processId), cpu);
    timeStamp100ns = proc::monotonic100ns();
    return found ? static_cast<int64_t>(cpu) : -1;
}

} // namespace

CPerformancesImpl::CCPUManagementImpl::CCPUManagementImpl() : CCPUManagementImpl(proc::readStatText) {}

CPerformancesImpl::CCPUManagementImpl::CCPUManagementImpl(StatSource source)
    : m_osKind(systemKind()), m_statSource(std::move(source))
{
    enablePerformanceCounters();
}

CPerformancesImpl::CCPUManagementImpl::~CCPUManagementImpl() { stopSampling(); }

int32_t CPerformancesImpl::CCPUManagementImpl::systemKind() { return 1; }

bool CPerformancesImpl::CCPUManagementImpl::enablePerformanceCounters() { return true; }

int32_t CPerformancesImpl::CCPUManagementImpl::getUnavailableFigure() { return -1; }

int32_t CPerformancesImpl::CCPUManagementImpl::totalLoadPercent(int64_t deltaValue, int64_t deltaTime)
{
    if (deltaTime <= 0)
        return 0;
    return clampPercent((1.0 - static_cast<double>(deltaValue) / static_cast<double>(deltaTime)) * 100.0 + 0.5);
}

int32_t CPerformancesImpl::CCPUManagementImpl::processUsePercent(int64_t deltaValue, int64_t deltaTime)
{
    if (deltaTime <= 0)
        return 0;
    return clampPercent(static_cast<double>(deltaValue) / static_cast<double>(deltaTime) * 100.0);
}

int64_t CPerformancesImpl::CCPUManagementImpl::getCounterValue(uint32_t objectIndex, uint32_t counterIndex,
                                                               const std::wstring& instanceName,
                                                               uint64_t& timeStamp100ns)
{
    PScopedLock guard(m_lock);
    timeStamp100ns = proc::monotonic100ns();
    switch (objectIndex) {
    case kSystemObject:
        return counterIndex == kSystemProcessorTime ? readSystemIdle(m_statSource, timeStamp100ns) : -1;
    case kProcessorObject:
        if (counterIndex != kProcessorTime || !equalsNoCaseInLocale(instanceName, L"_Total"))
            return -1;
        return readSystemIdle(m_statSource, timeStamp100ns);
    case kProcessObject:
        if (counterIndex != kProcessorTime)
            return -1;
        return readProcessTime(proc::findProcessByName(platform::wideToFileName(instanceName)), timeStamp100ns);
    default:
        return 0;
    }
}

int64_t CPerformancesImpl::CCPUManagementImpl::getCounterValueById(uint32_t objectIndex, uint32_t counterIndex,
                                                                   uint32_t processId, uint64_t& timeStamp100ns)
{
    PScopedLock guard(m_lock);
    timeStamp100ns = proc::monotonic100ns();
    if (objectIndex != kProcessObject)
        return 0;
    if (counterIndex != kProcessorTime)
        return -1;
    return readProcessTime(processId, timeStamp100ns);
}

int32_t CPerformancesImpl::CCPUManagementImpl::getCpuUsage()
{
    PScopedLock guard(m_lock);
    uint64_t timeStamp = 0;
    int64_t value = -1;
    if (m_osKind == 0)
        value = getCounterValue(kSystemObject, kSystemProcessorTime, std::wstring(), timeStamp);
    else if (m_osKind == 1)
        value = getCounterValue(kProcessorObject, kProcessorTime, L"_Total", timeStamp);
    // An idle time is never negative: -1 means /proc/stat could not be read,
    // which would make the formula report a full load.
    if (value < 0)
        return getUnavailableFigure();
    return nextReading(m_previousTotal, value, timeStamp, true);
}

int32_t CPerformancesImpl::CCPUManagementImpl::getProcessCpuUsage(const std::wstring& instanceName)
{
    PScopedLock guard(m_lock);
    uint64_t timeStamp = 0;
    const int64_t value = getCounterValue(kProcessObject, kProcessorTime, instanceName, timeStamp);
    return nextReading(m_previousProcess[instanceName], value, timeStamp, false);
}

int32_t CPerformancesImpl::CCPUManagementImpl::readingPercent(uint64_t& previousValue, uint64_t& previousTime,
                                                              bool& first, int64_t value, uint64_t timeStamp,
                                                              bool total)
{
    const uint64_t raw = static_cast<uint64_t>(value);
    if (first) {
        first = false;
        previousValue = raw;
        previousTime = timeStamp;
        return 0;
    }
    const int64_t deltaValue = static_cast<int64_t>(raw - previousValue);
    const int64_t deltaTime = static_cast<int64_t>(timeStamp - previousTime);
    previousValue = raw;
    previousTime = timeStamp;
    return total ? totalLoadPercent(deltaValue, deltaTime) : processUsePercent(deltaValue, deltaTime);
}

int32_t CPerformancesImpl::CCPUManagementImpl::nextReading(PreviousReading& previous, int64_t value,
                                                            uint64_t timeStamp, bool total)
{
    // The total counters move in whole ticks of each processor: two readings
    // a tick or two apart measure only a few ticks, where one idle tick on a
    // small machine reads as half of it idle however loaded it is (and none
    // between them as an idle machine). The sampler and the callers share
    // one previous reading, so this happens whenever a caller reads just
    // after the sampler: such a reading repeats the last figure and keeps
    // its start, so that the next one measures the whole interval.
    if (!previous.first && total && timeStamp - previous.time < minimumTotalInterval())
        return previous.percent;
    if (!previous.first && timeStamp == previous.time)
        return previous.percent;
    previous.percent = readingPercent(previous.value, previous.time, previous.first, value, timeStamp, total);
    return previous.percent;
}

void CPerformancesImpl::CCPUManagementImpl::startSampling(const uint32_t& intervalMs, const uint32_t& window)
{
    PScopedLock control(m_samplerControl);
    stopSamplerThread();
    m_stopSignal.reset();
    {
        PScopedLock stop(m_stopSignal);
        m_stopAsked = false;
        m_parked = false;
    }
    {
        PScopedLock guard(m_lock);
        m_intervalMs = intervalMs;
        m_window = window;
    }
    m_sampler = std::make_unique<PThread>(this, &CCPUManagementImpl::samplerLoop);
}

void CPerformancesImpl::CCPUManagementImpl::stopSampling()
{
    PScopedLock control(m_samplerControl);
    stopSamplerThread();
}

void CPerformancesImpl::CCPUManagementImpl::stopSamplerThread()
{
    if (!m_sampler)
        return;
    {
        PScopedLock stop(m_stopSignal);
        m_stopAsked = true;
    }
    m_stopSignal.signal();
    m_sampler->join();
    m_sampler.reset();
}

void CPerformancesImpl::CCPUManagementImpl::samplePass()
{
    if (m_samples.size() > m_window)
        m_samples.pop_front();
    const int32_t sample = getCpuUsage();
    if (sample == -1)
        return;
    m_samples.push_back(sample);
    const int64_t sum = std::accumulate(m_samples.begin(), m_samples.end(), int64_t{0});
    m_averageLoad = static_cast<int32_t>(sum / static_cast<int64_t>(m_samples.size()));
    if (m_averageLoad > m_busyThreshold)
        m_lastBusyTick = platform::GetTickCount();
}

bool CPerformancesImpl::CCPUManagementImpl::parkUntilAsked()
{
    PScopedLock stop(m_stopSignal);
    m_parked = true;
    while (m_parked && !m_stopAsked)
        m_stopSignal.waitCondition();
    m_parked = false;
    return !m_stopAsked;
}

void CPerformancesImpl::CCPUManagementImpl::figuresAsked()
{
    m_askedTick = platform::GetTickCount();
    bool woken = false;
    {
        PScopedLock stop(m_stopSignal);
        if (m_parked && !m_stopAsked) {
            m_parked = false;
            m_stopSignal.broadcast();
            woken = true;
        }
    }
    if (!woken)
        return;
    // The first figure after the sleep: one reading over the whole sleep
    // (the counters' change since the last pass), not the load of before.
    PScopedLock guard(m_lock);
    m_samples.clear();
    samplePass();
}

int CPerformancesImpl::CCPUManagementImpl::samplerLoop(PThreadArg)
{
    uint32_t intervalMs = 0;
    uint32_t span = 0;
    {
        PScopedLock guard(m_lock);
        m_samples.clear();
        m_lastBusyTick = platform::GetTickCount();
        intervalMs = m_intervalMs;
        const uint64_t windows = 5ull * intervalMs * (static_cast<uint64_t>(m_window) + 1);
        span = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(m_parkAfterMs, windows), UINT32_MAX / 2));
    }
    m_askedTick = platform::GetTickCount();
    const int waitMs = intervalMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(intervalMs);
    while (!m_stopSignal.waitFor(waitMs)) {
        {
            PScopedLock guard(m_lock);
            samplePass();
        }
        // Nobody reads the figures: no pass until someone does.
        if (platform::GetTickCount() - m_askedTick.load() > span && !parkUntilAsked())
            break;
    }
    return 0;
}

} // namespace kiv::system
