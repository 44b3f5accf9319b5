#include "kiv/platform/Spawn.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <pthread.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace kiv::platform {

namespace {

/// Owns the file actions of one spawn.
struct Actions {
    posix_spawn_file_actions_t value;
    Actions() { posix_spawn_file_actions_init(&value); }
    ~Actions() { posix_spawn_file_actions_destroy(&value); }
};

} // namespace

pid_t spawnProgram(const std::string& program, const std::vector<std::string>& argv, const SpawnOptions& options)
{
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& word : argv)
        pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);

    Actions actions;
    if (options.input >= 0)
        posix_spawn_file_actions_adddup2(&actions.value, options.input, 0);
    else if (options.input == -1)
        posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0);
    if (!options.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions.value, options.folder.c_str());
    // After the dup2: only 0, 1 and 2 reach the program (glibc uses close_range,
    // falling back to the list of /proc/self/fd).
    posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);

    pid_t pid = -1;
    const int rc = options.searchPath
                       ? ::posix_spawnp(&pid, program.c_str(), &actions.value, nullptr, pointers.data(), environ)
                       : ::posix_spawn(&pid, program.c_str(), &actions.value, nullptr, pointers.data(), environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

bool spawnDetached(const std::string& program, const std::vector<std::string>& argv, const SpawnOptions& options)
{
    // Everything the children use is made before fork: they only make system calls.
    std::vector<char*> pointers;
    for (const std::string& word : argv)
        pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    // A double fork: the program is reparented, is no child of the caller and
    // leaves no zombie; a failed exec comes back as its errno on the pipe.
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (middle == 0) {
        ::setsid();
        if (options.input >= 0)
            ::dup2(options.input, 0);
        else if (options.input == -1) {
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0 && null != 0) {
                ::dup2(null, 0);
                ::close(null);
            }
        }
        if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0)
            ::_exit(127);
        closeInheritedDescriptors(); // the report pipe is close-on-exec already
        const pid_t child = ::fork();
        if (child == 0) {
            if (options.searchPath)
                ::execvp(program.c_str(), pointers.data());
            else
                ::execve(program.c_str(), pointers.data(), environ);
            const int error = errno;
            [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(child < 0 ? 127 : 0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    if (n > 0) {
        errno = error;
        return false;
    }
    return true;
}

int replaceProcess(const std::string& program, const std::vector<std::string>& argv, const std::string& folder)
{
    std::vector<char*> pointers;
    for (const std::string& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    char here[PATH_MAX];
    const bool knowHere = ::getcwd(here, sizeof here) != nullptr;
    if (!folder.empty() && ::chdir(folder.c_str()) != 0)
        return errno;
    closeInheritedDescriptors();
    sigset_t none;
    sigset_t old;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, &old);
    ::execve(program.c_str(), pointers.data(), environ);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!folder.empty() && knowHere) {
        // Back where the caller ran; should that folder have gone meanwhile, it stays in the program's.
        [[maybe_unused]] const int back = ::chdir(here);
    }
    return error;
}

void closeInheritedDescriptors()
{
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    struct rlimit limit;
    int last = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        last = static_cast<int>(limit.rlim_cur < 1048576 ? limit.rlim_cur : 1048576);
    for (int fd = 3; fd < last; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace kiv::platform
