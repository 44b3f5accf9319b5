#include "kiv/launcher/SystemTaskInterface.h"

#include "kiv/launcher/KivAPIException.h"

#include "kiv/foundation/AutoStartEntry.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"

namespace {

const wchar_t* const kIndexingTask = L"Kiv Index when idle";
const wchar_t* const kStartupTask = L"Kiv auto start";
// The real file name: a case-sensitive file system would miss another spelling.
const wchar_t* const kLauncherProgram = L"KivLauncher";

} // namespace

bool SystemTaskInterface::useNewScheduler() const { return m_registry.isVista() || m_registry.isWindows7(); }

void SystemTaskInterface::setAutoIndexingTask(bool enable) const
{
    if (enable) {
        logDebug(L"[SystemTaskInterface::setAutoIndexingTask] Adding \"KivLauncher --indexing\" as a task");
        if (useNewScheduler())
            m_vista.registerTask(kIndexingTask, 2, kLauncherProgram, L"--indexing", L"", L"");
        else
            m_xp.addTask(kIndexingTask, 2, kLauncherProgram, L"--indexing");
        return;
    }
    logDebug(L"Deleting \"KivLauncher --indexing\" from tasks");
    deleteTask(kIndexingTask);
}

bool SystemTaskInterface::isAutoIndexingTaskPresent() const { return isTaskPresent(kIndexingTask); }

void SystemTaskInterface::enableVistaStartup(bool enable) const
{
    if (enable) {
        logDebug(L"[SystemTaskInterface::enableVistaStartup] Adding \"KivLauncher /background\" as a task");
        m_vista.registerTask(kStartupTask, 1, kLauncherProgram, L"/background", L"", L"");
        CStdStr<wchar_t> program = CFileTools::getInstallBinFolder();
        program.CombinePath(kLauncherProgram);
        if (!AutoStartEntry::write(program)) {
            logError(L"[SystemTaskInterface::enableVistaStartup] Unable to write the autostart entry.");
            throw KivAPIException();
        }
        return;
    }
    logDebug(L"Deleting \"KivLauncher\" from tasks");
    m_vista.deleteTask(kStartupTask);
    if (!AutoStartEntry::remove())
        logError(L"[SystemTaskInterface::enableVistaStartup] Unable to remove the autostart entry.");
}

bool SystemTaskInterface::isVistaStartupEnabled() const { return m_vista.isTaskPresent(kStartupTask); }

bool SystemTaskInterface::isTaskPresent(const std::wstring& name) const
{
    return useNewScheduler() ? m_vista.isTaskPresent(name) : m_xp.isTaskPresent(name);
}

void SystemTaskInterface::deleteTask(const std::wstring& name) const
{
    if (useNewScheduler())
        m_vista.deleteTask(name);
    else
        m_xp.deleteTask(name);
}
