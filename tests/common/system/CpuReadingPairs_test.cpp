// Each reading of the processor part compares its counter with its own
// previous value: the total load with the last total reading, a process with
// the last reading of that process. Interleaved readings must not disturb
// one another.
#include "kiv/system/CCPUManagementImpl.h"
#include "kiv/system/ProcCounters.h"

#include "SystemTestTools.h"
#include "TempRoot.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>
#include <thread>
#include <unistd.h>

using CPUPart = kiv::system::CPerformancesImpl::CCPUManagementImpl;

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

/// A copy of the shell under name, for a spinner that reads as its own process.
std::string shellNamed(const TempRoot& root, const std::string& name)
{
    const std::string path = root.path() + "/" + name;
    return systemtest::copyProgram("/bin/sh", path) ? path : std::string("/nonexistent");
}

/// A shell spinning on one processor under a name of its own.
struct Spinner {
    Spinner(const TempRoot& root, const std::string& name)
        : child({shellNamed(root, name), "-c", "while :; do :; done"})
    {
        for (int i = 0; i < 100 && kiv::system::proc::findProcessByName(name) != child.pid(); ++i) sleepMs(10);
    }
    systemtest::Child child;
};

/// %CPU of pid on pidstat's "Average:" line, with the columns of its first
/// header line (a single-process pidstat repeats no header for its average).
double pidstatAverage(const std::string& output, pid_t pid)
{
    std::istringstream in(output);
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (header.empty() && std::find(w.begin(), w.end(), "%CPU") != w.end()) header = w;
        if (header.empty() || w.size() != header.size() || w[0] != "Average:") continue;
        const auto column = [&](const char* name) { return std::find(header.begin(), header.end(), name) - header.begin(); };
        if (w[static_cast<std::size_t>(column("PID"))] == std::to_string(pid))
            return std::stod(w[static_cast<std::size_t>(column("%CPU"))]);
    }
    return -1;
}

} // namespace

TEST(CpuReadingPairs, AlternatingReadingsKeepTheirOwnPreviousValues)
{
    TempRoot root;
    Spinner one(root, "kivspinone");
    Spinner two(root, "kivspintwo");
    ASSERT_GT(one.child.pid(), 0);
    ASSERT_GT(two.child.pid(), 0);
    using kiv::system::proc::monotonic100ns;
    using kiv::system::proc::readProcessCpu;
    // The processor time each spinner really got while it was read: the
    // reference for the average of its readings, whatever else the machine runs.
    auto usedSince = [](pid_t pid, uint64_t cpuStart, uint64_t timeStart) {
        uint64_t cpu = 0;
        readProcessCpu(static_cast<uint32_t>(pid), cpu);
        return static_cast<double>(cpu - cpuStart) / static_cast<double>(monotonic100ns() - timeStart) * 100.0;
    };
    CPUPart cpu;
    uint64_t startOne = 0, startTwo = 0;
    // First readings of each counter give 0.
    EXPECT_EQ(cpu.getCpuUsage(), 0);
    const uint64_t timeStart = monotonic100ns();
    ASSERT_TRUE(readProcessCpu(static_cast<uint32_t>(one.child.pid()), startOne));
    EXPECT_EQ(cpu.getProcessCpuUsage(L"kivspinone"), 0);
    ASSERT_TRUE(readProcessCpu(static_cast<uint32_t>(two.child.pid()), startTwo));
    EXPECT_EQ(cpu.getProcessCpuUsage(L"kivspintwo"), 0);
    double spinOne = 0, spinTwo = 0;
    constexpr int kRounds = 4;
    for (int i = 0; i < kRounds; ++i) {
        sleepMs(300);
        const int32_t total = cpu.getCpuUsage();
        spinOne += cpu.getProcessCpuUsage(L"kivspinone");
        spinTwo += cpu.getProcessCpuUsage(L"kivspintwo");
        EXPECT_GE(total, 0);
        EXPECT_LE(total, 100);
    }
    const double referenceOne = usedSince(one.child.pid(), startOne, timeStart);
    const double referenceTwo = usedSince(two.child.pid(), startTwo, timeStart);
    ASSERT_GT(referenceOne, 5.0) << "the spinner got no processor time";
    EXPECT_NEAR(spinOne / kRounds, std::min(100.0, referenceOne), 15.0);
    EXPECT_NEAR(spinTwo / kRounds, std::min(100.0, referenceTwo), 15.0);
}

// Against sysstat while stress-ng loads every processor: getCpuUsage and
// getProcessCpuUsage called one after the other each follow their reference.
TEST(CpuLoadCheck, AlternatingReadingsFollowMpstatAndPidstat)
{
    if (!systemtest::haveProgram("stress-ng") || !systemtest::haveProgram("mpstat") ||
        !systemtest::haveProgram("pidstat"))
        KIV_SKIP_OR_FAIL("stress-ng, mpstat and pidstat (sysstat) are needed");
    TempRoot root;
    const int processors = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    systemtest::StressRun stress(processors, 20);
    ASSERT_GT(stress.pid(), 0);
    ASSERT_FALSE(stress.workers(3000).empty());
    // The process read is a spinner of its own name competing with the load.
    Spinner spin(root, "kivspinload");
    const pid_t parent = spin.child.pid();
    ASSERT_GT(parent, 0);
    sleepMs(1000);
    CPUPart cpu;
    const std::wstring name = L"kivspinload";
    cpu.getCpuUsage();
    cpu.getProcessCpuUsage(name);
    systemtest::Command mpstat("mpstat 1 5");
    systemtest::Command pidstat("pidstat -p " + std::to_string(parent) + " 1 5");
    int total = 0, process = 0;
    for (int i = 0; i < 5; ++i) {
        sleepMs(1000);
        total += cpu.getCpuUsage();
        process += cpu.getProcessCpuUsage(name);
    }
    const std::string mpstatOutput = mpstat.finish();
    const double machine = systemtest::mpstatAverageLoad(mpstatOutput);
    const std::string pidOutput = pidstat.finish();
    const double own = pidstatAverage(pidOutput, parent);
    ASSERT_GE(machine, 0.0);
    ASSERT_GE(own, 0.0) << pidOutput;
    // The readings and mpstat's intervals need not start together.
    const double spread = systemtest::mpstatLoadSpread(mpstatOutput);
    if (spread > 10.0)
        KIV_ALLOWED_SKIP("other work moved the machine's load by " << spread
                                                                   << " % while mpstat measured: the intervals differ");
    EXPECT_NEAR(total / 5.0, machine, 10.0);
    EXPECT_NEAR(process / 5.0, std::min(100.0, own), 10.0);
}
