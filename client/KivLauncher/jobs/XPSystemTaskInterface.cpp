#include "kiv/launcher/XPSystemTaskInterface.h"
#include "kiv/launcher/VistaSystemTaskInterface.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/OleAuto.h"
#include "kiv/platform/TaskTable.h"
#include "kiv/platform/Text.h"

#include <vector>

using kiv::platform::TaskTable;
using kiv::platform::wideToUtf8;

void XPSystemTaskInterface::addTask(const std::wstring& name, int kind, const std::wstring& program,
                                    const std::wstring& arguments) const
{
    std::wstring domain, login;
    if (!VistaSystemTaskInterface().getDomainAndLogin(domain, login)) {
        logError(L"[XPSystemTaskInterface::addTask] Failed to set account information: %x", static_cast<unsigned>(E_FAIL));
        return;
    }
    TaskTable::Task task = VistaSystemTaskInterface::taskRecord(name, kind, program, arguments, login);
    // Every task of this scheduler starts on an idle trigger, whatever its kind.
    task.trigger = "idle";
    task.settings = "idleWaitMinutes=180;idleDeadlineMinutes=1312;flags=0x20F1;taskFlags=0x2051;triggerType=5;"
                    "beginDate=1999-01-01";
    if (!TaskTable().put(task)) {
        logError(L"[XPSystemTaskInterface::addTask] Failed to save the task: %x", static_cast<unsigned>(E_FAIL));
        return;
    }
    logInfo(L"Success! Task successfully registered.");
}

void XPSystemTaskInterface::deleteTask(const std::wstring& name) const
{
    int removed = 0;
    if (!TaskTable().remove(wideToUtf8(name), false, removed))
        logError(L"[XPSystemTaskInterface::deleteTask] Failed to delete the task %ls", name.c_str());
}

bool XPSystemTaskInterface::isTaskPresent(const std::wstring& name) const
{
    std::vector<TaskTable::Task> tasks;
    if (!TaskTable().list(tasks)) {
        logDebug(L"[XPSystemTaskInterface::isTaskPresent] Failed retrieve task list: %x", static_cast<unsigned>(E_FAIL));
        return false;
    }
    const std::string wanted = wideToUtf8(name);
    bool found = false;
    for (const TaskTable::Task& task : tasks)
        found = found || task.name == wanted;
    return found;
}
