#include "kiv/system/CCPUManagementImpl.h"
#include "kiv/system/ProcCounters.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"

#include "SystemTestTools.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kiv::system::CPerformancesImpl;
using CPUPart = CPerformancesImpl::CCPUManagementImpl;

namespace {

std::wstring ownName() { return kiv::platform::utf8ToWide(kiv::platform::executableName()); }

int threadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

/// The thread count once it has settled at expected (a joined thread leaves
/// the task list a moment after the join returns), or after one second.
int settledThreadCount(int expected)
{
    int count = threadCount();
    for (int i = 0; i < 100 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = threadCount();
    }
    return count;
}

/// A processor part whose total readings come from a script, so the
/// sampler's bookkeeping can be checked sample by sample; after the script
/// every reading fails (-1), which must leave the figures alone.
class ScriptedCpu : public CPUPart {
public:
    explicit ScriptedCpu(std::vector<int32_t> script) : m_script(std::move(script)) {}
    ~ScriptedCpu() override { stopSampling(); }

    int32_t getCpuUsage() override
    {
        std::lock_guard<std::mutex> guard(m_scriptLock);
        if (m_next >= m_script.size()) {
            m_done.signal();
            return -1;
        }
        return m_script[m_next++];
    }

    /// Waits until the whole script was read and one failed reading followed.
    bool waitUntilDone() { return m_done.waitFor(5000); }

private:
    std::mutex m_scriptLock;
    std::vector<int32_t> m_script;
    std::size_t m_next{0};
    PCondMutex m_done{false};
};

/// Counters of the whole machine shaped like /proc/stat's first line, which a
/// test moves on by hand (or by a step on every reading) and a processor
/// part reads instead of the real file. Ticks are summed over all processors.
class FedStat {
public:
    /// busy ticks and idle ticks added by every reading, after it is read.
    void stepEachReading(uint64_t busy, uint64_t idle)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stepBusy = busy;
        m_stepIdle = idle;
    }
    void advance(uint64_t busy, uint64_t idle)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_busy += busy;
        m_idle += idle;
    }
    int readings()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_readings;
    }
    /// The source a processor part is made with.
    CPUPart::StatSource source()
    {
        return [this](std::string& text) {
            std::lock_guard<std::mutex> guard(m_lock);
            // user nice system idle iowait irq softirq steal guest guest_nice:
            // busy time spread over user and system, idle over idle and iowait.
            text = "cpu  " + std::to_string(m_busy - m_busy / 2) + " 0 " + std::to_string(m_busy / 2) + " " +
                   std::to_string(m_idle - m_idle / 2) + " " + std::to_string(m_idle / 2) + " 0 0 0 0 0\ncpu0 1 2 3\n";
            ++m_readings;
            m_busy += m_stepBusy;
            m_idle += m_stepIdle;
            return true;
        };
    }

private:
    std::mutex m_lock;
    uint64_t m_busy{1000}, m_idle{5000};
    uint64_t m_stepBusy{0}, m_stepIdle{0};
    int m_readings{0};
};

/// Processors as the part counts them for its shortest total interval.
uint64_t processorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

/// A processor part that counts its total readings (each gives 40) and
/// lets its sampler sleep after 100 ms without a question.
class CountedCpu : public CPUPart {
public:
    CountedCpu() { m_parkAfterMs = 100; }
    ~CountedCpu() override { stopSampling(); }
    int32_t getCpuUsage() override
    {
        ++readings;
        return 40;
    }
    std::atomic<int> readings{0};
};

} // namespace

struct FormulaCase {
    int64_t deltaValue;
    int64_t deltaTime;
    int32_t total;
    int32_t process;
};

TEST(CCPUManagementFormulas, TruncateClampAndGuardAgainstAnEmptyInterval)
{
    const FormulaCase cases[] = {
        {1, 1000, 100, 0},        // total computes to 100.4
        {1008, 1000, 0, 100},     // total -0.3, process 100.8
        {1004, 1000, 0, 100},     // total 0.1, process 100.4
        {-3, 1000, 100, 0},       // process -0.3
        {500, 1000, 50, 50},      // 50.5 and 50
        {250, 1000, 75, 25},      // 75.5
        {994, 1000, 1, 99},       // 1.1 and 99.4
        {1000, 1000, 0, 100},
        {0, 1000, 100, 0},
        {123, 0, 0, 0},           // two readings within one tick
        {123, -5, 0, 0},
        {-1 - 123456, 1000000, 100, 0}, // a process that went away: raw -1
        {INT64_MAX, 1, 0, 100},
        {INT64_MIN, 1, 100, 0},
    };
    for (const FormulaCase& c : cases) {
        EXPECT_EQ(CPUPart::totalLoadPercent(c.deltaValue, c.deltaTime), c.total) << c.deltaValue << "/" << c.deltaTime;
        EXPECT_EQ(CPUPart::processUsePercent(c.deltaValue, c.deltaTime), c.process) << c.deltaValue << "/" << c.deltaTime;
    }
}

class CCPUManagementImplTest : public ::testing::Test {
protected:
    TempRoot m_root;
};

struct CounterCase {
    uint32_t object;
    uint32_t counter;
    std::wstring instance;
    int expect; // 1: a reading (>= 0), 0: exactly 0, -1: exactly -1
};

TEST_F(CCPUManagementImplTest, CounterValuesOfKnownAndUnknownCounters)
{
    CPUPart cpu;
    const CounterCase cases[] = {
        {238, 6, L"_Total", 1},
        {238, 6, L"_total", 1},
        {2, 240, L"", 1},
        {230, 6, ownName(), 1},
        {238, 6, L"0", -1},
        {238, 999, L"_Total", -1},
        {2, 6, L"", -1},
        {230, 6, L"kiv-no-such-program", -1},
        {230, 6, L"", -1},
        {230, 999, ownName(), -1},
        {999, 6, L"_Total", 0},
    };
    for (const CounterCase& c : cases) {
        uint64_t stamp = 0;
        const int64_t value = cpu.getCounterValue(c.object, c.counter, c.instance, stamp);
        const std::string label = std::to_string(c.object) + "/" + std::to_string(c.counter) + " " +
                                  kiv::platform::wideToUtf8(c.instance);
        if (c.expect == 1)
            EXPECT_GE(value, 0) << label;
        else
            EXPECT_EQ(value, c.expect) << label;
        EXPECT_GT(stamp, 0u) << label;
    }
}

TEST_F(CCPUManagementImplTest, CounterValuesById)
{
    CPUPart cpu;
    uint64_t stamp = 0;
    const uint32_t self = kiv::platform::currentProcessId();
    const uint64_t before = kiv::system::proc::monotonic100ns();
    EXPECT_GE(cpu.getCounterValueById(230, 6, self, stamp), 0);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, kiv::system::proc::monotonic100ns());
    EXPECT_EQ(cpu.getCounterValueById(230, 6, static_cast<uint32_t>(systemtest::unusedProcessId()), stamp), -1);
    EXPECT_EQ(cpu.getCounterValueById(230, 6, 0, stamp), -1);
    EXPECT_EQ(cpu.getCounterValueById(230, 999, self, stamp), -1);
    EXPECT_EQ(cpu.getCounterValueById(999, 6, self, stamp), 0);
    systemtest::Child other = systemtest::Child::sleeperOfAnotherUser();
    if (other.pid() > 0) {
        EXPECT_EQ(cpu.getCounterValueById(230, 6, static_cast<uint32_t>(other.pid()), stamp), -1);
    }
}

TEST_F(CCPUManagementImplTest, FirstTotalReadingIsZeroThenALoadInRange)
{
    CPUPart cpu;
    EXPECT_TRUE(cpu.enablePerformanceCounters());
    EXPECT_EQ(cpu.getUnavailableFigure(), -1);
    EXPECT_EQ(cpu.getCpuUsage(), 0);
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int32_t load = cpu.getCpuUsage();
        EXPECT_GE(load, 0);
        EXPECT_LE(load, 100);
    }
    // Back to back: no division by an empty interval.
    const int32_t a = cpu.getCpuUsage();
    const int32_t b = cpu.getCpuUsage();
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    EXPECT_LE(b, 100);
}

TEST_F(CCPUManagementImplTest, ProcessReadingsOfUnknownAndVanishingProcesses)
{
    {
        CPUPart cpu;
        EXPECT_EQ(cpu.getProcessCpuUsage(L"kiv-no-such-program"), 0);
        EXPECT_EQ(cpu.getProcessCpuUsage(L"kiv-no-such-program"), 0);
    }
    // A spinning shell under a name of its own: some use while it runs, none
    // once it is gone (the raw -1 is clamped).
    const std::string path = m_root.path() + "/kivspin";
    ASSERT_TRUE(systemtest::copyProgram("/bin/sh", path));
    systemtest::Child spin({path, "-c", "while :; do :; done"});
    ASSERT_GT(spin.pid(), 0);
    CPUPart cpu;
    for (int i = 0; i < 100 && kiv::system::proc::findProcessByName("kivspin") != spin.pid(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cpu.getProcessCpuUsage(L"kivspin"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int32_t busy = cpu.getProcessCpuUsage(L"kivspin");
    EXPECT_GT(busy, 0);
    EXPECT_LE(busy, 100);
    spin.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(cpu.getProcessCpuUsage(L"kivspin"), 0);
    EXPECT_EQ(cpu.getProcessCpuUsage(L"kivspin"), 0);
}

struct SamplerCase {
    const char* what;
    uint32_t window;
    std::vector<int32_t> script;
    int32_t average;
};

TEST_F(CCPUManagementImplTest, SamplerAveragesTheLastWindowPlusOneSamples)
{
    const SamplerCase cases[] = {
        {"window 9 keeps 10: five 100s pushed out by ten 10s", 9, {100, 100, 100, 100, 100, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 10},
        {"window 9 keeps 10, not 11", 9, {100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"window 9 with ten samples keeps all", 9, {100, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10},
        {"window 0 keeps 1", 0, {50, 30}, 30},
        {"integer division toward zero", 9, {3, 4}, 3},
        {"failed readings add no sample", 9, {20, -1, 40, -1}, 30},
        {"nothing but failures", 9, {-1, -1, -1}, 0},
    };
    for (const SamplerCase& c : cases) {
        ScriptedCpu cpu(c.script);
        cpu.startSampling(5, c.window);
        ASSERT_TRUE(cpu.waitUntilDone()) << c.what;
        cpu.stopSampling();
        EXPECT_EQ(cpu.averageLoad(), c.average) << c.what;
    }
}

struct BusyCase {
    const char* what;
    std::vector<int32_t> script;
    int busyFromPass; // 0: never busy; n: busy from the n-th pass on
};

TEST_F(CCPUManagementImplTest, LastBusyTickMarksPassesAboveTheThreshold)
{
    constexpr uint32_t kIntervalMs = 20;
    const BusyCase cases[] = {
        {"idle", {0, 0, 0, 0, 0}, 0},
        {"exactly the threshold is not busy", {5, 5, 5, 5, 5}, 0},
        {"a failed reading does not mark", {-1, -1, -1, -1, -1}, 0},
        {"busy from the fifth pass", {0, 0, 0, 0, 30}, 5},
    };
    for (const BusyCase& c : cases) {
        ScriptedCpu cpu(c.script);
        EXPECT_EQ(cpu.busyThreshold(), 5);
        const uint32_t start = kiv::platform::GetTickCount();
        cpu.startSampling(kIntervalMs, 9);
        ASSERT_TRUE(cpu.waitUntilDone()) << c.what;
        cpu.stopSampling();
        const uint32_t mark = cpu.lastBusyTick() - start;
        if (c.busyFromPass == 0)
            EXPECT_LT(mark, kIntervalMs * 2) << c.what; // the sampler's start
        else
            EXPECT_GE(mark, kIntervalMs * c.busyFromPass) << c.what;
    }
}

TEST_F(CCPUManagementImplTest, OneSamplerAtATimeAndStopWithoutOneIsHarmless)
{
    CPUPart cpu;
    cpu.stopSampling();
    cpu.stopSampling();
    const int base = threadCount();
    cpu.startSampling(10, 9);
    EXPECT_EQ(threadCount(), base + 1);
    cpu.startSampling(20, 4);
    EXPECT_EQ(settledThreadCount(base + 1), base + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int32_t load = cpu.averageLoad();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    cpu.stopSampling();
    EXPECT_EQ(settledThreadCount(base), base);
    cpu.stopSampling();
    EXPECT_EQ(threadCount(), base);
}

TEST_F(CCPUManagementImplTest, UnaskedSamplerSleepsAQuestionWakesItAndTheStopStaysPrompt)
{
    CountedCpu cpu;
    cpu.startSampling(5, 1);
    // Some passes, then none once no one has asked for 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const int parked = cpu.readings.load();
    EXPECT_GT(parked, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(cpu.readings.load(), parked) << "a sampler no one asks keeps sampling every 5 ms";

    // The question gets a figure read now and the passes run again.
    EXPECT_EQ(cpu.averageLoad(), 40);
    EXPECT_EQ(cpu.readings.load(), parked + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_GT(cpu.readings.load(), parked + 3);

    // Asleep again: the stop still ends it at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto stopping = std::chrono::steady_clock::now();
    cpu.stopSampling();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(200));
}

TEST_F(CCPUManagementImplTest, DestroyingStopsARunningSampler)
{
    const int base = threadCount();
    {
        CPUPart cpu;
        cpu.startSampling(5, 9);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(settledThreadCount(base), base);
}

// Callers on other threads read while the sampler runs: each reading takes
// the part's lock, so nothing tears and every answer stays in range.
TEST_F(CCPUManagementImplTest, CallersAndSamplerShareThePartSafely)
{
    CPUPart cpu;
    cpu.startSampling(2, 9);
    std::vector<std::thread> callers;
    std::atomic<int> outOfRange{0};
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                uint64_t stamp = 0;
                const int32_t load = cpu.getCpuUsage();
                const int32_t own = cpu.getProcessCpuUsage(ownName());
                if (load < 0 || load > 100 || own < 0 || own > 100 || cpu.getCounterValue(238, 6, L"_Total", stamp) < 0)
                    ++outOfRange;
            }
        });
    }
    for (std::thread& t : callers)
        t.join();
    cpu.stopSampling();
    EXPECT_EQ(outOfRange.load(), 0);
}

struct TickCase {
    const char* what;
    uint64_t busyPerProcessor; // ticks added before the reading
    uint64_t idlePerProcessor;
    int32_t expected;
};

// Readings right after one another fall in one tick of the counters, or a
// few: they repeat the last figure instead of reading an idle (or half idle)
// machine, and keep its start, so that the next one measures the whole interval.
TEST(CpuFedCounters, ReadingsInTheSameTickKeepTheLastFigure)
{
    const TickCase cases[] = {
        {"first reading", 0, 0, 0},
        {"90 % busy over a second", 90, 10, 90},
        {"the same tick", 0, 0, 90},
        {"less than five ticks of each processor, all idle", 0, 4, 90},
        {"measured from the kept start: 50 busy, 4 + 46 idle", 50, 46, 50},
        {"five ticks of each processor are measured", 5, 0, 100},
    };
    FedStat stat;
    CPUPart cpu(stat.source());
    const uint64_t n = processorCount();
    for (const TickCase& c : cases) {
        stat.advance(c.busyPerProcessor * n, c.idlePerProcessor * n);
        EXPECT_EQ(cpu.getCpuUsage(), c.expected) << c.what;
    }
}

// The sampler's figure is the average of its window of readings: under a
// full load and a half load (where a fault in the formula is not hidden by
// the clamp at 100).
TEST(CpuFedCounters, SamplerAverageFollowsTheLoadOfTheCounters)
{
    const uint64_t n = processorCount();
    for (const uint64_t busy : {100u, 50u, 75u}) {
        FedStat stat;
        stat.stepEachReading(busy * n, (100 - busy) * n);
        CPUPart cpu(stat.source());
        cpu.startSampling(5, 9);
        // The first reading gives 0: the window holds loaded samples only
        // once more than ten have been taken.
        for (int i = 0; i < 400 && stat.readings() < 15; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(stat.readings(), 15) << busy;
        EXPECT_EQ(cpu.averageLoad(), static_cast<int32_t>(busy)) << busy;
        cpu.stopSampling();
    }
}

// Process readings between total readings do not disturb them: each keeps
// its own previous value.
TEST(CpuFedCounters, ProcessReadingsBetweenTotalReadingsLeaveThemAlone)
{
    const uint64_t n = processorCount();
    FedStat stat;
    CPUPart cpu(stat.source());
    EXPECT_EQ(cpu.getCpuUsage(), 0);
    EXPECT_EQ(cpu.getProcessCpuUsage(ownName()), 0);
    for (int i = 0; i < 4; ++i) {
        stat.advance(60 * n, 40 * n);
        EXPECT_EQ(cpu.getCpuUsage(), 60) << i;
        const int32_t own = cpu.getProcessCpuUsage(ownName());
        EXPECT_GE(own, 0);
        EXPECT_LE(own, 100);
    }
}
