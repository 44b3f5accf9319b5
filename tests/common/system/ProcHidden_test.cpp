// Run by hidden_proc.sh, with /proc/stat and /proc/meminfo reading empty:
// every figure takes its not-found path and nothing crashes.

#include "kiv/system/CCPUManagementImpl.h"
#include "kiv/system/CMemoryManagementImpl.h"
#include "kiv/system/ProcCounters.h"

#include "kiv/platform/Tick.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using kiv::system::CPerformancesImpl;

namespace {

bool procHidden() { return std::getenv("KIV_PROC_HIDDEN") != nullptr; }

} // namespace

TEST(ProcHidden, TotalLoadIsUnavailableAndTheSamplerRecordsNothing)
{
    if (!procHidden())
        GTEST_SKIP() << "run through hidden_proc.sh";
    TempRoot root;
    CPerformancesImpl::CCPUManagementImpl cpu;
    uint64_t stamp = 0;
    EXPECT_EQ(cpu.getCounterValue(238, 6, L"_Total", stamp), -1);
    EXPECT_EQ(cpu.getCounterValue(2, 240, L"", stamp), -1);
    EXPECT_EQ(cpu.getCpuUsage(), -1);
    EXPECT_EQ(cpu.getCpuUsage(), -1);

    const uint32_t start = kiv::platform::GetTickCount();
    cpu.startSampling(5, 9);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cpu.stopSampling();
    EXPECT_EQ(cpu.averageLoad(), 0);
    // Set at the start only; a sample taken later would stand near 100 ms.
    EXPECT_LT(cpu.lastBusyTick() - start, 50u);
}

TEST(ProcHidden, MemoryFiguresAreZero)
{
    if (!procHidden())
        GTEST_SKIP() << "run through hidden_proc.sh";
    TempRoot root;
    CPerformancesImpl::CMemoryManagementImpl memory;
    EXPECT_EQ(memory.getTotalPhysicalMemoryKB(), 0u);
    EXPECT_EQ(memory.getAvailablePhysicalMemoryKB(), 0u);
    EXPECT_EQ(memory.getUsedPhysicalMemoryKB(), 0u);
    // The process's own status file is still there.
    EXPECT_GT(memory.getProcessWorkingSetKB(), 0u);
}
