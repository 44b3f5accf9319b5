/*
 * Runs a function in a forked child that first enters its own user namespace and lowers the limit
 * there, leaving the parent's limit alone.
 */
#include "WatchLimit.h"

#include <cstdio>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

int withWatchLimit(int limit, int (*body)(const std::string&), const std::string& argument)
{
    // Read before unshare, since the ids are unmapped in the new namespace until the maps are
    // written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    if (child == 0) {
        auto put = [](const char* file, const std::string& text) {
            FILE* f = std::fopen(file, "w");
            const bool ok = f && std::fputs(text.c_str(), f) >= 0;
            // The text is buffered, so a refusal by the kernel may show up only in fclose.
            return f && std::fclose(f) == 0 && ok;
        };
        // The order matters: an unprivileged process may write gid_map only after setgroups is
        // denied.
        if (::unshare(CLONE_NEWUSER) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            !put("/proc/sys/user/max_inotify_watches", std::to_string(limit)))
            ::_exit(99);
        ::_exit(body(argument));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
    // 99 is reserved for a failed setup, so body must not return it.
    return WEXITSTATUS(status) == 99 ? -1 : WEXITSTATUS(status);
}
