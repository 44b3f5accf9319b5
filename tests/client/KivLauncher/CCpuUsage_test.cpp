#include "kiv/launcher/CCpuUsage.h"

#include "kiv/platform/Process.h"
#include "kiv/platform/Text.h"

#include "SystemTestTools.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace {

std::wstring ownName() { return kiv::platform::utf8ToWide(kiv::platform::executableName()); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

class CCpuUsageTest : public ::testing::Test {
protected:
    TempRoot m_root;
};

TEST_F(CCpuUsageTest, FirstReadingOfANewProbeIsZeroThenInRange)
{
    const uint32_t self = kiv::platform::currentProcessId();
    using Reading = int32_t (*)(CCpuUsage&, uint32_t);
    const std::pair<const char*, Reading> readings[] = {
        {"total", [](CCpuUsage& p, uint32_t) { return p.getTotalCpuUsage(); }},
        {"by name", [](CCpuUsage& p, uint32_t) { return p.getProcessCpuUsage(ownName()); }},
        {"by id", [](CCpuUsage& p, uint32_t pid) { return p.getProcessCpuUsageById(pid); }},
    };
    for (const auto& [what, read] : readings) {
        CCpuUsage probe;
        EXPECT_EQ(read(probe, self), 0) << what;
        volatile uint64_t sink = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
        while (std::chrono::steady_clock::now() < until)
            sink = sink + 1;
        const int32_t value = read(probe, self);
        EXPECT_GE(value, 0) << what;
        EXPECT_LE(value, 100) << what;
    }
}

TEST_F(CCpuUsageTest, ProcessesNotFoundGiveZero)
{
    systemtest::Child other = systemtest::Child::sleeperOfAnotherUser();
    const uint32_t ids[] = {static_cast<uint32_t>(systemtest::unusedProcessId()), 0,
                            other.pid() > 0 ? static_cast<uint32_t>(other.pid()) : 0};
    for (uint32_t id : ids) {
        CCpuUsage probe;
        EXPECT_EQ(probe.getProcessCpuUsageById(id), 0) << id;
        sleepMs(20);
        EXPECT_EQ(probe.getProcessCpuUsageById(id), 0) << id;
    }
    CCpuUsage probe;
    EXPECT_EQ(probe.getProcessCpuUsage(L"kiv-no-such-program"), 0);
    EXPECT_EQ(probe.getProcessCpuUsage(L"kiv-no-such-program"), 0);
}

TEST_F(CCpuUsageTest, MemoryFiguresInMegabytes)
{
    CCpuUsage probe;
    systemtest::Command awk("awk '/MemTotal/{print $2}' /proc/meminfo");
    const int64_t totalKB = std::strtoll(awk.finish().c_str(), nullptr, 10);
    ASSERT_GT(totalKB, 0);
    EXPECT_EQ(probe.getTotalPhysicalMemoryMB(), totalKB * 1024 / 1048576);
    const int64_t available = probe.getAvailablePhysicalMemoryMB();
    const int64_t used = probe.getUsedPhysicalMemoryMB();
    EXPECT_GT(available, 0);
    EXPECT_LE(available, probe.getTotalPhysicalMemoryMB());
    EXPECT_GE(used, 0);
    EXPECT_LE(used, probe.getTotalPhysicalMemoryMB());
}

// There are no counters to switch on: the answer is yes, and no setting is written.
TEST_F(CCpuUsageTest, EnablingCountersWritesNothing)
{
    CCpuUsage probe;
    EXPECT_TRUE(probe.enablePerformanceCounters(true));
    EXPECT_TRUE(probe.enablePerformanceCounters(false));
    EXPECT_EQ(probe.getTotalCpuUsage(), 0);
    struct stat st{};
    EXPECT_NE(::stat((m_root.path() + "/registry.db").c_str(), &st), 0);
}
