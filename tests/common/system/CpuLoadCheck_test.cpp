// Readings under a real load, against sysstat's readings taken at the same
// time. Registered as serial tests so that parallel tests do not distort them.

#include "kiv/system/CCPUManagementImpl.h"
#include "kiv/system/ProcCounters.h"

#include "SystemTestTools.h"
#include "TempRoot.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

using CPUPart = kiv::system::CPerformancesImpl::CCPUManagementImpl;

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int processors() { return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))); }

} // namespace

// A worker on every processor, as the launcher's callers meet it, and on half
// of them, where a fault in the formula is not hidden by the clamp at 100.
TEST(CpuLoadCheck, SamplerAverageFollowsMpstatUnderStress)
{
    if (!systemtest::haveProgram("stress-ng") || !systemtest::haveProgram("mpstat"))
        KIV_SKIP_OR_FAIL("stress-ng and mpstat (sysstat) are needed");
    TempRoot root;
    const int workerCounts[] = {processors(), std::max(1, processors() / 2)};
    for (int workers : workerCounts) {
        systemtest::StressRun stress(workers, 20);
        ASSERT_GT(stress.pid(), 0);
        ASSERT_FALSE(stress.workers(3000).empty());
        sleepMs(1000);

        CPUPart cpu;
        cpu.startSampling(200, 9);
        sleepMs(2200); // ten samples of the load fill the window
        systemtest::Command mpstat("mpstat 2 5");
        int sum = 0;
        for (int i = 0; i < 5; ++i) {
            sleepMs(2000);
            sum += cpu.averageLoad();
        }
        const double reference = systemtest::mpstatAverageLoad(mpstat.finish());
        cpu.stopSampling();
        ASSERT_GE(reference, 0.0) << "no Average line from mpstat";
        EXPECT_NEAR(sum / 5.0, reference, 10.0) << workers << " workers";
    }
}

// Readings taken right after one another mostly fall in one tick of the
// counters: they repeat the last figure instead of reading an idle machine.
TEST(CpuLoadCheck, ReadingsInTheSameTickKeepTheLastFigure)
{
    if (!systemtest::haveProgram("stress-ng"))
        KIV_SKIP_OR_FAIL("stress-ng is needed");
    TempRoot root;
    systemtest::StressRun stress(processors(), 20);
    ASSERT_GT(stress.pid(), 0);
    ASSERT_FALSE(stress.workers(3000).empty());
    CPUPart cpu;
    cpu.getCpuUsage();
    // The workers take a while to fill every processor on a machine that
    // has just finished other work: the load is first seen whole over a
    // 300 ms reading, and only then are the quick readings checked.
    int whole = 0;
    for (int attempt = 0; attempt < 10 && whole < 90; ++attempt) {
        sleepMs(300);
        whole = cpu.getCpuUsage();
    }
    ASSERT_GE(whole, 90) << "the stress workers never filled the processors";
    int lowest = 100;
    for (int i = 0; i < 20; ++i)
        lowest = std::min(lowest, cpu.getCpuUsage());
    EXPECT_GE(lowest, 90);
}

TEST(CpuLoadCheck, ProcessByNameReadsTheFirstStressNgProcess)
{
    if (!systemtest::haveProgram("stress-ng") || !systemtest::haveProgram("pidstat"))
        KIV_SKIP_OR_FAIL("stress-ng and pidstat (sysstat) are needed");
    TempRoot root;
    // "The first matching process" is ours only when no other stress-ng
    // (a previous check's workers still ending) is left.
    for (int i = 0; i < 100 && kiv::system::proc::findProcessByName("stress-ng") > 0; ++i)
        sleepMs(100);
    if (kiv::system::proc::findProcessByName("stress-ng") > 0)
        KIV_ALLOWED_SKIP("a stress-ng of another run is still running: the first one found by name would not be ours");
    systemtest::StressRun stress(processors(), 20);
    ASSERT_GT(stress.pid(), 0);
    const auto workers = stress.workers(3000);
    ASSERT_FALSE(workers.empty());
    sleepMs(500);
    // The workers run the same executable; the first one is the parent.
    ASSERT_EQ(kiv::system::proc::findProcessByName("stress-ng"), stress.pid());

    CPUPart cpu;
    EXPECT_EQ(cpu.getProcessCpuUsage(L"stress-ng"), 0);
    systemtest::Command pidstat("pidstat -p " + std::to_string(stress.pid()) + "," + std::to_string(workers[0]) +
                                " 1 5");
    const std::string output = pidstat.finish();
    const int32_t byName = cpu.getProcessCpuUsage(L"stress-ng");
    const double parent = systemtest::pidstatAverageCpu(output, stress.pid());
    const double worker = systemtest::pidstatAverageCpu(output, workers[0]);
    ASSERT_GE(parent, 0.0) << output;
    ASSERT_GE(worker, 0.0) << output;
    EXPECT_NEAR(byName, std::min(100.0, parent), 15.0) << "worker " << worker;
}
