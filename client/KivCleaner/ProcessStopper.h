#pragma once

#include <string>
#include <sys/types.h>

class CleanerLog;
class ServiceControl;

/// Stops the installation's running programs: only processes whose
/// executable lies in the installation's bin folder and that run under the
/// caller's uid; a same-named program elsewhere or of another user is left.
class ProcessStopper {
public:
    /// binFolder empty: nothing is ever found.
    ProcessStopper(const std::string& binFolder, uid_t uid);

    /// Stops the services and the programs of the table, each program once per
    /// instance up to its number of extra attempts. Returns how many it stopped.
    int stopProcesses(const ServiceControl& services, CleanerLog& log) const;
    /// Stops one running instance of the program: SIGTERM, a short wait, then
    /// SIGKILL. False when none runs.
    bool killProcess(const std::string& name) const;
    /// The first matching process, its name compared without case; 0 when none.
    pid_t findProcessByName(const std::string& name) const;

private:
    int stopEach(std::size_t first, std::size_t last) const;

    std::string m_binFolder; // resolved, so it compares with /proc/<pid>/exe
    uid_t m_uid;
};
