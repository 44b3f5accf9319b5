// Readings under a real load, against sysstat's readings taken at the same
// time: what the fed counters of CCPUManagementImpl_test cannot show, that
// the real counters behave as the rules expect. Registered as serial tests so
// that parallel tests do not distort them; other work on the machine only
// adds load, which both sides see, and a machine whose load cannot be
// measured (it never fills, or moves while measured) is skipped with its figures.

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
        const std::string output = mpstat.finish();
        const double reference = systemtest::mpstatAverageLoad(output);
        cpu.stopSampling();
        ASSERT_GE(reference, 0.0) << "no Average line from mpstat";
        // The sampler's window trails mpstat's intervals by up to two seconds.
        const double spread = systemtest::mpstatLoadSpread(output);
        if (spread > 10.0)
            KIV_ALLOWED_SKIP("other work moved the machine's load by " << spread
                                                                       << " % while mpstat measured: the windows differ");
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
    if (whole < 90)
        KIV_ALLOWED_SKIP("the stress workers never filled the processors (" << whole << " % of the 90 % needed)");
    int lowest = 100;
    for (int i = 0; i < 20; ++i)
        lowest = std::min(lowest, cpu.getCpuUsage());
    if (lowest < 90) {
        // A reading that waited past five ticks (a busy machine may hold the
        // thread that long) measures the load itself: fair when it dropped.
        sleepMs(300);
        const int after = cpu.getCpuUsage();
        if (after < 90)
            KIV_ALLOWED_SKIP("the processors did not stay full (" << after << " % after the readings)");
    }
    EXPECT_GE(lowest, 90);
}

TEST(CpuLoadCheck, ProcessByNameReadsTheFirstStressNgProcess)
{
    if (!systemtest::haveProgram("stress-ng") || !systemtest::haveProgram("pidstat"))
        KIV_SKIP_OR_FAIL("stress-ng and pidstat (sysstat) are needed");
    TempRoot root;
    // "The first matching process" is ours only when no other run's
    // stress-ng shares its name: a copy under a name of its own, with this
    // process's id in it, as other runs of this test may run beside it.
    const std::string name = "kivst" + std::to_string(::getpid());
    const std::string program = root.path() + "/" + name;
    ASSERT_TRUE(systemtest::copyProgram(systemtest::programPath("stress-ng"), program));
    systemtest::StressRun stress(processors(), 20, program);
    ASSERT_GT(stress.pid(), 0);
    const auto workers = stress.workers(3000);
    ASSERT_FALSE(workers.empty());
    sleepMs(500);
    // The workers run the same executable; the first one is the parent.
    ASSERT_EQ(kiv::system::proc::findProcessByName(name), stress.pid());

    CPUPart cpu;
    const std::wstring wideName(name.begin(), name.end());
    EXPECT_EQ(cpu.getProcessCpuUsage(wideName), 0);
    systemtest::Command pidstat("pidstat -p " + std::to_string(stress.pid()) + "," + std::to_string(workers[0]) +
                                " 1 5");
    const std::string output = pidstat.finish();
    const int32_t byName = cpu.getProcessCpuUsage(wideName);
    const double parent = systemtest::pidstatAverageCpu(output, stress.pid());
    const double worker = systemtest::pidstatAverageCpu(output, workers[0]);
    ASSERT_GE(parent, 0.0) << output;
    // The worker's figure only tells what else was read; workers are named
    // "stress-ng-cpu" whatever the program's name, and another run's
    // clean-up by name may have ended it (-1).
    EXPECT_NEAR(byName, std::min(100.0, parent), 15.0) << "worker " << worker;
}
