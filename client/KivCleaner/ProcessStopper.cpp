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

// In stopping order; the last two follow the directory service's stop.
const Program kPrograms[] = {
    {"KivTrayIcon", 5},  {"KivStreamer", 3},         {"KivMedia", 3},             {"Kiv", 3},
    {"KivClient", 2},    {"ViVIDodidavoRidari", 20}, {"TzRMStreamerClient", 20}, {"Kiv3GPStreamerClient", 20},
    {"KivTVBuffer", 2},  {"KivTVXml", 2},            {"rtspServer", 2},          {"xmltv", 5},
    {"KivMediaService", 3}, {"VekDirectory", 3},
};
constexpr std::size_t kBeforeDirectory = 12;
constexpr std::size_t kProgramCount = sizeof kPrograms / sizeof kPrograms[0];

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

pid_t ProcessStopper::findProcessByName(const std::string& name) const
{
    if (m_binFolder.empty())
        return 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    const pid_t self = ::getpid();
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end || pid == self)
            continue;
        struct stat st{};
        if (::stat(("/proc/" + std::string(entry->d_name)).c_str(), &st) != 0 || st.st_uid != m_uid)
            continue;
        std::string exe = executableOf(static_cast<pid_t>(pid));
        // A program whose file was replaced or removed while it runs is still ours.
        const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
        const std::size_t slash = exe.rfind('/');
        if (slash == std::string::npos || exe.compare(0, slash, m_binFolder) != 0 || slash != m_binFolder.size())
            continue;
        if (::strcasecmp(exe.c_str() + slash + 1, name.c_str()) == 0) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    ::closedir(proc);
    return found;
}

bool ProcessStopper::killProcess(const std::string& name) const
{
    const pid_t pid = findProcessByName(name);
    if (pid == 0)
        return false;
    // The polite stop first, as closing a program's windows was; then the forced one.
    ::kill(pid, SIGTERM);
    if (!waitGone(pid, std::chrono::milliseconds(3000))) {
        ::kill(pid, SIGKILL);
        waitGone(pid, std::chrono::milliseconds(3000));
    }
    return true;
}

int ProcessStopper::stopEach(std::size_t first, std::size_t last) const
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

int ProcessStopper::stopProcesses(const ServiceControl& services, CleanerLog& log) const
{
    log.line("Stopping KivMediaService");
    services.stopService("KivMediaService");
    int stopped = stopEach(0, kBeforeDirectory);
    log.line("Stopping VekDirectory");
    services.stopService("VekDirectory");
    stopped += stopEach(kBeforeDirectory, kProgramCount);
    return stopped;
}
