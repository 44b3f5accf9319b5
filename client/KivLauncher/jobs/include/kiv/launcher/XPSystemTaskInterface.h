#pragma once
// Scheduled tasks with the rules of the older task scheduler: one idle task
// per name, run as the current user, and names compared exactly (letter case
// counts). The tasks are records of the task table in the registry store;
// failures are logged, never reported.

#include <string>

class XPSystemTaskInterface {
public:
    /// Registers an idle task (the kind is kept with it) that runs program of
    /// the installation's "bin" folder with arguments.
    void addTask(const std::wstring& name, int kind, const std::wstring& program, const std::wstring& arguments) const;
    /// Removes the task of exactly that name.
    void deleteTask(const std::wstring& name) const;
    /// True when a task of exactly that name is registered.
    bool isTaskPresent(const std::wstring& name) const;
};
