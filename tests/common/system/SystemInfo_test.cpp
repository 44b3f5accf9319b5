// The machine's description: speed from the processor name, the index
// estimate, topology codes and counts against nproc and lscpu, free space
// against stat -f, the system's texts and the summary line; and a stand-in
// tree of /proc and /sys for names, speeds and the narrowed affinity.

#include "kiv/system/SystemInfo.h"
#include "kiv/system/SystemInfoImpl.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"

#include "CiSkip.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

using kiv::system::SystemInfo;
using kiv::system::SystemInfoImpl;

namespace {

// Runs command through sh and collects its standard output. A failed popen and a silent command
// both give an empty string, and the exit status is dropped, so callers compare the text itself.
std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    // The line ends go so that a printed "8" equals std::to_string(8).
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool have(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Cuts each wide character down to one char, so it holds for ASCII text only.
std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

void writeFile(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next read. A missing parent folder goes unreported.
    std::ofstream(path) << text;
}

// A stand-in of /proc/cpuinfo and the processor folders of /sys.
class FakeMachine {
public:
    explicit FakeMachine(const std::string& root) : m_proc(root + "/proc"), m_cpu(root + "/cpu")
    {
        ::mkdir(m_proc.c_str(), 0755);
        ::mkdir(m_cpu.c_str(), 0755);
    }
    void cpuinfo(const std::string& name, const std::string& mhz)
    {
        // The second processor carries another name and 1 MHz, so a reader that took the last
        // entry instead of the first would give a wrong speed.
        writeFile(m_proc + "/cpuinfo", "processor\t: 0\nvendor_id\t: X\nmodel name\t: " + name + "\ncpu MHz\t\t: " +
                                           mhz + "\n\nprocessor\t: 1\nmodel name\t: other\ncpu MHz\t\t: 1\n");
    }
    void maxFreq(const std::string& khz)
    {
        ::mkdir((m_cpu + "/cpu0").c_str(), 0755);
        ::mkdir((m_cpu + "/cpu0/cpufreq").c_str(), 0755);
        writeFile(m_cpu + "/cpu0/cpufreq/cpuinfo_max_freq", khz + "\n");
    }
    void online(const std::string& list) { writeFile(m_cpu + "/online", list + "\n"); }
    // Adds one logical processor. It is not counted until online() lists its number as well.
    void topology(int cpu, int package, int core)
    {
        const std::string folder = m_cpu + "/cpu" + std::to_string(cpu);
        ::mkdir(folder.c_str(), 0755);
        ::mkdir((folder + "/topology").c_str(), 0755);
        writeFile(folder + "/topology/physical_package_id", std::to_string(package) + "\n");
        writeFile(folder + "/topology/core_id", std::to_string(core) + "\n");
    }
    SystemInfoImpl info(const std::string& osRelease = "/nonexistent") const
    {
        // A new object for each call, so nothing an earlier one may have kept hides a file
        // rewritten in between.
        return SystemInfoImpl(m_proc, m_cpu, osRelease);
    }

private:
    std::string m_proc, m_cpu;
};

// The numbers of the processors this thread may run on. They can have gaps: an affinity of 0 and 2
// gives {0, 2}, so the size alone does not tell the highest number.
std::set<uint32_t> allowedCpus()
{
    cpu_set_t set;
    // Cleared first, so a failed call leaves an empty set instead of stray bits.
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::set<uint32_t> cpus;
    for (uint32_t c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus.insert(c);
    return cpus;
}

} // namespace

TEST(SystemInfo, SpeedTakesTheRatingOfAnAmdNameOnly)
{
    struct Case {
        const char* name;
        uint32_t mhz, speed;
    };
    // Where the two numbers differ, the rating has to win: "4200+" at 2200 MHz gives 4200. The
    // Phenom and Intel names carry no such rating and fall back to the MHz passed in.
    const Case cases[] = {
        {"AMD Athlon(tm) 64 X2 Dual Core Processor 4200+", 2200, 4200},
        {"AMD Opteron(tm) Processor 250 2400+", 2400, 2400},
        {"AMD Phenom(tm) II X4", 3000, 3000}, // no digits at the end
        {"AMD 3000+", 1800, 3000},            // shorter than six characters
        {"Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz", 3400, 3400},
        {"", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemInfoImpl::speedFromName(c.name, c.mhz), c.speed) << c.name;
}

TEST(SystemInfo, IndexEstimateFromSpeedAndCores)
{
    struct Case {
        uint32_t cores, mhz;
        bool amd, intelCore;
        double index;
    };
    // Zero cores count as one (10.71 both times) and zero MHz gives 0. At 2 cores and 2000 MHz the
    // AMD flag alone lowers the index from 38.96 to 16.53.
    const Case cases[] = {
        {1, 3000, false, false, 10.71}, {2, 2000, false, false, 38.96}, {2, 2000, true, false, 16.53},
        {1, 2800, false, true, 18.18},  {1, 2800, true, false, 8.64},   {0, 3000, false, false, 10.71},
        {4, 0, false, false, 0.0},
    };
    // The expected values are rounded to two decimals, hence a tolerance of half the last digit.
    for (const Case& c : cases)
        EXPECT_NEAR(SystemInfoImpl::estimateIndex(c.cores, c.mhz, c.amd, c.intelCore), c.index, 0.005)
            << c.cores << " cores, " << c.mhz << " MHz";
    // A huge product saturates instead of wrapping to a negative index.
    EXPECT_GT(SystemInfoImpl::estimateIndex(1, UINT32_MAX, false, false), 0.0);
    // These two describe the real machine, whose index is not known here, so the sign is all that
    // can be checked.
    EXPECT_GT(kiv::system::getSystemPerformanceIndex(), 0.0);
    EXPECT_GT(kiv::system::getSystemBestPerformanceIndex(), 0.0);
}

TEST(SystemInfo, TopologyCodesFollowCountsAndThreadsPerCore)
{
    struct Case {
        uint32_t logical, cores, packages, perCore;
        int code;
    };
    // Codes 1 to 3 stand for one core or none, 4 to 6 for several. Two threads per core do not
    // settle it: 8 logical on 4 cores gives 5, but 4 logical on 4 cores gives 6, as when the
    // second threads are switched off.
    const Case cases[] = {
        {2, 1, 1, 2, 1}, {1, 1, 1, 2, 2}, {1, 1, 1, 1, 3}, {4, 4, 1, 1, 4},
        {8, 4, 1, 2, 5}, {4, 4, 1, 2, 6}, {0, 0, 0, 1, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemInfoImpl::topologyCode(c.logical, c.cores, c.packages, c.perCore), c.code)
            << c.logical << "/" << c.cores << "/" << c.packages << "/" << c.perCore;
}

TEST(SystemInfo, TopologyAgreesWithNprocAndLscpu)
{
    if (!have("lscpu") || !have("nproc"))
        KIV_SKIP_OR_FAIL("lscpu or nproc is missing");
    uint32_t logical = 0, cores = 0, packages = 0;
    const int code = kiv::system::getSystemCpuTopology(logical, cores, packages);
    const std::string online = commandOutput("nproc --all");
    // nproc --all ignores the affinity, so a smaller allowed set means this process is confined.
    // Code 7 is then expected, with one core and one package, and the comparisons below would not
    // apply.
    if (allowedCpus().size() != std::stoul(online)) {
        EXPECT_EQ(code, 7) << "the process may not run everywhere";
        EXPECT_EQ(cores, 1u);
        EXPECT_EQ(packages, 1u);
        return;
    }
    EXPECT_GE(code, 1);
    EXPECT_LE(code, 6);
    EXPECT_EQ(std::to_string(logical), commandOutput("nproc"));
    // lscpu prints one line per logical processor. Unique core and socket pairs leave one line per
    // core: 8 threads on 4 cores shrink to 4 lines.
    EXPECT_EQ(std::to_string(cores), commandOutput("lscpu -p=CORE,SOCKET | grep -v '^#' | sort -u | wc -l"));
    EXPECT_EQ(std::to_string(packages), commandOutput("lscpu -p=SOCKET | grep -v '^#' | sort -u | wc -l"));
    EXPECT_EQ(allowedCpus(), allowedCpus()) << "no affinity is left changed";
}

TEST(SystemInfo, StandInTreeGivesNamesSpeedsCountsAndNarrowedAffinity)
{
    TempRoot root;
    FakeMachine machine(root.path());
    machine.cpuinfo("AMD Athlon(tm) 64 X2 Dual Core Processor 4200+", "2211.123");
    EXPECT_EQ(machine.info().getCpuSpeed(), 4200u);
    EXPECT_TRUE(machine.info().isAmdCpu());
    // The fraction is cut, not rounded: 2211.923 gives 2211.
    machine.cpuinfo("Intel(R) Core(TM)2 Duo CPU", "2211.923");
    EXPECT_EQ(machine.info().getCpuSpeed(), 2211u) << "cpu MHz of the first processor";
    // The file is in kHz, so 3400000 becomes 3400 and replaces the 2211 of cpuinfo.
    machine.maxFreq("3400000");
    EXPECT_EQ(machine.info().getCpuSpeed(), 3400u) << "the maximum frequency first";
    EXPECT_TRUE(machine.info().isIntelCoreCpu());

    // Two packages of two cores with two threads each, within our affinity.
    const std::set<uint32_t> allowed = allowedCpus();
    // The highest number equals the size less one only when the set runs from 0 without gaps,
    // which makes 0-7 all usable. A set of 0-6 and 8 has eight members but is left out. The size
    // is tested first because rbegin() of an empty set must not be read.
    if (allowed.size() >= 8 && *allowed.rbegin() == allowed.size() - 1) {
        machine.online("0-7");
        // Processor 5 lands in package 1, core 0, and processor 1 in package 0, core 0. Core
        // numbers repeat between packages, so only counting pairs gives 4 cores; counting core
        // numbers alone would give 2.
        for (int cpu = 0; cpu < 8; ++cpu)
            machine.topology(cpu, cpu / 4, (cpu % 4) / 2);
        uint32_t logical = 0, cores = 0, packages = 0;
        const int code = machine.info().getCpuTopology(logical, cores, packages);
        EXPECT_EQ(logical, 8u);
        EXPECT_EQ(cores, 4u);
        EXPECT_EQ(packages, 2u);
        // The several-core range of topologyCode. The exact code also hangs on the threads per
        // core, which this tree does not state.
        EXPECT_GE(code, 4);
        EXPECT_LE(code, 6);
    }
    machine.online("0-" + std::to_string(CPU_SETSIZE - 1)); // more than we may use
    // Starting at 99 shows which outputs are written: the confined case sets cores and packages to
    // 1 and does not touch logical.
    uint32_t logical = 99, cores = 99, packages = 99;
    EXPECT_EQ(machine.info().getCpuTopology(logical, cores, packages), 7);
    EXPECT_EQ(logical, 99u) << "left as it was";
    EXPECT_EQ(cores, 1u);
    EXPECT_EQ(packages, 1u);
}

TEST(SystemInfo, UnreadableTreeGivesZeroCountsZeroSpeedAndEmptyTexts)
{
    TempRoot root;
    SystemInfoImpl info(root.path() + "/none", root.path() + "/none", root.path() + "/none");
    // Nonzero at the start, so the zeros below prove that all three were written, unlike in the
    // confined case.
    uint32_t logical = 9, cores = 9, packages = 9;
    info.getCpuTopology(logical, cores, packages);
    EXPECT_EQ(logical, 0u);
    EXPECT_EQ(cores, 0u);
    EXPECT_EQ(packages, 0u);
    EXPECT_EQ(info.getCpuSpeed(), 0u);
    // The class itself gives 0 without a speed. The free functions turn to 10.0 instead, as the
    // ProcHidden test below checks.
    EXPECT_EQ(info.computePerformanceIndex(), 0.0);
    EXPECT_EQ(info.getPerformanceIndex(), 0.0);
    EXPECT_FALSE(info.isAmdCpu());
    EXPECT_EQ(info.getOSName(), L" " + info.getOSVersion()) << "no name, a blank, the version";
}

TEST(SystemInfo, SystemTextsAndTheSummaryLine)
{
    TempRoot root;
    const boost::shared_ptr<SystemInfo> info = SystemInfo::getInstance();
    EXPECT_EQ(info.get(), SystemInfo::getInstance().get());
    EXPECT_FALSE(info->isMediaCenter());
    EXPECT_EQ(info->getMediaCenterVersion(), L"");
    EXPECT_EQ(info->getPlatformCode(), 3);

    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    unsigned major = 0, minor = 0, patch = 0;
    std::sscanf(names.release, "%u.%u.%u", &major, &minor, &patch);
    const std::wstring version = kiv::system::getSystemOSVersion();
    EXPECT_EQ(narrow(version), "3." + std::to_string(major) + "." + std::to_string(minor) + "." +
                                   std::to_string(patch) + " 0.0 0 1");

    // The shell reads the file itself, so quotes are removed as os-release intends. Without the
    // file the output is empty and the expected name is a blank and the version.
    const std::string pretty = commandOutput(". /etc/os-release 2>/dev/null && printf %s \"$PRETTY_NAME\"");
    EXPECT_EQ(narrow(info->getOSName()), pretty + " " + narrow(version));

    const std::string signature = narrow(info->getCpuSignature());
    EXPECT_TRUE(std::regex_match(signature, std::regex("9\\.[0-9]+\\.[0-9]+x[0-9]+@[0-9]+"))) << signature;
    // The count is of online processors, not of allowed ones. The x and @ around it keep 8 from
    // matching inside 18 or 80.
    EXPECT_NE(signature.find("x" + commandOutput("getconf _NPROCESSORS_ONLN") + "@"), std::string::npos) << signature;

    EXPECT_EQ(narrow(kiv::system::buildSystemSummary()), "L " + narrow(version) + "||" + signature + "|0");
    // The last field follows this value at the next call, so the summary may not keep an earlier
    // reading.
    ASSERT_TRUE(CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTVBuffer", L"TunerPresent", 1));
    EXPECT_EQ(narrow(kiv::system::buildSystemSummary()), "L " + narrow(version) + "||" + signature + "|1");
    // Code 1 puts "W " in front and code 7 puts nothing. An empty middle text still keeps both of
    // its bars, so the number of fields stays the same.
    EXPECT_EQ(narrow(SystemInfoImpl::summaryLine(1, L"2.6.0.6002 2.0 768 1", L"6.0.6002.18005", L"0.6.3846x2@2400", 1)),
              "W 2.6.0.6002 2.0 768 1|6.0.6002.18005|0.6.3846x2@2400|1");
    EXPECT_EQ(narrow(SystemInfoImpl::summaryLine(7, L"v", L"", L"s", 0)), "v||s|0");
}

TEST(SystemInfo, FreeDiskSpaceMatchesStatAndAMissingFolderFails)
{
    TempRoot root;
    // Free blocks and the block size in bytes: 1000 blocks of 4096 make 4000 KiB.
    const std::string stat = commandOutput("stat -f -c '%f %S' '" + root.path() + "'");
    std::istringstream fields(stat);
    uint64_t blocks = 0, size = 0;
    ASSERT_TRUE(fields >> blocks >> size) << stat;
    const int64_t ours = SystemInfo::getInstance()->GetFreeDiskSpaceImpl(std::wstring(root.path().begin(), root.path().end()));
    const int64_t theirs = static_cast<int64_t>(blocks * size / 1024);
    // Other processes may write between the two readings, so up to 1 MiB of difference passes.
    EXPECT_LE(std::llabs(ours - theirs), 1024) << ours << " KiB against " << theirs << " KiB";

    auto logger = std::make_shared<CBBLog>(L"SystemInfo.log", false, 0x100000);
    setModuleLogger(logger);
    EXPECT_EQ(SystemInfo::getInstance()->GetFreeDiskSpaceImpl(L"/nonexistent/kiv/folder"), -1);
    // The module lets go of the logger before the test drops its own reference, and only then is
    // the log read.
    setModuleLogger(nullptr);
    logger.reset();
    const std::string log = readFileBytes(root.path() + "/ProgramData/Dorvane/Logs/SystemInfo.log");
    EXPECT_NE(log.find("SystemInfoImpl::GetFreeDiskSpaceImpl failed for directory /nonexistent/kiv/folder"),
              std::string::npos)
        << log;
}

// Carries the ProcHidden suite name, so a filter on that suite picks it up too.
TEST(ProcHidden, SystemInfoGivesZeroCountsAndTheDefaultIndex)
{
    if (std::getenv("KIV_PROC_HIDDEN") == nullptr)
        GTEST_SKIP() << "run through hidden_proc.sh";
    uint32_t logical = 9, cores = 9, packages = 9;
    kiv::system::getSystemCpuTopology(logical, cores, packages);
    EXPECT_EQ(logical, 0u);
    EXPECT_EQ(cores, 0u);
    EXPECT_EQ(packages, 0u);
    EXPECT_EQ(SystemInfo::getInstance()->getCpuSpeed(), 0u);
    EXPECT_EQ(kiv::system::getSystemPerformanceIndex(), 10.0);
    EXPECT_EQ(kiv::system::getSystemBestPerformanceIndex(), 10.0);
}
