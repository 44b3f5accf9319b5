#include "kiv/launcher/KivExeInterface.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/process/ProcessManager.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Spawn.h"
#include "kiv/platform/Text.h"

#include <QObject>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const wchar_t* const kVekClientKey = L"Software\\Dorvane\\Kiv\\VekClient";
const wchar_t* const kValidLogin = L"ValidLogin";
/// "ValidLogin" before the check has answered: -1.
const DWORD kNoAnswer = 0xFFFFFFFFu;

std::wstring translated(const char* text) { return QObject::tr(text).toStdWString(); }

/// Writes all of data to fd; a child that went away ends the writing (no SIGPIPE).
void sendAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

/// Reaps pid if it has ended; true then, with its exit code (-1 when it did not end by exit).
bool reaped(pid_t pid, int& code)
{
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == 0)
        return false;
    code = got == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

/// Waits up to limit for pid to end; true when it did.
bool waitUpTo(pid_t pid, std::chrono::milliseconds limit, int& code)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped(pid, code)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// The exit code of a child, -1 when it did not end by exit. A child that
/// runs past the limit is asked to end, then killed: a hung job must not
/// freeze the program that waits for it, and it counts as failed.
int waitForExit(pid_t pid, const wchar_t* job, const KivExeInterface::JobLimits& limits)
{
    int code = -1;
    if (waitUpTo(pid, std::chrono::milliseconds(limits.runMs), code))
        return code;
    logError(L"[KivExeInterface::runKivJob] %ls did not end within %d ms: stopping it", job, limits.runMs);
    ::kill(pid, SIGTERM);
    if (!waitUpTo(pid, std::chrono::milliseconds(limits.termGraceMs), code)) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return -1;
}

/// Reaps a child that nobody waits for, whenever it ends.
void reapWhenDone(pid_t pid)
{
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

/// Closes a descriptor when it goes out of scope.
struct FdGuard {
    int fd{-1};
    ~FdGuard()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

KivExeInterface::KivExeInterface(std::string programFolder) : KivExeInterface(std::move(programFolder), JobLimits{}) {}

KivExeInterface::KivExeInterface(std::string programFolder, JobLimits limits)
    : m_folder(std::move(programFolder)), m_limits(limits)
{
    if (m_folder.empty()) {
        // Found like every program of the installation: beside this one,
        // else in the bin folder (a program run from elsewhere, as the
        // control panel's tests are).
        std::string tried;
        const std::string found = ProcessManager::installedFilePath("Kiv", tried);
        const std::string exe = found.empty() ? kiv::platform::executablePath() : found;
        const std::size_t slash = exe.rfind('/');
        m_folder = slash == std::string::npos ? "." : exe.substr(0, slash == 0 ? 1 : slash);
    }
}

int KivExeInterface::runKivJob(const std::vector<std::wstring>& arguments, bool wait, const std::wstring& input) const
{
    const std::string program = m_folder + "/Kiv";
    std::vector<std::string> words{program};
    for (const std::wstring& argument : arguments)
        words.push_back(kiv::platform::wideToUtf8(argument));

    // A socket pair rather than a pipe: send() with MSG_NOSIGNAL, so a child
    // that ends before reading cannot kill the launcher with SIGPIPE.
    FdGuard ours, theirs;
    if (!input.empty()) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return -1;
        ours.fd = pair[0];
        theirs.fd = pair[1];
    }
    kiv::platform::SpawnOptions options;
    options.folder = m_folder;
    options.input = theirs.fd;
    const pid_t pid = kiv::platform::spawnProgram(program, words, options);
    if (pid < 0)
        return -1;
    ::close(theirs.fd);
    theirs.fd = -1;

    if (ours.fd >= 0) {
        std::string line = kiv::platform::wideToUtf8(input);
        line.push_back('\n');
        sendAll(ours.fd, line);
        line.assign(line.size(), '\0'); // the input is a password
        ::close(ours.fd);
        ours.fd = -1;
    }
    if (wait)
        return waitForExit(pid, arguments.empty() ? L"Kiv" : arguments.front().c_str(), m_limits);
    // The caller gets the pid and no duty: a detached waiter reaps the child.
    // It touches nothing but the pid, so the process may end while it waits.
    std::thread([pid] { reapWhenDone(pid); }).detach();
    return static_cast<int>(pid);
}

void KivExeInterface::launchIRConfig(bool configure) const
{
    if (!configure) {
        // The clean-up runs on its own; whether it starts does not matter here.
        runKivJob({L"KivIR.so", L"-clean"}, false);
        return;
    }
    if (runKivJob({L"KivIR.so", L"-configure"}, true) != 0) {
        logError(L"[KivExeInterface::launchIRConfig] an error occured while launching IR Config");
        throw KivAPIException(-1, translated("error occured while launching IR Config").c_str());
    }
}

void KivExeInterface::addFirstLogin(const std::wstring& login, const std::wstring& password) const
{
    if (login.empty() || password.empty()) {
        logError(L"[KivExeInterface::addFirstLogin] login or password not set");
        throw KivAPIInvalidParameterException();
    }
    if (runKivJob({L"KivMedia.so", login, L"-password", L"-"}, true, password) != 0) {
        logError(L"[KivExeInterface::addFirstLogin] Failed to add first login to KivMedia");
        throw KivAPIException(-1, translated("Error trying to save your login.").c_str());
    }
}

bool KivExeInterface::isAccountAvailable(const std::wstring& login, const std::wstring& password) const
{
    if (login.empty() || password.empty()) {
        logError(L"[KivExeInterface::isAccountAvailable] login or password not set");
        throw KivAPIInvalidParameterException();
    }
    // An answer left by an earlier check must not pass for this one.
    DWORD previous = 0;
    if (!CRegistry::getInstance()->getDWORD(kVekClientKey, kValidLogin, previous) || previous != kNoAnswer)
        CRegistry::getInstance()->setDWORD(kVekClientKey, kValidLogin, kNoAnswer);
    if (runKivJob({L"VekClient.so", L"--checkpassword", L"-login", login, L"-password", L"-"}, true, password) != 0) {
        logError(L"[KivExeInterface::isAccountAvailable] Call to VekClient failed");
        throw KivAPIReInstallException(translated("Cannot verify the login and password").c_str());
    }
    DWORD answer = 0;
    if (!CRegistry::getInstance()->getDWORD(kVekClientKey, kValidLogin, answer))
        answer = kNoAnswer;
    switch (answer) {
    case 0:
        return true;
    case 1:
        return false;
    case 2:
    case 5:
        throw KivAPIConnectionFailedException(translated("No Internet connection").c_str());
    case 3:
        throw KivAPIAlreadyExistingException(translated("This account is already running on another computer").c_str());
    case 4:
        throw KivAPIException(-1, translated("Please enter a login and password").c_str());
    default:
        throw KivAPIException(-1, translated("Cannot verify the login and password").c_str());
    }
}

bool KivExeInterface::isLibraryAccount(const std::wstring& login, const std::wstring& password) const
{
    if (login.empty() || password.empty()) {
        logError(L"[KivExeInterface::isLibraryAccount] login or password not set");
        throw KivAPIInvalidParameterException();
    }
    const int code = runKivJob({L"KivMedia.so", login, L"-checkpassword", L"-"}, true, password);
    if (code == 0)
        return true;
    if (code == 1)
        return false;
    logError(L"[KivExeInterface::isLibraryAccount] the library could not be asked");
    throw KivAPIReInstallException(translated("Cannot verify the login and password").c_str());
}

void KivExeInterface::startTask(const wchar_t* task, const QStringList& arguments) const
{
    const std::string program = ProcessManager::taskProgramPath(task, "KivExeInterface::startTask");
    if (program.empty() || !ProcessManager::startDetachedProgram(program, arguments))
        logWarn(L"[KivExeInterface::startTask] %ls did not start", task);
}

void KivExeInterface::startSetupWizard(const QStringList& arguments) const { startTask(L"KivSetupWizard", arguments); }

void KivExeInterface::startTVSetupWizard(const std::wstring& login, const std::wstring& tunerType) const
{
    QStringList arguments{QStringLiteral("-tv"), QString::fromStdWString(login)};
    if (!tunerType.empty())
        arguments << QStringLiteral("-tuner") << QString::fromStdWString(tunerType);
    startSetupWizard(arguments);
}

void KivExeInterface::refreshTrayIcon() const { startTask(L"KivLauncher", {QStringLiteral("--refreshTrayIcon")}); }

void KivExeInterface::restartKiv() const { startTask(L"KivLauncher", {QStringLiteral("--restartKiv")}); }

void KivExeInterface::startKivIR() const
{
    if (ProcessManager::isProcessRunningOnComputer(L"KivIR"))
        return;
    startTask(L"KivIR", {});
}

void KivExeInterface::stopLauncher(int64_t pid) const
{
    const int budgetMs = 30000;
    if (pid != 0)
        ProcessManager::getInstance()->stopDetachedTaskWithPid(pid, budgetMs);
    else
        ProcessManager::getInstance()->stopDetachedTaskWithId(L"KivLauncher", budgetMs);
}
