/*
 * Checks the machine's memory figures against /proc/meminfo and against one another, then the
 * process's working set against a block of known size that the test fills itself. The values are
 * live, so only the total is compared exactly and the others by bounds.
 */
#include "kiv/system/CMemoryManagementImpl.h"

#include "SystemTestTools.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using kiv::system::CPerformancesImpl;

TEST(CMemoryManagementImpl, TotalMatchesMemInfoAndTheFiguresAddUp)
{
    TempRoot root;
    CPerformancesImpl::CMemoryManagementImpl memory;
    systemtest::Command awk("awk '/MemTotal/{print $2}' /proc/meminfo");
    const uint64_t expected = std::strtoull(awk.finish().c_str(), nullptr, 10);
    ASSERT_GT(expected, 0u);
    EXPECT_EQ(memory.getTotalPhysicalMemoryKB(), expected);

    const uint64_t total = memory.getTotalPhysicalMemoryKB();
    const uint64_t available = memory.getAvailablePhysicalMemoryKB();
    const uint64_t used = memory.getUsedPhysicalMemoryKB();
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, total);
    EXPECT_LE(used, total);
    // Read a moment apart: other processes may move the figures a little.
    const int64_t drift = static_cast<int64_t>(used + available) - static_cast<int64_t>(total);
    // The figures are in KiB, so this allows 256 MiB either way; the signed casts above let the
    // sum fall short of the total without wrapping.
    EXPECT_LT(std::llabs(drift), 256 * 1024);
}

TEST(CMemoryManagementImpl, WorkingSetGrowsWithTouchedMemory)
{
    TempRoot root;
    CPerformancesImpl::CMemoryManagementImpl memory;
    const uint64_t before = memory.getProcessWorkingSetKB();
    ASSERT_GT(before, 0u);
    constexpr std::size_t kBytes = 64u << 20;
    std::unique_ptr<char[]> block(new char[kBytes]);
    // Fresh pages count as resident only once written, so allocating alone would not raise the
    // figure.
    std::memset(block.get(), 1, kBytes);
    const uint64_t after = memory.getProcessWorkingSetKB();
    // The block is 65536 KiB; asking for 49152 leaves 16 MiB for pages released meanwhile.
    EXPECT_GE(after, before + 48 * 1024) << before << " KiB, then " << after << " KiB";
    EXPECT_EQ(block[kBytes - 1], 1);
}
