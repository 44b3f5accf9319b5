/*
 * Checks that threads asking for CPerformances at the same time all get one instance, and that its
 * processor and memory parts are present, are the same objects through either pair of getters, and
 * give plausible figures.
 */
#include "kiv/system/CPerformances.h"
#include "kiv/system/CCPUManagementImpl.h"
#include "kiv/system/CMemoryManagementImpl.h"
#include "kiv/system/CPerformancesImpl.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using kiv::system::CPerformances;

TEST(CPerformances, OneInstanceWithBothPartsEvenWhenFirstUsedFromManyThreads)
{
    TempRoot root;
    std::vector<CPerformances*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The vector has its full size beforehand and each thread writes only its own element, so no
    // lock is needed; the results are read after the joins.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = CPerformances::getInstance().get(); });
    for (std::thread& t : threads)
        t.join();
    const auto instance = CPerformances::getInstance();
    for (CPerformances* p : seen)
        EXPECT_EQ(p, instance.get());
    ASSERT_TRUE(instance->getCPUManagement());
    ASSERT_TRUE(instance->getMemoryManagement());
    EXPECT_EQ(instance->getCPUManagementImpl().get(), instance->getCPUManagement().get());
    EXPECT_EQ(instance->getMemoryManagementImpl().get(), instance->getMemoryManagement().get());
    EXPECT_GT(instance->getMemoryManagement()->getTotalPhysicalMemoryKB(), 0u);
    const int32_t load = instance->getCPUManagement()->getCpuUsage();
    // Zero has to pass, since a first reading has no earlier one to compare with.
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
}
