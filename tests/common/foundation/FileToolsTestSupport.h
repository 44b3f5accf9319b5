#pragma once
// Small helpers of the file tools' tests: raw files by their bytes, command
// output, and a child process without the test's privileges.

#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/Text.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace filetools_test {

/// A file name's bytes as the wide path the file tools take.
inline CStdStr<wchar_t> W(const std::string& bytes)
{
    return CStdStr<wchar_t>(kiv::platform::fileNameToWide(bytes));
}

/// A wide path back to its bytes.
inline std::string B(const std::wstring& path)
{
    return kiv::platform::wideToFileName(path);
}

/// Writes bytes as the whole file, bypassing the code under test.
inline bool writeRaw(const std::string& path, const std::string& bytes, mode_t mode = 0644)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::fchmod(fd, mode);
    return ::close(fd) == 0 && ok;
}

/// Standard output of a shell command, without its last line feed.
inline std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

/// Single-quoted for the shell.
inline std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/// Runs check in a child process for which mode bits count: as root (as in CI,
/// where chmod 000 stops nothing) the child drops to "nobody" first. Gives the
/// check's result, 254 when the child could not drop its rights, -1 when it died.
inline int runUnprivileged(const std::function<int()>& check)
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::geteuid() == 0) {
            uid_t uid = 65534;
            gid_t gid = 65534;
            if (const passwd* pw = ::getpwnam("nobody")) {
                uid = pw->pw_uid;
                gid = pw->pw_gid;
            }
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(254);
        }
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace filetools_test
