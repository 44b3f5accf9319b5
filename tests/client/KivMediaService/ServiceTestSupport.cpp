/*
 * Runs a program as a child with piped input and output, and builds the temporary installation
 * that the service tests use. SetUp creates the folders and a shell script as launcher, then
 * stores their paths in the registry, where the service program looks them up. It must therefore
 * come before any service call. Tests then compare the returned output and status, the stored
 * values and the script's record.
 */
#include "ServiceTestSupport.h"

#include "kiv/foundation/CRegistryImpl.h"
#include "kiv/platform/Text.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// The status stays -1 if a pipe or the start fails, on a timeout, and when a signal ends the
// child. Only standard output is captured.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& input, int timeoutMs)
{
    ProgramRun run;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the write end of its own input, or it would never see the end of
    // that input.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // While this copy is open, reading the output could never reach its end.
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return run;
    }
    if (!input.empty())
        [[maybe_unused]] const ssize_t n = write(in[1], input.data(), input.size());
    close(in[1]);

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    bool exited = false;
    // Polls in steps of 50 ms so that exit and deadline are noticed even without output. After the
    // exit it reads on until nothing is waiting, which keeps the last output. It does not insist
    // on end of file, because a process started by the child may still hold the pipe.
    for (;;) {
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n > 0)
                run.output.append(buffer, static_cast<std::size_t>(n));
            else if (exited)
                break;
        }
        // Once the child has been reaped, its id must not be waited for again.
        if (!exited && waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        if (exited && poll(&fd, 1, 0) <= 0)
            break;
        if (!exited && std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(out[0]);
            return run;
        }
    }
    close(out[0]);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void ServiceTest::SetUp()
{
    m_root = std::make_unique<TempRoot>();
    // The stand-in launcher may run as another user: it must reach its files.
    chmod(m_root->path().c_str(), 0755);
    m_install = m_root->path() + "/install";
    m_units = m_root->path() + "/units";
    const std::string records = m_root->path() + "/records";
    std::filesystem::create_directories(m_install + "/bin");
    std::filesystem::create_directories(m_units);
    std::filesystem::create_directories(records);
    chmod(m_install.c_str(), 0755);
    chmod((m_install + "/bin").c_str(), 0755);
    // Open to everyone because the launcher may run as another user and has to create its record
    // here. The install folders stay at 0755, since the service refuses folders that the group can
    // write.
    chmod(records.c_str(), 0777);
    m_launches = records + "/launches.txt";
    const std::string launcher = m_install + "/bin/KivLauncher";
    // The shell expands user, folder and arguments at launch, giving a line such as "nobody
    // /tmp/x/install/bin --fromService". Appending keeps one line per launch.
    std::ofstream(launcher) << "#!/bin/sh\necho \"$(id -un) $(pwd) $*\" >> " << m_launches << "\n";
    chmod(launcher.c_str(), 0755);

    CRegistryImpl registry;
    registry.setString(L"Software\\Dorvane\\Kiv", L"InstallDir", kiv::platform::utf8ToWide(m_install + "/"));
    registry.setString(L"Software\\Dorvane\\Kiv\\Config", L"service.unitFolder", kiv::platform::utf8ToWide(m_units));
}

ProgramRun ServiceTest::service(const std::vector<std::string>& args, const std::string& input)
{
    std::vector<std::string> argv{binDir() + "/KivMediaService"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, input);
}

std::string ServiceTest::stored(const std::string& name) const
{
    std::wstring value;
    // Keeps an absent value apart from one that is stored but empty.
    if (!CRegistryImpl().getString(L"Software\\Dorvane\\Kiv", kiv::platform::utf8ToWide(name), value))
        return "<missing>";
    return kiv::platform::wideToUtf8(value);
}
