#pragma once

#include "kiv/system/CPerformances.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kiv::system {

/// Processor load of the PC and of one process, and the state of the sampler
/// that keeps a moving average of the total load.
class CPerformances::CCPUManagement {
public:
    CCPUManagement() = default;
    virtual ~CCPUManagement();
    CCPUManagement(const CCPUManagement&) = delete;
    CCPUManagement& operator=(const CCPUManagement&) = delete;

    /// Processor use of the named process in percent, 0 to 100.
    virtual int32_t getProcessCpuUsage(const std::wstring& instanceName) = 0;
    /// Total processor load in percent, 0 to 100; -1 when it cannot be read.
    virtual int32_t getCpuUsage() = 0;

    /// Integer average of the sampler's kept samples, in percent. A sampler
    /// that no one asked for a while sleeps; this wakes it, the figure then
    /// covering the time it slept.
    int32_t averageLoad();
    /// Tick count of the last sampling pass whose average exceeded
    /// busyThreshold(), or of the sampler's start.
    uint32_t lastBusyTick();
    /// Average load (percent) above which the PC counts as busy.
    int32_t busyThreshold();

protected:
    /// Called by averageLoad and lastBusyTick before they read, without
    /// m_lock held: the sampler runs only while its figures are asked for.
    virtual void figuresAsked() {}

    /// Sampling period in milliseconds.
    uint32_t m_intervalMs{200};
    /// The sampler keeps at most window + 1 samples.
    uint32_t m_window{9};
    int32_t m_busyThreshold{5};
    uint32_t m_lastBusyTick{0};
    int32_t m_averageLoad{0};
    /// Guards the sampling state and every counter reading; each reading takes
    /// it. Recursive, so the sampler's pass can hold it around getCpuUsage.
    PMutex m_lock{true};
    /// The sampler waits on it; setting its flag stops the sampler.
    PCondMutex m_stopSignal{true};
    /// The running sampler, owned.
    std::unique_ptr<PThread> m_sampler;
};

} // namespace kiv::system
