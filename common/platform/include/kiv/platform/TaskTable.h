#pragma once
// The scheduled tasks: a table "tasks" in the registry store
// ($KIV_ROOT/registry.db), one record per task, read by the launcher. It
// stands where the system's task scheduler stood; nothing is written into the
// system's crontab. Names are kept and compared exactly (letter case counts);
// callers that want the scheduler's case-blind rules ask for them. Each
// operation is one short transaction, as in the registry store.

#include <string>
#include <vector>

namespace kiv::platform {

class TaskTable {
public:
    /// One task. Texts are UTF-8.
    struct Task {
        std::string name;
        int kind{0};           ///< 1 at log-on, 2 when idle, other at start-up
        std::string program;   ///< full path of the program to run
        std::string arguments; ///< its argument text
        std::string account;   ///< the login it runs as; empty for the current user
        std::string author;
        std::string trigger;   ///< "logon", "idle" or "boot"
        std::string settings;  ///< the trigger's and the task's settings, "name=value" pairs joined by ';'
    };

    /// The table in file, or in $KIV_ROOT/registry.db when file is empty.
    explicit TaskTable(std::string file = std::string());

    /// Adds task, replacing a record of exactly the same name.
    bool put(const Task& task) const;
    /// Removes the records named name (ignoreCase: compared without ASCII
    /// case); removed tells how many there were.
    bool remove(const std::string& name, bool ignoreCase, int& removed) const;
    /// Every record in name order; a store without the table gives none.
    bool list(std::vector<Task>& tasks) const;

    /// The file this table works on now.
    std::string file() const;

private:
    std::string m_file;
};

} // namespace kiv::platform
