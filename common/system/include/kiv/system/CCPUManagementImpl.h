#pragma once
// The processor part on Linux. Its counter reader keeps the Windows counter
// calls (object, counter, instance) and reads /proc behind them:
// - object 238 counter 6 instance "_Total", and object 2 counter 240: the
//   machine's idle + iowait time from the first "cpu" line of /proc/stat (or
//   of the source the part is given), with the line's total time as the time
//   stamp (both in 100-ns units);
// - object 230 counter 6: utime + stime of a process of the caller's user,
//   chosen by executable name or by process id, with the monotonic clock as
//   the time stamp.
// An object it does not know gives 0; a counter or an instance it does not
// find (or cannot read) gives -1.

#include "kiv/system/CCPUManagement.h"
#include "kiv/system/CPerformancesImpl.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace kiv::system {

class CPerformancesImpl::CCPUManagementImpl : public CPerformances::CCPUManagement {
public:
    /// The Windows counter indices that the callers read.
    static constexpr uint32_t kSystemObject = 2;
    static constexpr uint32_t kSystemProcessorTime = 240;
    static constexpr uint32_t kProcessorObject = 238;
    static constexpr uint32_t kProcessObject = 230;
    static constexpr uint32_t kProcessorTime = 6;

    /// Gives the text of /proc/stat, or of a source shaped like it; false
    /// when it cannot be read. Called under the part's lock.
    using StatSource = std::function<bool(std::string& text)>;

    /// Reads the machine's counters from /proc/stat.
    CCPUManagementImpl();
    /// Reads them from source instead, so that a test can feed the counters
    /// that the formulas, the tick rule and the sampler see.
    explicit CCPUManagementImpl(StatSource source);
    /// Stops the sampler.
    ~CCPUManagementImpl() override;

    /// Processor use of the first process of the caller's user whose
    /// executable is named instanceName, over the time since the previous
    /// reading; the first reading gives 0. A process not found reads as the
    /// raw value -1, which goes through the formula and is clamped to 0..100.
    int32_t getProcessCpuUsage(const std::wstring& instanceName) override;
    /// Total processor load over the time since the previous reading; the
    /// first reading gives 0, -1 when /proc/stat cannot be read.
    int32_t getCpuUsage() override;
    /// The answer for a figure that cannot be read: -1.
    virtual int32_t getUnavailableFigure();

    /// Stops a running sampler, then starts one with these values.
    /// Throws std::exception when the thread cannot be made.
    void startSampling(const uint32_t& intervalMs, const uint32_t& window);
    /// Stops and joins the sampler; does nothing when none runs.
    void stopSampling();

    /// Nothing to enable here: /proc is always there. Always true.
    bool enablePerformanceCounters();

    /// The raw value of a counter (see the header comment); timeStamp100ns
    /// receives the reading's time stamp.
    int64_t getCounterValue(uint32_t objectIndex, uint32_t counterIndex, const std::wstring& instanceName,
                            uint64_t& timeStamp100ns);
    /// The same for the process instance whose process id is processId.
    int64_t getCounterValueById(uint32_t objectIndex, uint32_t counterIndex, uint32_t processId,
                                uint64_t& timeStamp100ns);

    /// The family of system the counters come from: always 1 (the readers
    /// are always there).
    static int32_t systemKind();
    /// Truncation of (1 − Δvalue ÷ Δtime) × 100 + 0.5, clamped to 0..100; 0
    /// when Δtime is not positive.
    static int32_t totalLoadPercent(int64_t deltaValue, int64_t deltaTime);
    /// Truncation of Δvalue ÷ Δtime × 100, clamped to 0..100; 0 when Δtime
    /// is not positive.
    static int32_t processUsePercent(int64_t deltaValue, int64_t deltaTime);
    /// One reading against the previous (value, time stamp) pair, which it
    /// then replaces: totalLoadPercent (total) or processUsePercent of the
    /// change; 0 for the first reading (first, which it clears). The counters
    /// are unsigned, so a wrap still gives the right change.
    static int32_t readingPercent(uint64_t& previousValue, uint64_t& previousTime, bool& first, int64_t value,
                                  uint64_t timeStamp, bool total);

protected:
    /// A sampler whose figures no one asked for during this long (and at
    /// least five of its windows) sleeps until they are asked for.
    static constexpr uint32_t kUnaskedParkMs = 10000;
    uint32_t m_parkAfterMs{kUnaskedParkMs};

private:
    /// The previous reading of one counter.
    struct PreviousReading {
        uint64_t value{0};
        uint64_t time{0};
        bool first{true};
        int32_t percent{0}; // the figure it gave
    };
    /// Turns a reading into a percentage against the previous reading of the
    /// same counter and keeps it; the first reading gives 0. A reading with
    /// the previous one's time stamp (the same 10-ms tick of /proc/stat), or
    /// a total reading less than five ticks of each processor after it, gives
    /// the previous figure and leaves the previous reading in place.
    static int32_t nextReading(PreviousReading& previous, int64_t value, uint64_t timeStamp, bool total);
    /// stopSampling's work; the caller holds m_samplerControl.
    void stopSamplerThread();
    int samplerLoop(PThreadArg arg);
    /// One pass: a sample into the window and the figures from it; the
    /// caller holds m_lock.
    void samplePass();
    /// Sleeps until the figures are asked for (true) or the stop (false).
    bool parkUntilAsked();
    void figuresAsked() override;


    const int32_t m_osKind;
    /// Where the machine's counters come from; read under m_lock.
    const StatSource m_statSource;
    /// One previous reading for the total load and one per process instance,
    /// so that alternating readings never compare unrelated counters.
    PreviousReading m_previousTotal;
    std::map<std::wstring, PreviousReading> m_previousProcess;
    /// Makes startSampling and stopSampling one at a time; never held by the sampler.
    PMutex m_samplerControl;
    /// The sampler's window of samples; under m_lock.
    std::deque<int32_t> m_samples;
    /// When the figures were last asked for (tick count).
    std::atomic<uint32_t> m_askedTick{0};
    /// Under m_stopSignal's mutex: the sampler sleeps until asked, and the
    /// stop was asked for (the flag of m_stopSignal cannot be read there).
    bool m_parked{false};
    bool m_stopAsked{false};
};

} // namespace kiv::system
