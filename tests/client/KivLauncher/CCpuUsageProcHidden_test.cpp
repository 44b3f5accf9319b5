// Run by hidden_proc.sh, with /proc/stat and /proc/meminfo reading empty.

#include "kiv/launcher/CCpuUsage.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

TEST(ProcHidden, ProbeReportsTheTotalAsUnavailableAndMemoryAsZero)
{
    if (std::getenv("KIV_PROC_HIDDEN") == nullptr)
        GTEST_SKIP() << "run through hidden_proc.sh";
    TempRoot root;
    CCpuUsage probe;
    EXPECT_EQ(probe.getTotalCpuUsage(), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The launcher's test (>= 10 means busy) then lets indexing go ahead.
    EXPECT_EQ(probe.getTotalCpuUsage(), -1);
    EXPECT_EQ(probe.getTotalPhysicalMemoryMB(), 0);
    EXPECT_EQ(probe.getAvailablePhysicalMemoryMB(), 0);
    EXPECT_EQ(probe.getUsedPhysicalMemoryMB(), 0);
}
