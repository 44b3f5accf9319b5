// The probe against sysstat's readings taken at the same time. Registered as
// serial tests so that parallel tests do not distort them.

#include "kiv/launcher/CCpuUsage.h"

#include "SystemTestTools.h"
#include "TempRoot.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

// The launcher's check before indexing: baseline, 50 ms, second reading.
TEST(CCpuUsageLoadCheck, FiftyMillisecondProbeOfAnIdleMachineIsBelowTen)
{
    TempRoot root;
    // Other work on the machine (builds) would rightly read as busy: wait up
    // to five seconds for an idle second first.
    double before = systemtest::machineLoadNow();
    if (before < 0)
        KIV_SKIP_OR_FAIL("mpstat (sysstat) is needed to know the machine is idle");
    for (int i = 0; i < 4 && before >= 5; ++i)
        before = systemtest::machineLoadNow();
    if (before >= 5)
        KIV_ALLOWED_SKIP("the machine is busy with other work (" << before << "% by mpstat): the check needs an idle one");
    CCpuUsage probe;
    EXPECT_EQ(probe.getTotalCpuUsage(), 0);
    sleepMs(50);
    EXPECT_LT(probe.getTotalCpuUsage(), 10);
}

TEST(CCpuUsageLoadCheck, WorkerByIdAndFirstStressNgByNameFollowPidstat)
{
    if (!systemtest::haveProgram("stress-ng") || !systemtest::haveProgram("pidstat"))
        KIV_SKIP_OR_FAIL("stress-ng and pidstat (sysstat) are needed");
    TempRoot root;
    const int processors = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    systemtest::StressRun stress(processors, 20);
    ASSERT_GT(stress.pid(), 0);
    const auto workers = stress.workers(3000);
    ASSERT_FALSE(workers.empty());
    sleepMs(500);

    CCpuUsage byId, byName;
    EXPECT_EQ(byId.getProcessCpuUsageById(static_cast<uint32_t>(workers[0])), 0);
    EXPECT_EQ(byName.getProcessCpuUsage(L"stress-ng"), 0);
    systemtest::Command pidstat("pidstat -p " + std::to_string(stress.pid()) + "," + std::to_string(workers[0]) +
                                " 1 5");
    const std::string output = pidstat.finish();
    const int32_t worker = byId.getProcessCpuUsageById(static_cast<uint32_t>(workers[0]));
    const int32_t first = byName.getProcessCpuUsage(L"stress-ng");
    const double workerReference = systemtest::pidstatAverageCpu(output, workers[0]);
    const double parentReference = systemtest::pidstatAverageCpu(output, stress.pid());
    ASSERT_GE(workerReference, 0.0) << output;
    ASSERT_GE(parentReference, 0.0) << output;
    EXPECT_NEAR(worker, std::min(100.0, workerReference), 15.0);
    EXPECT_NEAR(first, std::min(100.0, parentReference), 15.0);
}
