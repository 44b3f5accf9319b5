#include "kiv/store/ProcessManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Text.h"

#include <QFile>
#include <QProcess>

using kiv::platform::fileNameToWide;
using kiv::platform::wideToFileName;

ProcessManager* ProcessManager::s_instance = nullptr;

ProcessManager* ProcessManager::getInstance()
{
    if (!s_instance)
        s_instance = new ProcessManager();
    return s_instance;
}

ProcessManager::~ProcessManager()
{
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
        // close() kills the child and reaps it, so no task outlives the table.
        it.value()->close();
        if (isInfoLogEnabled())
            logInfo(L"[ProcessManagerImpl::~ProcessManager] deleting task: %ls", it.key().toStdWString().c_str());
        delete it.value();
    }
    m_tasks.clear();
}

bool ProcessManager::installBinFolder(std::string& folder, const char* caller)
{
    std::wstring installDir;
    if (!CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv", L"InstallDir", installDir) ||
        installDir.empty()) {
        logWarn(L"[%s] InstallDir is not set", caller);
        return false;
    }
    folder = wideToFileName(installDir);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    folder += "/bin";
    if (!kiv::platform::isFolderPath(folder)) {
        logWarn(L"[%s] bin folder %ls is missing", caller, fileNameToWide(folder).c_str());
        return false;
    }
    return true;
}

QStringList ProcessManager::splitArguments(const std::wstring& arguments)
{
    QStringList list;
    std::size_t at = 0;
    while (at < arguments.size()) {
        const std::size_t blank = arguments.find(L' ', at);
        const std::size_t end = blank == std::wstring::npos ? arguments.size() : blank;
        if (end > at)
            list << QString::fromStdWString(arguments.substr(at, end - at));
        at = end + 1;
    }
    return list;
}

std::string ProcessManager::taskProgramPath(const std::wstring& taskName, const char* caller)
{
    // A task is a program of the bin folder, never a path that leads elsewhere.
    if (taskName.empty() || taskName == L"." || taskName == L".." || taskName.find(L'/') != std::wstring::npos) {
        logWarn(L"[%s] %ls is no task name", caller, taskName.c_str());
        return std::string();
    }
    std::string folder;
    if (!installBinFolder(folder, caller))
        return std::string();
    return folder + "/" + wideToFileName(taskName);
}

bool ProcessManager::startDetachedTask(const std::wstring& taskName, const std::wstring& arguments)
{
    const char* const caller = "ProcessManager::startDetachedTask";
    if (isDebugLogEnabled())
        logDebug(L"[ProcessManager::startDetachedTask] starting detached task: %ls ", taskName.c_str());
    const std::string program = taskProgramPath(taskName, caller);
    bool started = false;
    if (!program.empty()) {
        const std::string folder = program.substr(0, program.rfind('/'));
        // Started through a double fork: the child is reparented, keeps
        // running after the caller ends and leaves no zombie behind. Its
        // standard output and error are the caller's.
        started = QProcess::startDetached(QFile::decodeName(program.c_str()), splitArguments(arguments),
                                          QFile::decodeName(folder.c_str()));
    }
    if (!started && isWarnLogEnabled())
        logWarn(L"[ProcessManager::startDetachedTask] task: %ls did not start", taskName.c_str());
    return started;
}
