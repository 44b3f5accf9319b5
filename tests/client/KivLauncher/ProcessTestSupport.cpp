#include "ProcessTestSupport.h"

#include "kiv/foundation/ProcessTable.h"
#include "kiv/process/ProcessManager.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

std::string fixtureDir() { return KIV_LAUNCHER_FIXTURE_DIR; }

void ensureQtApplication()
{
    if (!QCoreApplication::instance()) {
        // Qt keeps references to argc and argv as long as the application object lives, so both
        // have to outlast this call.
        static int argc = 1;
        static char name[] = "kivlauncher_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

int64_t nowMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t millisSince(int64_t t0) { return nowMillis() - t0; }

void InstallTest::SetUp()
{
    ensureQtApplication();
    m_root = std::make_unique<TempRoot>();
    m_log = std::make_unique<LogCapture>();
    m_install = m_root->path() + "/install";
    m_bin = m_install + "/bin";
    fs::create_directories(m_bin);
    // Set explicitly because the mode of a newly created folder depends on the umask of whoever
    // runs the tests.
    fs::permissions(m_install, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(m_bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                                    kiv::platform::fileNameToWide(m_install)));
}

void InstallTest::TearDown()
{
    destroyProcessManager();
    std::vector<int64_t> pids;
    ProcessTable::ownProcesses(pids);
    // The closing slash keeps a neighbour such as install/bin2/x from matching the prefix
    // install/bin.
    const std::string bin = ProcessTable::resolved(m_bin) + "/";
    for (const int64_t pid : pids)
        if (ProcessTable::programOf(pid).rfind(bin, 0) == 0)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    m_log.reset();
    m_root.reset();
}

void InstallTest::install(const std::string& fixture, const std::string& name)
{
    const fs::path target = fs::path(m_bin) / name;
    fs::copy_file(fs::path(fixtureDir()) / fixture, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

std::vector<std::string> InstallTest::traceLines(const std::string& file) const
{
    std::vector<std::string> lines;
    std::ifstream in(m_root->path() + "/" + file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string InstallTest::waitForTrace(const std::string& prefix, int timeoutMs, const std::string& file) const
{
    const int64_t t0 = nowMillis();
    // The loop body runs before the clock is checked, so even a timeout of 0 looks once.
    do {
        for (const std::string& line : traceLines(file))
            if (line.rfind(prefix, 0) == 0)
                return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (millisSince(t0) < timeoutMs);
    return std::string();
}

int64_t InstallTest::tracedPid(const std::string& name, int timeoutMs) const
{
    // The space ends the name: "app " does not match a line of "app2". From "app 412" the number
    // after the space gives 412, and 0 means no line came in time.
    const std::string line = waitForTrace(name + " ", timeoutMs);
    if (line.empty())
        return 0;
    return std::stoll(line.substr(name.size() + 1));
}

pid_t spawnProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first element must be a path to the program.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    return pid;
}

bool reapWithin(pid_t pid, int timeoutMs, int* status)
{
    const int64_t t0 = nowMillis();
    do {
        int reaped = 0;
        // With WNOHANG the result is 0 while the child still runs. An error, as for a pid that is
        // not our child, also counts as "not yet" and ends in false at the limit.
        if (waitpid(pid, &reaped, WNOHANG) == pid) {
            if (status)
                *status = reaped;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (millisSince(t0) < timeoutMs);
    return false;
}

bool goneWithin(int64_t pid, int timeoutMs)
{
    const int64_t t0 = nowMillis();
    do {
        // Nothing is reaped here, so this also serves for processes that are not our children.
        if (!ProcessTable::isAlive(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (millisSince(t0) < timeoutMs);
    return false;
}
