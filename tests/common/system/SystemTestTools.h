#pragma once
// Helpers of the processor and memory tests: child processes to read, and the
// outside references of the load checks (stress-ng as the load, mpstat and
// pidstat of sysstat as the readings to compare with). Every run is bounded.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace systemtest {

/// The path of the program on PATH; empty when it is not there.
std::string programPath(const std::string& name);
/// True when the program is found on PATH.
bool haveProgram(const std::string& name);

/// A child process, killed and reaped by the destructor.
class Child {
public:
    /// Runs program (a path) with arguments; pid() is -1 when it did not start.
    explicit Child(const std::vector<std::string>& argv);
    /// A forked copy of this test that sleeps as user and group 65534; only
    /// when the test runs as root (pid() is -1 otherwise).
    static Child sleeperOfAnotherUser();
    Child(Child&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    /// Kills and reaps the child now.
    void stop();

private:
    Child() = default;
    pid_t m_pid{-1};
};

/// A process id that no process has now (a child that has ended and been reaped).
pid_t unusedProcessId();

/// Copies an executable to path (mode 0755); false on failure.
bool copyProgram(const std::string& from, const std::string& path);

/// A stress-ng run of workers processor workers, at most seconds long, in
/// its own process group; ended (and reaped) by the destructor. program may
/// be a copy of stress-ng under a name of its own, which no other run's
/// processes share.
class StressRun {
public:
    StressRun(int workers, int seconds, const std::string& program = "stress-ng");
    ~StressRun();
    StressRun(const StressRun&) = delete;
    StressRun& operator=(const StressRun&) = delete;

    /// The stress-ng process that was started; -1 when it did not start.
    pid_t pid() const { return m_pid; }
    /// Its worker processes, waiting up to waitMs for them to appear.
    std::vector<pid_t> workers(int waitMs) const;

private:
    pid_t m_pid{-1};
};

/// A command (run by sh, C locale) whose output is read when it ends.
class Command {
public:
    explicit Command(const std::string& command);
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    /// Waits for the end; the whole standard output.
    std::string finish();

private:
    FILE* m_pipe{nullptr};
};

/// "100 − %idle" of the "Average:" line of mpstat's output; -1 when missing.
double mpstatAverageLoad(const std::string& output);
/// The highest minus the lowest "100 − %idle" of mpstat's interval lines: how
/// much the machine's load moved while it measured (other work coming and
/// going); -1 without two intervals.
double mpstatLoadSpread(const std::string& output);
/// %CPU of pid on the "Average:" lines of pidstat's output; -1 when missing.
double pidstatAverageCpu(const std::string& output, pid_t pid);
/// "100 − %idle" over one second, by mpstat; -1 when it cannot be run.
double machineLoadNow();

/// The machine's idle and total processor time so far, from /proc/stat's
/// "cpu" line (idle counts iowait too); both 0 when it cannot be read.
struct ProcessorTimes {
    unsigned long long idle{0};
    unsigned long long total{0};
};
ProcessorTimes processorTimesNow();
/// The idle share in percent between two readings; -1 when no tick passed.
double idlePercentBetween(const ProcessorTimes& before, const ProcessorTimes& after);

} // namespace systemtest
