/*
 * Builds a throwaway installation for the clean-up tests and populates it with real processes. The
 * constructor points the environment and the registry at folders under the temporary root; stub
 * programs are then copied in and started, and their pids are kept so that the destructor can end
 * them. Both start overloads fork and hand the pid to started, which waits until /proc shows the
 * new program image. Until then the child still looks like the test program itself, and a search
 * by program path would miss it.
 */
#include "CleanerFixture.h"

#include "ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
extern char** environ;

CleanerFixture::CleanerFixture()
{
    // mkdtemp writes the final name over the six X characters, so it needs a writable string. On
    // failure m_outside stays empty and the destructor skips its removal.
    std::string tmpl = (fs::temp_directory_path() / "kivcleaner-outside-XXXXXX").string();
    m_outside = mkdtemp(&tmpl[0]) ? tmpl : std::string();
    setenv("XDG_CONFIG_HOME", (root() + "/.config").c_str(), 1);
    fs::create_directories(installDir() + "/bin");
    fs::create_directories(unitFolder());
    kivreg({"set", "Software\\Dorvane\\Kiv", "InstallDir", "--string", installDir()});
    kivreg({"set", "Software\\Dorvane\\Kiv\\Config", "service.unitFolder", "--string", unitFolder()});
}

CleanerFixture::~CleanerFixture()
{
    // An ended child stays a zombie, and keeps its pid, until waitpid reaps it here; nothing else
    // in this class reaps.
    for (pid_t pid : m_started) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // What the started programs started in turn (a launcher's module host)
    // would outlive the test and hold its output open.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Processes are the entries named by digits alone; names such as "self" are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
        // The slash keeps /tmp/a from matching /tmp/ab/x. A link that cannot be read sets ec and
        // the process is left alone.
        if (!ec && exe.compare(0, root().size() + 1, root() + "/") == 0)
            ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
    }
    if (!m_outside.empty())
        fs::remove_all(m_outside, ec);
}

int CleanerFixture::kivreg(const std::vector<std::string>& arguments, std::string* output) const
{
    std::vector<std::string> words{KIV_KIVREG};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return ChildProcess::run(words, output);
}

std::string CleanerFixture::installStub(const std::string& folder, const std::string& name) const
{
    fs::create_directories(folder);
    const std::string path = folder + "/" + name;
    // A real copy and not a link: /proc/<pid>/exe must name the stub's own path, and a link would
    // resolve to /bin/sleep.
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms(0755));
    return path;
}

pid_t CleanerFixture::start(const std::string& program, uid_t asUser)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group changes first, because after setuid the process may no longer have the right
        // to change it. An asUser of -1 keeps the current user.
        if (asUser != static_cast<uid_t>(-1) && (::setgid(65534) != 0 || ::setuid(asUser) != 0))
            ::_exit(126);
        ::execl(program.c_str(), program.c_str(), "120", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return started(pid, program);
}

pid_t CleanerFixture::start(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execv needs the closing null. The pointers borrow from program and arguments, which outlive
    // the call.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return started(pid, program);
}

pid_t CleanerFixture::started(pid_t pid, const std::string& program)
{
    // Recorded before the wait, so the destructor ends the process even if its image does not show
    // up in time.
    m_started.push_back(pid);
    // Started once its own program image is in place.
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // 500 rounds of 10 ms wait about 5 seconds at most; the pid is returned either way.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::read_symlink(link, ec) == fs::path(program))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

bool CleanerFixture::running(pid_t pid)
{
    std::error_code ec;
    // A zombie has no readable exe link, so it gives an empty path just as a vanished pid does.
    return !fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).empty();
}

void CleanerFixture::writeFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::map<std::string, std::string> CleanerFixture::snapshot(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    std::error_code ec;
    // A folder that cannot be opened sets ec at once and yields an empty map.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string relative = p.lexically_relative(folder).string();
        // Asked before is_directory, which follows links and would report a link to a folder as a
        // folder.
        if (it->is_symlink())
            entries[relative] = "-> " + fs::read_symlink(p).string();
        else if (it->is_directory())
            entries[relative] = "<dir>";
        else
            entries[relative] = readFileBytes(p.string());
    }
    return entries;
}
