#include "ProcessStopper.h"

#include "CleanerLog.h"
#include "ServiceControl.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct Program {
    const char* name;
    int extraAttempts;
};

// In stopping order. This system's programs come first: the service, which
// starts the launcher, and the crash reporter, which restarts it; then the
// launcher, which restarts the module host and the widget runtime when they
// end; then the module host, which starts one stream engine per stream; then
// the rest. The older product's table follows, its last two after the
// directory service's stop.
const Program kPrograms[] = {
    {"KivMediaService", 3}, {"KivCrashReporter", 5}, {"KivLauncher", 20},     {"Kiv", 20},
    {"KivStreamerClient", 50}, {"ZumletManager", 5}, {"KivControlPanel", 5}, {"KivSetupWizard", 5},
    {"vekdirectory", 5},
    {"KivTrayIcon", 5},  {"KivStreamer", 3},         {"KivMedia", 3},             {"Kiv", 3},
    {"KivClient", 2},    {"ViVIDodidavoRidari", 20}, {"TzRMStreamerClient", 20}, {"Kiv3GPStreamerClient", 20},
    {"KivTVBuffer", 2},  {"KivTVXml", 2},            {"rtspServer", 2},          {"xmltv", 5},
    {"KivMediaService", 3}, {"VekDirectory", 3},
};
constexpr std::size_t kOlderProduct = 9;
constexpr std::size_t kBeforeDirectory = kOlderProduct + 12;
constexpr std::size_t kProgramCount = sizeof kPrograms / sizeof kPrograms[0];

// The older product's programs keep the table's number of attempts per pass;
// the sweep leaves them to it.
bool isOlderProductName(const std::string& name)
{
    for (std::size_t i = kOlderProduct; i < kProgramCount; ++i)
        if (::strcasecmp(kPrograms[i].name, name.c_str()) == 0)
            return true;
    return false;
}

std::string executableOf(pid_t pid)
{
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// A process that has ended (a zombie included) has no executable any more.
bool waitGone(pid_t pid, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!executableOf(pid).empty()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

ProcessStopper::ProcessStopper(const std::string& binFolder, uid_t uid) : m_uid(uid)
{
    if (binFolder.empty())
        return;
    char resolved[PATH_MAX];
    if (::realpath(binFolder.c_str(), resolved))
        m_binFolder = resolved;
}

std::string ProcessStopper::programOf(pid_t pid) const
{
    struct stat st{};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != m_uid)
        return std::string();
    std::string exe = executableOf(pid);
    // A program whose file was replaced or removed while it runs is still ours.
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos || slash != m_binFolder.size() || exe.compare(0, slash, m_binFolder) != 0)
        return std::string();
    return exe.substr(slash + 1);
}

std::vector<pid_t> ProcessStopper::processes() const
{
    std::vector<pid_t> found;
    if (m_binFolder.empty())
        return found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    const pid_t self = ::getpid();
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end || pid == self)
            continue;
        if (!programOf(static_cast<pid_t>(pid)).empty())
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

pid_t ProcessStopper::findProcessByName(const std::string& name) const
{
    for (const pid_t pid : processes())
        if (::strcasecmp(programOf(pid).c_str(), name.c_str()) == 0 && m_unstoppable.count(pid) == 0)
            return pid;
    return 0;
}

bool ProcessStopper::stop(pid_t pid)
{
    // The polite stop first, as closing a program's windows was; then the forced one.
    ::kill(pid, SIGTERM);
    if (waitGone(pid, std::chrono::milliseconds(3000)))
        return true;
    ::kill(pid, SIGKILL);
    if (waitGone(pid, std::chrono::milliseconds(3000)))
        return true;
    m_unstoppable.insert(pid);
    return false;
}

bool ProcessStopper::killProcess(const std::string& name)
{
    const pid_t pid = findProcessByName(name);
    if (pid == 0)
        return false;
    stop(pid);
    return true;
}

int ProcessStopper::stopEach(std::size_t first, std::size_t last)
{
    int stopped = 0;
    for (std::size_t i = first; i < last; ++i) {
        for (int attempt = 0; attempt <= kPrograms[i].extraAttempts; ++attempt) {
            if (!killProcess(kPrograms[i].name))
                break;
            ++stopped;
        }
    }
    return stopped;
}

int ProcessStopper::stopProcesses(const ServiceControl& services, CleanerLog& log)
{
    log.line("Stopping KivMediaService");
    services.stopService("KivMediaService");
    int stopped = stopEach(0, kBeforeDirectory);
    log.line("Stopping VekDirectory");
    services.stopService("VekDirectory");
    stopped += stopEach(kBeforeDirectory, kProgramCount);
    // Whatever else still runs from the installation (a helper the tables do
    // not name) would go on from deleted files: it is stopped too.
    for (const pid_t pid : processes()) {
        if (m_unstoppable.count(pid) || isOlderProductName(programOf(pid)))
            continue;
        stop(pid);
        ++stopped;
    }
    for (const pid_t pid : m_unstoppable) {
        const std::string name = programOf(pid);
        if (!name.empty())
            log.line("Could not stop %s (pid %d)", name.c_str(), static_cast<int>(pid));
    }
    return stopped;
}
