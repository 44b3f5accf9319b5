/*
 * Checks the /proc readers in two layers. The parsers get fixed text with known results, including
 * cut-off and empty input; the readers then run on the live system and are compared with
 * independent clocks, limits and child processes. Live comparisons use ratios or bounds, because
 * the counters move while they are read.
 */
#include "kiv/system/ProcCounters.h"

#include "kiv/platform/Process.h"

#include "SystemTestTools.h"
#include "TempRoot.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace proc = kiv::system::proc;

namespace {

// One line of counters and what parseCpuLine should make of it; idle and total are compared only
// when ok is true.
struct CpuLineCase {
    const char* text;
    bool ok;
    uint64_t idle;
    uint64_t total;
};

// One process stat text with the sum of user and system ticks expected from it; ticks counts only
// when ok is true.
struct StatCase {
    const char* text;
    bool ok;
    uint64_t ticks;
};

// Processor time used by all threads of this process, in nanoseconds, from the system clock: a
// reference that does not pass through the code under test.
uint64_t processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace

TEST(ProcCountersParse, CpuLineSumsUserToStealAndCountsIowaitAsIdle)
{
    // In the first case idle is 40 + 50 = 90 and the total is 10 + 20 + ... + 80 = 360. Four
    // figures are enough, with the absent ones adding nothing; three are not, and the line of a
    // single processor (cpu0) is refused.
    const CpuLineCase cases[] = {
        // guest and guest_nice (90, 100) are already inside user and nice.
        {"cpu  10 20 30 40 50 60 70 80 90 100\ncpu0 1 1 1 1 1 1 1 1 1 1\n", true, 90, 360},
        {"cpu  1 2 3 4\n", true, 4, 10},
        {"cpu  1 2 3 4 5 6 7 8", true, 9, 36},
        {"cpu0 1 2 3 4 5 6 7 8 0 0\n", false, 0, 0},
        {"cpu  1 2 3\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const CpuLineCase& c : cases) {
        // Starting from 7 shows that the parser overwrites its outputs: adding to them would give
        // 97 instead of 90.
        uint64_t idle = 7, total = 7;
        EXPECT_EQ(proc::parseCpuLine(c.text, idle, total), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(idle, c.idle) << c.text;
            EXPECT_EQ(total, c.total) << c.text;
        }
    }
}

TEST(ProcCountersParse, ProcessStatCountsFieldsFromTheLastParenthesis)
{
    // Counted from the state letter as field 3, the ticks are fields 14 and 15: 7 + 3 = 10 in the
    // first case, 11 + 13 = 24 in the second. The third case ends at field 14 and the fourth has
    // no parentheses, so both fail.
    const StatCase cases[] = {
        {"1234 (bash) S 1 1234 1234 34816 1234 4194304 100 0 0 0 7 3 0 0 20 0 1 0 100 9000 1\n", true, 10},
        // A command name may hold spaces and parentheses.
        {"99 (a) b (c) S 1 2 3 4 5 6 7 8 9 10 11 13 0 0 20 0\n", true, 24},
        {"99 (x y) R 1 2 3 4 5 6 7 8 9 10 11\n", false, 0},
        {"99 bash S 1 2 3 4 5 6 7 8 9 10 11 13\n", false, 0},
        {"", false, 0},
    };
    for (const StatCase& c : cases) {
        uint64_t ticks = 0;
        EXPECT_EQ(proc::parseProcessTicks(c.text, ticks), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ticks, c.ticks) << c.text;
        }
    }
}

TEST(ProcCountersParse, MemInfoNeedsBothFiguresAndWholeKeys)
{
    uint64_t total = 0, available = 0;
    // MemTotalX comes first, so matching by prefix would yield 5 instead of 100.
    EXPECT_TRUE(proc::parseMemInfo("MemTotalX:   5 kB\nMemTotal:  100 kB\nMemFree: 3 kB\nMemAvailable:   40 kB\n", total,
                                   available));
    EXPECT_EQ(total, 100u);
    EXPECT_EQ(available, 40u);
    // MemFree does not stand in for a missing MemAvailable.
    EXPECT_FALSE(proc::parseMemInfo("MemTotal:  100 kB\nMemFree: 3 kB\n", total, available));
    EXPECT_FALSE(proc::parseMemInfo("", total, available));
}

TEST(ProcCountersParse, TicksBecomeHundredNanoseconds)
{
    const uint64_t hz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    EXPECT_EQ(proc::ticksTo100ns(hz), proc::kHundredNsPerSecond);
    // With 100 ticks a second this is 350 ticks, or 35,000,000 units; the half second would expose
    // rounding to whole seconds.
    EXPECT_EQ(proc::ticksTo100ns(hz * 3 + hz / 2), proc::kHundredNsPerSecond * 3 + proc::kHundredNsPerSecond / 2);
    EXPECT_EQ(proc::ticksTo100ns(0), 0u);
}

// Gives each live test its own TempRoot, which exists before the body runs and outlasts the
// objects local to it.
class ProcCountersRead : public ::testing::Test {
protected:
    TempRoot m_root;
};

// Over an interval the total time of all processors grows by their number
// times the interval: this pins the scaling to 100-ns units.
TEST_F(ProcCountersRead, SystemTimeGrowsByProcessorsTimesInterval)
{
    uint64_t idle1 = 0, total1 = 0, idle2 = 0, total2 = 0;
    const uint64_t start = proc::monotonic100ns();
    ASSERT_TRUE(proc::readSystemCpu(idle1, total1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(proc::readSystemCpu(idle2, total2));
    const uint64_t elapsed = proc::monotonic100ns() - start;
    EXPECT_LE(idle1, total1);
    // The differences are unsigned: an idle counter that went backwards would wrap to a huge value
    // and fail here.
    EXPECT_LE(idle2 - idle1, total2 - total1);
    const double processors = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    // Four processors over 0.3 s should add about 12,000,000 units. The bounds are wide because
    // the counters advance in whole ticks and elapsed also covers the readings themselves.
    const double ratio = static_cast<double>(total2 - total1) / (static_cast<double>(elapsed) * processors);
    EXPECT_GT(ratio, 0.6);
    EXPECT_LT(ratio, 1.4);
}

TEST_F(ProcCountersRead, OwnProcessTimeFollowsItsProcessorUse)
{
    uint64_t before = 0, after = 0;
    ASSERT_TRUE(proc::readProcessCpu(kiv::platform::currentProcessId(), before));
    const uint64_t cpuStart = processCpuNs();
    volatile uint64_t sink = 0;
    // The loop ends on processor time used, not on time passed, so a busy machine makes the test
    // longer but does not change the ratio.
    while (processCpuNs() - cpuStart < 300000000u)
        sink = sink + 1;
    const uint64_t spent100ns = (processCpuNs() - cpuStart) / 100u;
    ASSERT_TRUE(proc::readProcessCpu(kiv::platform::currentProcessId(), after));
    const double ratio = static_cast<double>(after - before) / static_cast<double>(spent100ns);
    EXPECT_GT(ratio, 0.7);
    EXPECT_LT(ratio, 1.3);
}

TEST_F(ProcCountersRead, ProcessesThatAreGoneOrOfAnotherUserAreNotFound)
{
    uint64_t cpu = 0;
    EXPECT_FALSE(proc::readProcessCpu(static_cast<uint32_t>(systemtest::unusedProcessId()), cpu));
    EXPECT_FALSE(proc::readProcessCpu(0, cpu));
    systemtest::Child other = systemtest::Child::sleeperOfAnotherUser();
    if (other.pid() <= 0)
        KIV_SKIP_OR_FAIL("needs root to start a process of another user");
    // The process is running, so the refusal comes from its owner and not from a missing entry.
    EXPECT_FALSE(proc::readProcessCpu(static_cast<uint32_t>(other.pid()), cpu));
    // It runs this very program, yet the search keeps to the caller's processes.
    EXPECT_NE(proc::findProcessByName(kiv::platform::executableName()), other.pid());
}

TEST_F(ProcCountersRead, FindsTheLowestProcessOfThisProgramByExecutableName)
{
    // Other runs of this test program come and go beside this one: the
    // lowest may end before its link is read, so look again a few times.
    int64_t found = -1;
    char target[4096];
    ssize_t n = -1;
    for (int attempt = 0; attempt < 20 && n <= 0; ++attempt) {
        found = proc::findProcessByName(kiv::platform::executableName());
        ASSERT_GT(found, 0);
        // This process matches the name too, so the lowest match cannot lie above its own id.
        EXPECT_LE(found, static_cast<int64_t>(getpid()));
        char link[64];
        std::snprintf(link, sizeof link, "/proc/%lld/exe", static_cast<long long>(found));
        n = readlink(link, target, sizeof target - 1);
    }
    ASSERT_GT(n, 0);
    // readlink adds no terminating zero, so the string is built from the returned length.
    const std::string path(target, static_cast<std::size_t>(n));
    EXPECT_EQ(path.substr(path.rfind('/') + 1), kiv::platform::executableName());

    EXPECT_EQ(proc::findProcessByName("kiv-no-such-program"), -1);
    EXPECT_EQ(proc::findProcessByName(""), -1);
}

// The command name (comm) is cut to 15 characters, the executable's name is
// not; a program whose file was removed while it runs keeps its name.
TEST_F(ProcCountersRead, FindsLongNamesAndProgramsWhoseFileWasRemoved)
{
    const std::string name = "kiv-a-rather-long-program-name";
    const std::string path = m_root.path() + "/" + name;
    ASSERT_TRUE(systemtest::copyProgram("/bin/sleep", path));
    systemtest::Child child({path, "20"});
    ASSERT_GT(child.pid(), 0);
    int64_t found = -1;
    // Until the child has started the copied program it does not carry this name, so the search is
    // repeated for about a second.
    for (int i = 0; i < 100 && found != child.pid(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        found = proc::findProcessByName(name);
    }
    EXPECT_EQ(found, child.pid());
    // These 15 characters are exactly what comm would hold; a search by comm would find the child
    // here.
    EXPECT_EQ(proc::findProcessByName(name.substr(0, 15)), -1);

    ASSERT_EQ(unlink(path.c_str()), 0);
    // Linux now appends " (deleted)" to the target of the process's exe link, and the name has to
    // match all the same.
    EXPECT_EQ(proc::findProcessByName(name), child.pid());
    uint64_t cpu = 0;
    EXPECT_TRUE(proc::readProcessCpu(static_cast<uint32_t>(child.pid()), cpu));
}

TEST_F(ProcCountersRead, MemoryFiguresAndOwnResidentSize)
{
    uint64_t total = 0, available = 0;
    ASSERT_TRUE(proc::readMemory(total, available));
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);
    EXPECT_GT(proc::readResidentKB(), 0u);
}
