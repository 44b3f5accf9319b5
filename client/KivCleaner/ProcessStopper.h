#pragma once

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

class CleanerLog;
class ServiceControl;

/// Stops the installation's running programs: only processes whose
/// executable lies in the installation's bin folder and that run under the
/// caller's uid; a same-named program elsewhere or of another user is left.
class ProcessStopper {
public:
    /// binFolder empty: nothing is ever found.
    ProcessStopper(const std::string& binFolder, uid_t uid);

    /// Stops the services, this system's programs (the launcher and the
    /// module host first, so that nothing starts them again), the older
    /// product's programs of the table, each program once per instance up
    /// to its number of extra attempts, and at last every other process of
    /// the bin folder. Logs each process that would not end. Returns how
    /// many it stopped.
    int stopProcesses(const ServiceControl& services, CleanerLog& log);
    /// Stops one running instance of the program: SIGTERM, a short wait, then
    /// SIGKILL. False when none runs (one that would not end is not sought again).
    bool killProcess(const std::string& name);
    /// The first matching process, its name compared without case; 0 when none.
    pid_t findProcessByName(const std::string& name) const;
    /// Every process of the bin folder and the caller's uid but this one.
    std::vector<pid_t> processes() const;

    /// The processes that were still running after SIGKILL.
    const std::set<pid_t>& unstoppable() const { return m_unstoppable; }

private:
    int stopEach(std::size_t first, std::size_t last);
    /// The program's name when pid runs from the bin folder under the uid; empty otherwise.
    std::string programOf(pid_t pid) const;
    /// SIGTERM, then SIGKILL; false when the process still runs after both.
    bool stop(pid_t pid);

    std::string m_binFolder; // resolved, so it compares with /proc/<pid>/exe
    uid_t m_uid;
    std::set<pid_t> m_unstoppable;
};
