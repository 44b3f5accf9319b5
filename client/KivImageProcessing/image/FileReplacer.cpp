/*
 * Replaces a file by writing a temporary one beside it and renaming that over the path, so the old
 * content stays in place until the new is complete.
 */
#include "kiv/image/FileReplacer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool FileReplacer::write(const std::string& path, const void* data, std::size_t length)
{
    if (path.empty() || (length && !data)) return false;
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    // The rename needs rights on the folder only, so a file without any write bit has to be
    // refused here.
    if (exists && (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0)) return false;
    mode_t mode = 0;
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        // The mask can only be read by setting it. With 022 a new file gets 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp creates the file as 0600.
    bool ok = ::fchmod(fd, mode) == 0;
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (ok && done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so the name does not point to unwritten data.
    if (ok) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}
