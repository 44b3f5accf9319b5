#include "kiv/platform/Spawn.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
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
    const pid_t pid = spawnProgram(program, argv, options);
    if (pid < 0)
        return false;
    // The waiter touches nothing but the pid, so the caller may end first.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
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
