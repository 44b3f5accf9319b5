#pragma once
// Scheduled tasks with the rules of the newer task scheduler: a registration
// replaces a task of the same name, and names are compared without letter
// case. The tasks are records of the task table in the registry store
// (kiv::platform::TaskTable). A registration that fails throws; deletions and
// presence checks only log their failures.

#include "kiv/platform/TaskTable.h"

#include <string>

class VistaSystemTaskInterface {
public:
    /// Registers the task: kind 1 at log-on (after 30 s), 2 when the computer
    /// is idle, any other at start-up; program is a file of the installation's
    /// "bin" folder. The password is never stored: a user task needs none.
    /// Throws KivAPIException when the table cannot be reached and
    /// KivAPIAccessDeniedException when the task cannot be saved.
    void registerTask(const std::wstring& name, int kind, const std::wstring& program, const std::wstring& arguments,
                      const std::wstring& user, const std::wstring& password) const;
    /// Removes the task of that name (any letter case).
    void deleteTask(const std::wstring& name) const;
    /// True when a task of that name (any letter case) is registered.
    bool isTaskPresent(const std::wstring& name) const;
    /// The current user's login; the domain is always empty here. False
    /// when the login cannot be read.
    bool getDomainAndLogin(std::wstring& domain, std::wstring& login) const;

    /// The record both schedulers start from: name, kind, the full path of
    /// program in the installation's "bin" folder, arguments, account and
    /// the author "Dorvane".
    static kiv::platform::TaskTable::Task taskRecord(const std::wstring& name, int kind, const std::wstring& program,
                                                     const std::wstring& arguments, const std::wstring& account);
};
