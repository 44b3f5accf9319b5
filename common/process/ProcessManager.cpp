/*
 * Finds the installation's programs, starts them detached or in place of the caller, and tells
 * when a remembered process ends unasked. Both kinds of start turn a task name into a checked path
 * through taskProgramPath and run the program in the folder cut from that path. Telling an asked
 * end from an unasked one rests on a property of the QProcess: expectEnd sets it before a stop,
 * and the handler installed by watchEnd reads it at the end.
 */
#include "kiv/process/ProcessManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Spawn.h"
#include "kiv/platform/Text.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <vector>
#include <QProcess>
#include <QVariant>

using kiv::platform::fileNameToWide;
using kiv::platform::wideToFileName;

ProcessManager* ProcessManager::s_instance = nullptr;

ProcessManager* ProcessManager::getInstance()
{
    if (!s_instance)
        s_instance = new ProcessManager();
    return s_instance;
}

namespace {

/// The property of a remembered QProcess whose end a stop asked for.
const char* const kEndExpected = "kivEndExpected";

} // namespace

ProcessManager::~ProcessManager()
{
    // Each task is marked before close(), which waits for the child's end and so lets finished
    // fire: unmarked, a kill made here would be told as taskEnded.
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
        expectEnd(it.value());
        // close() kills the child and reaps it, so no task outlives the table.
        it.value()->close();
        if (isInfoLogEnabled())
            logInfo(L"[ProcessManagerImpl::~ProcessManager] deleting task: %ls", it.key().toStdWString().c_str());
        delete it.value();
    }
    m_tasks.clear();
}

QStringList ProcessManager::splitArguments(const std::wstring& arguments)
{
    QStringList list;
    std::size_t at = 0;
    while (at < arguments.size()) {
        // For "-a  b" the first blank is at 2 and gives "-a"; the next is at 3, where end equals
        // at, so nothing is added; then "b" runs to the end of the text and at becomes 6, which
        // ends the loop.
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
    std::string tried;
    const std::string path = installedFilePath(wideToFileName(taskName), tried);
    if (path.empty())
        logWarn(L"[%s] %ls not found (tried %ls)", caller, taskName.c_str(), fileNameToWide(tried).c_str());
    return path;
}

std::string ProcessManager::installedFilePath(const std::string& fileName, std::string& tried)
{
    tried.clear();
    std::vector<std::string> folders;
    const std::string exe = kiv::platform::executablePath();
    // For a program directly under the root slash is 0 and the folder is empty, so the path built
    // below is "/name" and not "//name".
    const std::size_t slash = exe.rfind('/');
    if (slash != std::string::npos)
        folders.push_back(slash == 0 ? std::string() : exe.substr(0, slash));
    std::wstring installDir;
    if (CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv", L"InstallDir", installDir) &&
        !installDir.empty()) {
        // Trailing slashes are cut so that "/opt/kiv/" gives "/opt/kiv/bin", which can then
        // compare equal to the running program's folder and is not looked at twice.
        std::string bin = wideToFileName(installDir);
        while (bin.size() > 1 && bin.back() == '/')
            bin.pop_back();
        bin += "/bin";
        if (folders.empty() || bin != folders.front())
            folders.push_back(bin);
    }
    for (const std::string& folder : folders) {
        // stat follows symbolic links, so a link to a regular file counts, while a folder of that
        // name is passed over.
        const std::string path = folder + "/" + fileName;
        tried += (tried.empty() ? "" : ", ") + path;
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return path;
    }
    if (folders.size() < 2)
        tried += tried.empty() ? "InstallDir is not set" : " (InstallDir is not set)";
    return std::string();
}

bool ProcessManager::startDetachedTask(const std::wstring& taskName, const std::wstring& arguments)
{
    return startDetachedTask(taskName, splitArguments(arguments));
}

bool ProcessManager::startDetachedTask(const std::wstring& taskName, const QStringList& arguments)
{
    const char* const caller = "ProcessManager::startDetachedTask";
    if (isDebugLogEnabled())
        logDebug(L"[ProcessManager::startDetachedTask] starting detached task: %ls ", taskName.c_str());
    const std::string program = taskProgramPath(taskName, caller);
    bool started = false;
    if (!program.empty()) {
        started = startDetachedProgram(program, arguments);
    }
    if (!started && isWarnLogEnabled())
        logWarn(L"[ProcessManager::startDetachedTask] task: %ls did not start", taskName.c_str());
    return started;
}

void ProcessManager::expectEnd(QProcess* process)
{
    if (process)
        process->setProperty(kEndExpected, true);
}

void ProcessManager::watchEnd(const QString& taskName, QProcess* process)
{
    // Taken now because processId() is 0 once the process has ended; the process must therefore be
    // started before it is watched.
    const qint64 pid = process->processId();
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, taskName, process, pid](int exitCode, QProcess::ExitStatus status) {
                // The mark is read at the end of the process, so a stop may set it at any time
                // before that. A process never marked lacks the property, which reads as false.
                if (!process->property(kEndExpected).toBool())
                    emit taskEnded(taskName, pid, exitCode, status == QProcess::CrashExit);
            });
}

int ProcessManager::restartTaskInPlace(const std::wstring& taskName, const QStringList& arguments)
{
    const std::string program = taskProgramPath(taskName, "ProcessManager::restartTaskInPlace");
    if (program.empty())
        return ENOENT;
    // The program's full path is argv[0]; the arguments follow in the encoding Qt uses for file
    // names.
    std::vector<std::string> argv{program};
    for (const QString& argument : arguments)
        argv.push_back(QFile::encodeName(argument).toStdString());
    return kiv::platform::replaceProcess(program, argv, program.substr(0, program.rfind('/')));
}

bool ProcessManager::startDetachedProgram(const std::string& program, const QStringList& arguments)
{
    std::vector<std::string> argv{program};
    for (const QString& argument : arguments)
        argv.push_back(QFile::encodeName(argument).toStdString());
    kiv::platform::SpawnOptions options;
    // The path must hold a slash: without one rfind gives npos and the whole name would be taken
    // as the folder.
    options.folder = program.substr(0, program.rfind('/'));
    options.input = -2; // as a detached start always had it: the caller's
    return kiv::platform::spawnDetached(program, argv, options);
}
