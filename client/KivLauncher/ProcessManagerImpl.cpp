// The launcher's operations on the process manager: tracked tasks, their
// stops, the leftover kill and the process locks.

#include "kiv/process/ProcessManager.h"
#include "kiv/process/ChildProcess.h"

#include "kiv/launcher/CKivManager.h"
#include "kiv/foundation/ProcessTable.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Spawn.h"
#include "kiv/platform/Text.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using kiv::platform::fileNameToWide;
using kiv::platform::wideToFileName;

namespace {

constexpr int kStartTimeoutMs = 3000;
constexpr int kKillWaitMs = 1000;
constexpr int kPollMs = 500;
/// More than this many bytes cannot be a pid written by setProcessRunning.
constexpr uint64_t kLockBytes = 32;

std::wstring wide(const QString& text) { return text.toStdWString(); }

/// Qt learns of a child's end only inside its waits: this asks first.
bool isRunning(QProcess* process)
{
    if (process->state() == QProcess::NotRunning)
        return false;
    if (process->waitForFinished(0))
        return false;
    return process->state() != QProcess::NotRunning;
}

/// waitForFinished gives false for a process that had already finished; here that counts as ended.
bool waitEnded(QProcess* process, int timeoutMs)
{
    if (!isRunning(process))
        return true;
    if (process->waitForFinished(timeoutMs < 0 ? 0 : timeoutMs))
        return true;
    return process->state() == QProcess::NotRunning;
}

int64_t elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

std::string ownPidText() { return std::to_string(kiv::platform::currentProcessId()); }

/// <data>/ProcessLocks, made owner-only: the locks decide whether a program
/// may start, so nobody else may plant or remove them.
bool lockFolder(std::string& folder)
{
    try {
        folder = wideToFileName(CFileTools::getDataFolder()) + "/ProcessLocks";
    } catch (const std::exception&) {
        return false;
    }
    ::mkdir(folder.c_str(), 0700);
    struct stat info;
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
    return kiv::platform::isPrivateFolder(folder);
}

bool lockPath(const std::wstring& taskName, std::string& path)
{
    if (taskName.empty() || taskName == L"." || taskName == L".." || taskName.find(L'/') != std::wstring::npos)
        return false;
    if (!lockFolder(path))
        return false;
    path += "/" + wideToFileName(taskName);
    return true;
}

/// The pid a lock holds: digits only, 1 to INT_MAX; 0 for anything else.
int64_t lockedPid(const std::string& text)
{
    if (text.empty() || text.size() > kLockBytes || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return value > 0 && value <= INT_MAX ? value : 0;
}

} // namespace

bool ProcessManager::startNewTask(const std::wstring& taskName, const std::wstring& arguments, bool wait)
{
    const char* const caller = "ProcessManager::startNewTask";
    logDebug(L"[ProcessManager::startNewTask] starting task: %ls ", taskName.c_str());
    const std::string program = taskProgramPath(taskName, caller);
    if (program.empty()) {
        logWarn(L"[ProcessManager::startNewTask] task: %ls did not start", taskName.c_str());
        return false;
    }
    const QString path = QFile::decodeName(program.c_str());
    const QString folder = QFile::decodeName(program.substr(0, program.rfind('/')).c_str());
    const QStringList list = splitArguments(arguments);

    if (wait) {
        logDebug(L"[ProcessManager::startNewTask] waiting until exit for task: %ls", taskName.c_str());
        ChildProcess process;
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(path, list, QIODevice::ReadWrite);
        // The codes of QProcess::execute: -2 not started, -1 crashed.
        int status = -2;
        if (process.waitForStarted(kStartTimeoutMs)) {
            process.waitForFinished(-1);
            status = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
        } else {
            logWarn(L"[ProcessManager::startNewTask] task: %ls did not start", taskName.c_str());
        }
        logDebug(L"[ProcessManager::startNewTask] Task: %ls exited with status=%d", taskName.c_str(), status);
        return status != -1 && status != -2;
    }

    const QString key = QString::fromStdWString(taskName);
    if (QProcess* old = m_tasks.value(key, nullptr)) {
        if (isRunning(old)) {
            logDebug(L"[ProcessManager::startNewTask] task: %ls, pid %ld already exists in map and is running. "
                     L"starting the new one but not saving it in the map",
                     taskName.c_str(), static_cast<long>(old->processId()));
            // The copy is nobody's to stop: detached, it leaves no zombie.
            return startDetachedProgram(program, list);
        }
        logDebug(L"[ProcessManager::startNewTask] task: %ls already exists in map but is not running. "
                 L"replacing it with the new one",
                 taskName.c_str());
        forget(key);
    }

    auto* process = new ChildProcess(this);
    process->setWorkingDirectory(folder);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(path, list, QIODevice::ReadWrite);
    if (!process->waitForStarted(kStartTimeoutMs)) {
        logWarn(L"[ProcessManager::startNewTask] task: %ls did not start", taskName.c_str());
        delete process;
        return false;
    }
    m_tasks.insert(key, process);
    watchEnd(key, process);
    logDebug(L"[ProcessManager::startNewTask] task: %ls pid: %ld started properly", taskName.c_str(),
             static_cast<long>(process->processId()));
    return true;
}

bool ProcessManager::stopTaskWithId(const std::wstring& taskName, int timeoutMs)
{
    const QString key = QString::fromStdWString(taskName);
    QProcess* process = m_tasks.value(key, nullptr);
    if (!process) {
        logInfo(L"[ProcessManagerImpl::stopTaskWithId] task: %ls not found", taskName.c_str());
        return false;
    }
    expectEnd(process);
    if (isRunning(process))
        process->terminate();
    if (waitEnded(process, timeoutMs)) {
        logInfo(L"[ProcessManagerImpl::stopTaskWithId] properly stopped task: %ls", taskName.c_str());
    } else {
        logDebug(L"[ProcessManagerImpl::stopTaskWithId] task: %ls could not be stopped properly within %d "
                 L"milliseconds. Trying to kill it.",
                 taskName.c_str(), timeoutMs);
        process->kill();
        if (!waitEnded(process, kKillWaitMs)) {
            logWarn(L"[ProcessManagerImpl::stopTaskWithId] could not kill task: %ls", taskName.c_str());
            return false;
        }
        logInfo(L"[ProcessManagerImpl::stopTaskWithId] killed task: %ls", taskName.c_str());
    }
    forget(key);
    return true;
}

bool ProcessManager::stopAllExcept(const std::wstring& keep, int timeoutMs)
{
    if (keep.empty())
        logDebug(L"[ProcessManagerImpl::stopAllExcept] trying to stop all tasks");
    else
        logDebug(L"[ProcessManagerImpl::stopAllExcept] trying to stop all tasks except %ls", keep.c_str());
    bool result = true;

    for (const QString& name : namesExcept(keep)) {
        QProcess* process = m_tasks.value(name);
        expectEnd(process);
        if (!isRunning(process)) {
            logDebug(L"[ProcessManagerImpl::stopAllExcept] task: %ls had already terminated", wide(name).c_str());
            forget(name);
        } else {
            process->terminate();
            logDebug(L"[ProcessManagerImpl::stopAllExcept] trying to terminate task: %ls", wide(name).c_str());
        }
    }

    const auto start = std::chrono::steady_clock::now();
    bool allEnded = true;
    for (const QString& name : namesExcept(keep)) {
        const int64_t remaining = timeoutMs - elapsedMs(start);
        if (remaining < 1) {
            allEnded = false;
            break;
        }
        QProcess* process = m_tasks.value(name);
        if (!waitEnded(process, static_cast<int>(remaining))) {
            logDebug(L"[ProcessManagerImpl::stopAllExcept] task: %ls did not terminate. A task is still running",
                     wide(name).c_str());
            allEnded = false;
            break;
        }
        logDebug(L"[ProcessManagerImpl::stopAllExcept] task: %ls terminated properly. ExitCode: %d",
                 wide(name).c_str(), process->exitCode());
        forget(name);
    }
    if (allEnded) {
        logInfo(L"[ProcessManagerImpl::stopAllExcept] all the tasks except %ls were stopped properly within %d "
                L"milliseconds.",
                keep.c_str(), static_cast<int>(elapsedMs(start)));
        return true;
    }

    logDebug(L"[ProcessManagerImpl::stopAllExcept] a task or more could not not be stopped properly within %d "
             L"milliseconds. Trying to kill them.",
             timeoutMs);
    for (const QString& name : namesExcept(keep)) {
        QProcess* process = m_tasks.value(name);
        if (!isRunning(process)) {
            logInfo(L"[ProcessManagerImpl::stopAllExcept] task: %ls had terminated", wide(name).c_str());
            forget(name);
            continue;
        }
        process->kill();
        if (waitEnded(process, kKillWaitMs)) {
            logInfo(L"[ProcessManagerImpl::stopAllExcept] task: %ls was still running. killed it", wide(name).c_str());
            forget(name);
        } else {
            logWarn(L"[ProcessManagerImpl::stopAllExcept] task: %ls was still running. Could not kill it",
                    wide(name).c_str());
            result = false;
        }
    }
    return result;
}

bool ProcessManager::isTaskRunning(const std::wstring& taskName)
{
    QProcess* process = m_tasks.value(QString::fromStdWString(taskName), nullptr);
    return process && isRunning(process);
}

bool ProcessManager::stopDetachedTaskWithId(const std::wstring& taskName, int timeoutMs)
{
    const int64_t pid = CKivManager::getProcessId(taskName + L".exe");
    if (pid == 0) {
        logInfo(L"[ProcessManager::stopDetachedTaskWithId] no task %ls was found", taskName.c_str());
        return true;
    }
    logInfo(L"[ProcessManager::stopDetachedTaskWithId] task %ls was found with pid: %ld", taskName.c_str(),
            static_cast<long>(pid));
    return stopDetachedTaskWithPid(pid, timeoutMs);
}

bool ProcessManager::stopDetachedTaskWithPid(int64_t pid, int timeoutMs)
{
    // kill() with 0 or a negative id would reach whole process groups; another
    // user's process is not ours to stop. Both count as "cannot be opened".
    if (pid <= 0 || pid > INT_MAX || !ProcessTable::isAlive(pid) || !ProcessTable::ownedByCaller(pid))
        return true;
    const pid_t target = static_cast<pid_t>(pid);
    ::kill(target, SIGTERM);

    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Whether it still runs is read before the look at our children: one
        // that ends in between is then still seen as a child with its code,
        // rather than as a stranger's process gone without one.
        const bool alive = ProcessTable::isAlive(pid);
        // A child of ours is read without reaping it, so that its owner
        // (QProcess or whoever forked it) still collects its status.
        siginfo_t info{};
        const bool child = ::waitid(P_PID, static_cast<id_t>(target), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
        if (child && info.si_pid == target) {
            logInfo(L"[ProcessManager::stopDetachedTaskWithPid] process (pid: %ld) exited with code: %ld",
                    static_cast<long>(pid), static_cast<long>(info.si_status));
            return true;
        }
        if (!alive) {
            // Not our child: its exit code is its parent's to read.
            logInfo(L"[ProcessManager::stopDetachedTaskWithPid] process (pid: %ld) exited with code: %ld",
                    static_cast<long>(pid), -1L);
            return true;
        }
        if (elapsedMs(start) >= timeoutMs) {
            ::kill(target, SIGKILL);
            logWarn(L"[ProcessManager::stopDetachedTaskWithPid] Terminated process (pid: %ld) after %dmilliseconds)",
                    static_cast<long>(pid), timeoutMs);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

void ProcessManager::ensureKivStopped()
{
    if (!setPrivilege(nullptr, L"SeDebugPrivilege", true)) {
        logError(L"[ProcessManager::ensureKivStopped] setPrivilege failed");
        return;
    }
    int count = 0;
    // The programs where the tasks are started from: beside the launcher, else in the bin folder.
    static const char* const names[] = {"Kiv", "KivIR", "KivControlPanel", "ZumletManager"};
    std::vector<std::string> programs;
    for (const char* candidate : names) {
        std::string tried;
        const std::string path = installedFilePath(candidate, tried);
        if (!path.empty())
            programs.push_back(ProcessTable::resolved(path));
    }
    std::vector<int64_t> pids;
    const bool listed = !programs.empty() && ProcessTable::ownProcesses(pids);
    if (!programs.empty() && !listed)
        logWarn(L"[ProcessManager::ensureKivStopped] the process table cannot be read");
    if (listed) {
        const int64_t self = kiv::platform::currentProcessId();
        // One user may run systems on several data roots side by side; only
        // the leftovers of this one are ours to stop.
        const std::string root = kiv::platform::kivRoot();
        for (const int64_t pid : pids) {
            if (pid == self)
                continue;
            const std::string program = ProcessTable::programOf(pid);
            if (std::find(programs.begin(), programs.end(), program) == programs.end())
                continue;
            if (ProcessTable::dataRootOf(pid) != root)
                continue;
            const std::string name = program.substr(program.rfind('/') + 1);
            ++count;
            const std::wstring wideName = fileNameToWide(name);
            logInfo(L"[ProcessManager::ensureKivStopped] Killing zombie %ls, pid %ld", wideName.c_str(),
                    static_cast<long>(pid));
            if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0)
                logWarn(L"[ProcessManager::ensureKivStopped] Can't Kill %ls, error: %d", wideName.c_str(), errno);
        }
    }
    logInfo(L"[ProcessManager::ensureKivStopped] Killed %d processes ", count);
    setPrivilege(nullptr, L"SeDebugPrivilege", false);
}

bool ProcessManager::isProcessRunning(int64_t pid)
{
    if (pid == 0)
        return false;
    return ProcessTable::isAlive(pid);
}

bool ProcessManager::isProcessRunningOnComputer(const std::wstring& taskName)
{
    std::string path;
    if (!lockPath(taskName, path) || !kiv::platform::pathEntryExists(path))
        return false;
    char buffer[kLockBytes + 1];
    uint64_t length = sizeof(buffer);
    CFileTools(fileNameToWide(path)).readBytes(buffer, length, 0, 0);
    const std::string text(buffer, static_cast<std::size_t>(length));

    if (!text.empty() && text == ownPidText()) {
        logDebug(L"[ProcessManager::isProcessRunningOnComputer] current process is already running");
        return false;
    }
    // A lock counts only for a live process of this user that runs the
    // task's own program: a reused pid or a planted file is stale.
    const int64_t pid = lockedPid(text);
    std::string tried;
    const std::string program = installedFilePath(wideToFileName(taskName), tried);
    if (pid != 0 && isProcessRunning(pid) && ProcessTable::ownedByCaller(pid) && !program.empty() &&
        ProcessTable::programOf(pid) == ProcessTable::resolved(program))
        return true;

    if (!CFileTools::removePath(fileNameToWide(path)))
        logWarn(L"[ProcessManager::isProcessRunningOnComputer] Failed to erase lock for process %ls", taskName.c_str());
    return false;
}

void ProcessManager::setProcessRunning(const std::wstring& taskName, bool running)
{
    std::string path;
    const bool usable = lockPath(taskName, path);
    if (running) {
        // Made 0600 before it is written, as all state is owner-only; the
        // writer keeps the mode of a file that is there.
        if (!usable || !kiv::platform::createPrivateFileIfMissing(path) ||
            !CFileTools(fileNameToWide(path)).writeText(fileNameToWide(ownPidText())))
            logWarn(L"[ProcessManager::setProcessRunning] Failed to write lock file for process %ls", taskName.c_str());
    } else if (!usable || !CFileTools::removePath(fileNameToWide(path))) {
        logWarn(L"[ProcessManager::setProcessRunning] Failed to erase lock for process %ls", taskName.c_str());
    }
}

bool ProcessManager::isProcessLockOurs(const std::wstring& taskName)
{
    std::string path;
    if (!lockPath(taskName, path) || !kiv::platform::pathEntryExists(path))
        return true;
    char buffer[kLockBytes + 1];
    uint64_t length = sizeof(buffer);
    CFileTools(fileNameToWide(path)).readBytes(buffer, length, 0, 0);
    const std::string text(buffer, static_cast<std::size_t>(length));
    return text.empty() || text == ownPidText();
}

bool ProcessManager::setPrivilege(void*, const std::wstring&, bool) { return true; }

void ProcessManager::forget(const QString& key)
{
    QProcess* process = m_tasks.take(key);
    // Deleting a running QProcess kills it: that end is this manager's own.
    expectEnd(process);
    delete process;
}

std::vector<QString> ProcessManager::namesExcept(const std::wstring& keep) const
{
    const QString kept = QString::fromStdWString(keep);
    std::vector<QString> names;
    for (auto it = m_tasks.constBegin(); it != m_tasks.constEnd(); ++it)
        if (kept.isEmpty() || it.key().compare(kept, Qt::CaseInsensitive) != 0)
            names.push_back(it.key());
    return names;
}

void destroyProcessManager()
{
    delete ProcessManager::s_instance;
    ProcessManager::s_instance = nullptr;
}
