// The probe against sysstat's readings taken at the same time. Registered as
// serial tests so that parallel tests do not distort them; a machine whose
// other work keeps it from being measured is skipped with its reason.

#include "kiv/launcher/CCpuUsage.h"

#include "SystemTestTools.h"
#include "TempRoot.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

// The launcher's check before indexing: baseline, 50 ms, second reading.
TEST(CCpuUsageLoadCheck, FiftyMillisecondProbeOfAnIdleMachineIsBelowTen)
{
    TempRoot root;
    // Other work on the machine (builds) would rightly read as busy: each
    // probe follows an idle second, and one that other work still caught is
    // taken again, up to five times.
    int probed = -1;
    double before = -1;
    for (int attempt = 0; attempt < 5 && (probed < 0 || probed >= 10); ++attempt) {
        before = systemtest::machineLoadNow();
        if (before < 0)
            KIV_SKIP_OR_FAIL("mpstat (sysstat) is needed to know the machine is idle");
        if (before >= 5)
            continue;
        CCpuUsage probe;
        EXPECT_EQ(probe.getTotalCpuUsage(), 0);
        sleepMs(50);
        probed = probe.getTotalCpuUsage();
    }
    if (probed < 0)
        KIV_ALLOWED_SKIP("the machine is busy with other work (" << before << "% by mpstat): the check needs an idle one");
    if (probed >= 10 && systemtest::machineLoadNow() >= 5)
        KIV_ALLOWED_SKIP("other work came back during the probes (" << probed << "%): the check needs an idle machine");
    EXPECT_LT(probed, 10);
}

TEST(CCpuUsageLoadCheck, WorkerByIdAndFirstStressNgByNameFollowPidstat)
{
    if (!systemtest::haveProgram("stress-ng") || !systemtest::haveProgram("pidstat"))
        KIV_SKIP_OR_FAIL("stress-ng and pidstat (sysstat) are needed");
    TempRoot root;
    // "The first matching process" is ours only when no other run's
    // stress-ng shares its name: a copy under a name of its own, with this
    // process's id in it, as other runs of this test may run beside it.
    const std::string name = "kivst" + std::to_string(::getpid());
    const std::wstring wideName(name.begin(), name.end());
    const std::string program = root.path() + "/" + name;
    ASSERT_TRUE(systemtest::copyProgram(systemtest::programPath("stress-ng"), program));
    const int processors = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    systemtest::StressRun stress(processors, 20, program);
    ASSERT_GT(stress.pid(), 0);
    const auto workers = stress.workers(3000);
    ASSERT_FALSE(workers.empty());
    sleepMs(500);

    CCpuUsage byId, byName;
    EXPECT_EQ(byId.getProcessCpuUsageById(static_cast<uint32_t>(workers[0])), 0);
    EXPECT_EQ(byName.getProcessCpuUsage(wideName), 0);
    systemtest::Command pidstat("pidstat -p " + std::to_string(stress.pid()) + "," + std::to_string(workers[0]) +
                                " 1 5");
    const std::string output = pidstat.finish();
    const int32_t worker = byId.getProcessCpuUsageById(static_cast<uint32_t>(workers[0]));
    const int32_t first = byName.getProcessCpuUsage(wideName);
    const double workerReference = systemtest::pidstatAverageCpu(output, workers[0]);
    const double parentReference = systemtest::pidstatAverageCpu(output, stress.pid());
    ASSERT_GE(parentReference, 0.0) << output;
    // Workers are named "stress-ng-cpu" whatever the program's name: another
    // run's clean-up by name may end them.
    if (workerReference < 0 && ::kill(workers[0], 0) != 0)
        KIV_ALLOWED_SKIP("the worker was ended by other work on the machine before pidstat could read it");
    ASSERT_GE(workerReference, 0.0) << output;
    EXPECT_NEAR(worker, std::min(100.0, workerReference), 15.0);
    EXPECT_NEAR(first, std::min(100.0, parentReference), 15.0);
}
