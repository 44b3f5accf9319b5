/*
 * Starts and ends helper processes and turns the text of mpstat, pidstat and /proc/stat into
 * numbers for load checks. Child and StressRun each own one process id, -1 meaning none, and their
 * destructors kill and reap it. A Command starts running at construction, so a test can measure
 * alongside it, and finish() then collects the text for one of the parsers. Load figures that
 * cannot be read come back as -1. processorTimesNow() is called before and after a stretch of
 * time, and idlePercentBetween() takes the two readings in that order.
 */
#include "SystemTestTools.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace systemtest {

std::string programPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // Empty entries of PATH are skipped, not taken as the current folder.
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
            return folder + "/" + name;
    }
    return std::string();
}

bool haveProgram(const std::string& name) { return !programPath(name).empty(); }

Child::Child(const std::vector<std::string>& argv)
{
    // Holds pointers into the strings of argv, which outlive the call, and ends with the null that
    // posix_spawn needs.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path; programPath() supplies one.
    if (!argv.empty() && posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ) == 0)
        m_pid = pid;
}

Child Child::sleeperOfAnotherUser()
{
    Child child;
    if (::geteuid() != 0)
        return child;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group changes first, since after setuid the process may no longer change it. _exit
        // skips the exit handlers and buffered output copied from the test.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        ::sleep(30);
        ::_exit(0);
    }
    child.m_pid = pid;
    // Give it the moment it needs to change its user.
    for (int i = 0; i < 100; ++i) {
        // Up to 100 looks 10 ms apart, about one second. The child is returned even if the change
        // was not seen by then.
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        const std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
        if (text.find("Uid:\t65534") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return child;
}

Child::~Child() { stop(); }

void Child::stop()
{
    // Makes a second stop() harmless, and keeps -1 away from kill, where it would address every
    // process the caller may signal.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

// Reaping frees the id, so the kernel may hand it out again later; use it soon.
pid_t unusedProcessId()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

bool copyProgram(const std::string& from, const std::string& path)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;
    // An empty source inserts nothing, which sets the fail bit, so the copy counts as failed.
    out << in.rdbuf();
    // Closed before the check so that a failed last write is noticed, and because Linux refuses to
    // run a file still open for writing.
    out.close();
    return out.good() && ::chmod(path.c_str(), 0755) == 0;
}

StressRun::StressRun(int workers, int seconds, const std::string& program)
{
    const std::string cpu = std::to_string(workers);
    const std::string timeout = std::to_string(seconds) + "s";
    const char* argv[] = {program.c_str(), "--cpu", cpu.c_str(), "--timeout", timeout.c_str(), "--quiet", nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child leader of a new group numbered like its pid, so kill(-m_pid) reaches
    // the workers but not the test.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), nullptr, &attributes, const_cast<char**>(argv), environ) == 0)
        m_pid = pid;
    posix_spawnattr_destroy(&attributes);
}

StressRun::~StressRun()
{
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
        // Polls for about 5 seconds after SIGTERM. Nonzero means reaped or nothing left to wait
        // for; otherwise SIGKILL follows.
        if (::waitpid(m_pid, &status, WNOHANG) != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
}

std::vector<pid_t> StressRun::workers(int waitMs) const
{
    std::vector<pid_t> found;
    if (m_pid <= 0)
        return found;
    const std::string childrenFile = "/proc/" + std::to_string(m_pid) + "/task/" + std::to_string(m_pid) + "/children";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // Reads at least once, even with waitMs 0. The first list that is not empty is returned, so it
    // may hold fewer workers than were asked for.
    do {
        std::ifstream in(childrenFile);
        pid_t child = 0;
        found.clear();
        while (in >> child)
            found.push_back(child);
        if (!found.empty())
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return found;
}

// The C locale gives the parsers decimal points, the word "Average:" and a 24-hour clock. It
// applies to the first command of a pipeline only.
Command::Command(const std::string& command) { m_pipe = ::popen(("LC_ALL=C " + command).c_str(), "r"); }

Command::~Command() { finish(); }

std::string Command::finish()
{
    std::string out;
    if (m_pipe == nullptr)
        return out;
    char buf[4096];
    size_t n = 0;
    // Read to the end before pclose, which would otherwise cut off a program still writing. A
    // second call returns an empty string.
    while ((n = std::fread(buf, 1, sizeof buf, m_pipe)) > 0)
        out.append(buf, n);
    ::pclose(m_pipe);
    m_pipe = nullptr;
    return out;
}

namespace {

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

} // namespace

double mpstatAverageLoad(const std::string& output)
{
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const auto w = words(line);
        // %idle is the last column, so 97.50 there gives a load of 2.5.
        if (w.size() > 2 && w[0] == "Average:" && w[1] == "all")
            return 100.0 - std::stod(w.back());
    }
    return -1;
}

double mpstatLoadSpread(const std::string& output)
{
    std::istringstream in(output);
    std::string line;
    std::vector<double> loads;
    while (std::getline(in, line)) {
        const auto w = words(line);
        // Interval lines start with the time, so "all" is the second word only without a separate
        // AM or PM.
        if (w.size() > 2 && w[0] != "Average:" && w[1] == "all")
            loads.push_back(100.0 - std::stod(w.back()));
    }
    if (loads.size() < 2)
        return -1;
    const auto [low, high] = std::minmax_element(loads.begin(), loads.end());
    // Loads of 10, 40 and 25 give 30.
    return *high - *low;
}

double pidstatAverageCpu(const std::string& output, pid_t pid)
{
    std::istringstream in(output);
    std::string line;
    // 0 can mean "not seen yet" because column 0 holds "Average:". Taking the places from the
    // heading copes with differing column sets.
    std::size_t pidColumn = 0, cpuColumn = 0;
    while (std::getline(in, line)) {
        const auto w = words(line);
        if (w.empty() || w[0] != "Average:")
            continue;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (w[i] == "PID")
                pidColumn = i;
            if (w[i] == "%CPU")
                cpuColumn = i;
        }
        if (pidColumn != 0 && cpuColumn != 0 && w.size() > cpuColumn && w[pidColumn] == std::to_string(pid))
            return std::stod(w[cpuColumn]);
    }
    return -1;
}

double machineLoadNow()
{
    if (!haveProgram("mpstat"))
        return -1;
    Command mpstat("mpstat 1 1");
    return mpstatAverageLoad(mpstat.finish());
}

ProcessorTimes processorTimesNow()
{
    std::ifstream stat("/proc/stat");
    std::string label;
    ProcessorTimes times;
    if (!(stat >> label) || label != "cpu")
        return times;
    // user nice system idle iowait irq softirq steal (guest time is in user)
    unsigned long long value = 0;
    // "100 0 50 800 50 0 0 0" gives total 1000 and idle 850.
    for (int field = 0; field < 8 && stat >> value; ++field) {
        times.total += value;
        if (field == 3 || field == 4)
            times.idle += value;
    }
    return times;
}

double idlePercentBetween(const ProcessorTimes& before, const ProcessorTimes& after)
{
    // Also catches two failed readings, both 0, before the division. From 850 of 1000 to 1030 of
    // 1200, the share is 180 / 200, or 90.
    if (after.total <= before.total)
        return -1;
    return 100.0 * static_cast<double>(after.idle - before.idle) / static_cast<double>(after.total - before.total);
}

} // namespace systemtest
