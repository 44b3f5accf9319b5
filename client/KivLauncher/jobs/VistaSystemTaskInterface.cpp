#include "kiv/launcher/VistaSystemTaskInterface.h"

#include "kiv/launcher/KivAPIExceptionKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/OleAuto.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/TaskTable.h"
#include "kiv/platform/Text.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using kiv::platform::TaskTable;
using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

namespace {

// The task's own settings, the same for every kind.
const char* const kTaskSettings = "principal=Kiv Principal;logonType=3;runLevel=1;priority=7;executionTimeLimit=PT0S;"
                                  "disallowStartIfOnBatteries=0;stopIfGoingOnBatteries=0;allowHardTerminate=0";

} // namespace

TaskTable::Task VistaSystemTaskInterface::taskRecord(const std::wstring& name, int kind, const std::wstring& program,
                                                    const std::wstring& arguments, const std::wstring& account)
{
    CStdStr<wchar_t> path = CFileTools::getInstallBinFolder();
    path.CombinePath(program.c_str());
    TaskTable::Task task;
    task.name = wideToUtf8(name);
    task.kind = kind;
    task.program = wideToUtf8(path);
    task.arguments = wideToUtf8(arguments);
    task.account = wideToUtf8(account);
    task.author = "Dorvane";
    return task;
}

void VistaSystemTaskInterface::registerTask(const std::wstring& name, int kind, const std::wstring& program,
                                            const std::wstring& arguments, const std::wstring& user,
                                            const std::wstring& /*password*/) const
{
    TaskTable::Task task = taskRecord(name, kind, program, arguments, user);
    std::string trigger;
    if (kind == 1) {
        task.trigger = "logon";
        trigger = "triggerId=Kiv Logon Trigger;delay=PT30S;";
    } else if (kind == 2) {
        task.trigger = "idle";
        trigger = "triggerId=Kiv Idle Trigger;runOnlyIfIdle=1;idleDuration=PT3H;idleWaitTimeout=PT0S;stopOnIdleEnd=1;"
                  "restartOnIdle=1;";
    } else {
        task.trigger = "boot";
    }
    task.settings = trigger + kTaskSettings;

    // Replaces a task of the same name in any letter case, as this scheduler does.
    const TaskTable table;
    int removed = 0;
    if (!table.remove(task.name, true, removed)) {
        // The table cannot be reached at all, as when the scheduler's folder cannot be opened.
        logError(L"Cannot get Root Folder pointer: %x", static_cast<unsigned>(E_FAIL));
        throw KivAPIException();
    }
    if (!table.put(task)) {
        logError(L"Error saving the Task : %x", static_cast<unsigned>(E_FAIL));
        throw KivAPIAccessDeniedException();
    }
    logInfo(L"Success! Task successfully registered.");
}

void VistaSystemTaskInterface::deleteTask(const std::wstring& name) const
{
    int removed = 0;
    if (!TaskTable().remove(wideToUtf8(name), true, removed))
        logError(L"[VistaSystemTaskInterface::deleteTask] Cannot delete the task %ls", name.c_str());
    else if (removed == 0)
        logDebug(L"[VistaSystemTaskInterface::deleteTask] No task %ls to delete", name.c_str());
}

bool VistaSystemTaskInterface::isTaskPresent(const std::wstring& name) const
{
    std::vector<TaskTable::Task> tasks;
    if (!TaskTable().list(tasks)) {
        logDebug(L"Cannot get the registered tasks.: %x", static_cast<unsigned>(E_FAIL));
        return false;
    }
    if (tasks.empty()) {
        logDebug(L"No Tasks are currently running");
        return false;
    }
    logDebug(L"Number of Tasks : %d", static_cast<int>(tasks.size()));
    const std::string wanted = wideToUtf8(name);
    for (const TaskTable::Task& task : tasks) {
        if (task.name.size() == wanted.size() && strcasecmp(task.name.c_str(), wanted.c_str()) == 0) {
            logDebug(L"Task Found Name: %ls", utf8ToWide(task.name).c_str());
            return true;
        }
    }
    return false;
}

bool VistaSystemTaskInterface::getDomainAndLogin(std::wstring& domain, std::wstring& login) const
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found) {
        const int code = rc != 0 ? rc : ENOENT;
        logError(L"[VistaSystemTaskInterface::getDomainAndLogin] Failed to get username: %d %ls", code,
                 utf8ToWide(std::strerror(code)).c_str());
        return false;
    }
    login = utf8ToWide(found->pw_name);
    domain.clear();
    return true;
}
