#include "ServiceWrapper.h"
#include "ServiceUnit.h"

#include "kiv/platform/Spawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

const char kCreateFailed[] = "Could not create new service.  Check the username and password, then try again.";
constexpr char kEscape = 0x1b;

int g_stopPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_stopPipe[1], &byte, 1);
    errno = saved;
}

bool fileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Puts the terminal into single-key mode for its life, so that Escape arrives alone.
class RawTerminal {
public:
    RawTerminal()
    {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios raw = m_saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        m_active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal()
    {
        if (m_active)
            tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    termios m_saved{};
    bool m_active{false};
};

} // namespace

ServiceWrapper::ServiceWrapper(std::string name, std::ostream& out) : m_name(std::move(name)), m_out(out) {}

void ServiceWrapper::printUsage(std::ostream& out)
{
    out << "usage: Server.exe <option>  \n\n"
        << "options: -install serviceName\n"
        << "         -console\n"
        << "         -start\n"
        << "         -stop\n"
        << "         -uninstall\n"
        << "Example: MyService.exe -install serviceName [domain username password ]\n";
    out.flush();
}

int ServiceWrapper::fail(const std::string& text)
{
    m_out << "error: \n" << text << "\n";
    m_out.flush();
    return 1;
}

bool ServiceWrapper::openManager()
{
    if (!ServiceUnit::isValidServiceName(m_name)) {
        fail("Invalid service name: " + m_name);
        return false;
    }
    m_folder = ServiceUnit::configuredFolder();
    struct stat info;
    if (stat(m_folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        fail("Could not connect to SCM dataase");
        return false;
    }
    return true;
}

bool ServiceWrapper::systemdRunning() { return fileExists("/run/systemd/system"); }

bool ServiceWrapper::systemctl(const std::string& verb, const std::string& unit)
{
    std::vector<std::string> words{"systemctl", "--quiet", verb};
    if (!unit.empty())
        words.push_back(unit);
    kiv::platform::SpawnOptions options;
    options.input = -2;
    options.searchPath = true;
    const pid_t pid = kiv::platform::spawnProgram("systemctl", words, options);
    if (pid < 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int ServiceWrapper::install(const std::string& user, const std::string& domain, bool withLogin)
{
    if (!openManager())
        return 1;
    if (withLogin && !ServiceUnit::isValidUserName(user))
        return fail("Unknown or unsuitable user name: " + user);

    if (!m_startup.storeCredentials(withLogin ? user : std::string(), withLogin ? domain : std::string()))
        return fail("Could not store the login");

    const ServiceUnit unit(m_name, m_folder);
    if (fileExists(unit.path()))
        return 0; // an existing service: nothing more, as before
    if (!withLogin)
        return fail(kCreateFailed); // no user to run the launcher as

    std::string why;
    const std::string launcher = m_startup.launcherPath(why);
    if (launcher.empty())
        return fail(why);

    // Written aside and renamed, so that systemd never reads half a unit.
    const std::string temporary = unit.path() + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << unit.text(user, launcher);
        file.close();
        if (!file || chmod(temporary.c_str(), 0644) != 0 || rename(temporary.c_str(), unit.path().c_str()) != 0) {
            std::remove(temporary.c_str());
            return fail(kCreateFailed);
        }
    }
    if (systemdRunning() && (!systemctl("daemon-reload", "") || !systemctl("enable", unit.unitName())))
        return fail("systemctl could not enable " + unit.unitName());
    m_out << "Service installed!\n";
    m_out.flush();
    return 0;
}

int ServiceWrapper::uninstall()
{
    if (!openManager())
        return 1;
    const ServiceUnit unit(m_name, m_folder);
    if (!fileExists(unit.path()))
        return 0;
    if (systemdRunning() && !systemctl("disable", unit.unitName()))
        return fail("DeleteService failed");
    if (std::remove(unit.path().c_str()) != 0)
        return fail("DeleteService failed");
    if (systemdRunning())
        systemctl("daemon-reload", "");
    m_out << "Service uninstalled!\n";
    m_out.flush();
    return 0;
}

int ServiceWrapper::start()
{
    if (!openManager())
        return 1;
    const ServiceUnit unit(m_name, m_folder);
    if (!fileExists(unit.path()))
        return fail("Could not get handle to service");
    if (!systemdRunning() || !systemctl("start", unit.unitName()))
        return fail("StartService failed");
    m_out << "Service started!\n";
    m_out.flush();
    return 0;
}

int ServiceWrapper::stop()
{
    if (!openManager())
        return 1;
    const ServiceUnit unit(m_name, m_folder);
    if (!fileExists(unit.path()))
        return 0;
    if (!systemdRunning() || !systemctl("stop", unit.unitName()))
        return fail("ControlService failed");
    m_out << "Service stopped!\n";
    m_out.flush();
    return 0;
}

int ServiceWrapper::runConsole(int relaunchDelayMs)
{
    if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("Could not create the stop event");
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt, oldTerm;
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    RawTerminal terminal;

    using Clock = std::chrono::steady_clock;
    pid_t child = -1;
    Clock::time_point nextLaunch = Clock::now();
    bool watchInput = true;
    bool stop = false;
    while (!stop) {
        if (child < 0 && Clock::now() >= nextLaunch) {
            std::string why;
            child = m_startup.startLauncher(why);
            if (child < 0) {
                if (!why.empty())
                    fail(why);
                nextLaunch = Clock::now() + std::chrono::milliseconds(relaunchDelayMs);
            }
        }
        if (child > 0) {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127))
                    fail("The launcher could not be started");
                child = -1;
                nextLaunch = Clock::now() + std::chrono::milliseconds(relaunchDelayMs);
            }
        }
        pollfd fds[2] = {{g_stopPipe[0], POLLIN, 0}, {watchInput ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 2, 200) <= 0)
            continue;
        if (fds[0].revents & POLLIN)
            stop = true;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char bytes[64];
            const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
            if (n <= 0)
                watchInput = false; // end of input: only a signal stops now
            for (ssize_t i = 0; i < n; ++i)
                stop = stop || bytes[i] == kEscape;
        }
    }
    // The launched program keeps running; only the waiting ends.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    close(g_stopPipe[0]);
    close(g_stopPipe[1]);
    g_stopPipe[0] = g_stopPipe[1] = -1;
    return 0;
}
