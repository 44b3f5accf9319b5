#include "UserSettingsMover.h"

#include "CleanerLog.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A rename lasts only once its folder's entry is on the disk.
void syncFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool renameDurably(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return false;
    syncFolderOf(to);
    return true;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool isFolder(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

UserSettingsMover::UserSettingsMover(std::string dataFolder, std::string userDatabase, CleanerLog& log)
    : m_dataFolder(std::move(dataFolder)), m_userDatabase(std::move(userDatabase)), m_log(log)
{
}

bool UserSettingsMover::copyFile(const std::string& source, const std::string& target, bool overwrite)
{
    struct stat st{};
    if (!overwrite && ::lstat(target.c_str(), &st) == 0)
        return false;
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const std::string temporary = target + ".part";
    ::unlink(temporary.c_str());
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = writeAll(out, buffer, static_cast<std::size_t>(n));
    }
    ::close(in);
    if (out >= 0) {
        ok = ::fsync(out) == 0 && ok;
        ok = ::close(out) == 0 && ok;
    }
    // rename replaces a link at the target rather than writing through it.
    if (!ok || !renameDurably(temporary, target)) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool UserSettingsMover::moveUserSettings(bool aside) const
{
    if (m_dataFolder.empty())
        return false;
    const std::string backFolder = m_dataFolder + ".back";
    const std::string from = aside ? m_dataFolder : backFolder;
    const std::string to = aside ? backFolder : m_dataFolder;
    if (renameDurably(from, to))
        return true;
    m_log.line("Failed to move user settings, code %d", errno);
    const std::string backDatabase = m_userDatabase + ".back";
    if (aside)
        copyFile(m_userDatabase, backDatabase, true);
    else
        copyFile(backDatabase, m_userDatabase, true);
    return false;
}

bool UserSettingsMover::moveTVSettings(const std::string& installDir) const
{
    const std::string oldFolder = installDir + "/KIVTV/KivTVXML";
    if (installDir.empty() || m_dataFolder.empty() || !isFolder(oldFolder + "/Data"))
        return false;
    const std::string tvFolder = m_dataFolder + "/KivTV";
    ::mkdir(tvFolder.c_str(), 0755);
    const bool moved = renameDurably(oldFolder + "/Data", tvFolder + "/Data");
    if (!moved)
        m_log.line("Failed to move TV settings, code %d", errno);
    copyFile(oldFolder + "/xmltvdd", installDir + "/bin/xmltvdd", false);
    return moved;
}
