/*
 * Builds the surroundings in which the host tests run: program folders filled from the built
 * fixtures, child processes fed through a pipe, and a temporary root with logger and trace file.
 * HostTest::SetUp puts the trace path into the environment, which ChildProcess hands on to the
 * programs it starts. Tests then follow a child from outside, by polling files with waitForText
 * and by collecting its wait status with waitFor.
 */
#include "HostTestSupport.h"

#include "kiv/foundation/CRegistryImpl.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

std::string fixtureDir()
{
    // getenv gives null for an unset variable, from which a std::string must not be built; the
    // empty result is what SetUp checks for.
    const char* dir = std::getenv("KIV_FIXTURE_DIR");
    return dir ? dir : std::string();
}

ModuleFolder::ModuleFolder(const std::string& root, const std::vector<std::string>& fixtures, bool withHost)
{
    // Counts through the whole test process, so two folders under one root get different names,
    // such as program1 and program2.
    static int serial = 0;
    m_path = root + "/program" + std::to_string(++serial);
    fs::create_directories(m_path);
    // chmod sets the mode exactly, whatever the umask took away at creation.
    chmod(m_path.c_str(), 0755);
    for (const std::string& fixture : fixtures)
        add(fixture);
    if (withHost) {
        fs::copy_file(fixtureDir() + "/Kiv", m_path + "/Kiv");
        fs::copy_file(fixtureDir() + "/KivCrashReporter", m_path + "/KivCrashReporter");
        fs::copy_file(fixtureDir() + "/libKivHostWindow.so", m_path + "/libKivHostWindow.so");
    }
}

void ModuleFolder::add(const std::string& fixture, const std::string& name)
{
    // A given name is used as it stands, extension included; only the default gets ".so" appended.
    const std::string target = m_path + "/" + (name.empty() ? fixture + ".so" : name);
    fs::copy_file(fixtureDir() + "/" + fixture + ".so", target);
    chmod(target.c_str(), 0755);
}

// Starts argv[0], which must be a path because posix_spawn does not search PATH. If the pipe or
// the start fails, m_pid is -1 and the other methods do nothing.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& input)
{
    int in[2];
    if (pipe(in) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // Without this the child would hold a write end of its own input pipe and never see the end of
    // the input.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (!input.empty())
        [[maybe_unused]] const ssize_t n = write(in[1], input.data(), input.size());
    // Closing the last write end gives the child end of file after the input, or at once when the
    // input is empty.
    close(in[1]);
}

ChildProcess::~ChildProcess()
{
    // Covers a test that leaves early on a failed assertion: the child is killed and reaped, so
    // none outlives its test.
    if (m_pid > 0 && !m_done) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
}

bool ChildProcess::waitFor(int timeoutMs)
{
    if (m_pid <= 0)
        return false;
    if (m_done)
        return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            // Once reaped, the pid may be given to another process, so m_done keeps later calls
            // from signalling or waiting for it.
            m_done = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &m_status, 0);
    m_done = true;
    return false;
}

void ChildProcess::signal(int number)
{
    if (m_pid > 0 && !m_done)
        kill(m_pid, number);
}

bool waitForText(const std::string& file, const std::string& text, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Looks once before comparing the time, so even a timeout of 0 checks the file.
    do {
        if (readFileBytes(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

int countOf(const std::string& haystack, const std::string& text)
{
    int n = 0;
    // Goes on behind each hit, so overlapping hits count once: "aa" occurs twice in "aaaa". text
    // must not be empty, as its length is the step.
    for (std::size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size()))
        ++n;
    return n;
}

std::vector<std::string> fileLines(const std::string& path)
{
    std::vector<std::string> lines;
    // A file that cannot be opened yields no lines, which a caller has to tell apart from a file
    // without a match.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void HostTest::SetUp()
{
    ASSERT_FALSE(fixtureDir().empty()) << "KIV_FIXTURE_DIR is not set";
    m_root = std::make_unique<TempRoot>();
    chmod(m_root->path().c_str(), 0755);
    m_trace = m_root->path() + "/trace.txt";
    setenv("KIV_FIXTURE_TRACE", m_trace.c_str(), 1);
    // Every level, for this process's logger and for the host programs started.
    CRegistryImpl().setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", LOG_DEBUG);
    m_log = std::make_shared<CBBLog>(L"Kiv.log", false, 0x80000);
    m_log->setLogLevel(LOG_DEBUG);
    setModuleLogger(m_log);
}

void HostTest::TearDown()
{
    // The log lies below the root, so the logger is let go before the root. After finishLog the
    // pointer is already null and this does nothing.
    m_log.reset();
    unsetenv("KIV_FIXTURE_TRACE");
    m_root.reset();
}

std::string HostTest::finishLog()
{
    m_log.reset();
    return readFileBytes(logPath());
}

std::string HostTest::trace() const { return readFileBytes(m_trace); }

std::string HostTest::logPath() const { return m_root->path() + "/ProgramData/Dorvane/Logs/Kiv.log"; }
