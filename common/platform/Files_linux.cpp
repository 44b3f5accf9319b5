/*
 * Wraps the system's file calls for reading, writing, querying, renaming and copying, and for
 * folders that belong to one user alone. Failures come back as return values or empty strings.
 * Reads and writes go on after interruptions and partial transfers, and the copy is built on these
 * loops. The private sub-folder function combines the temporary folder, the user id and the
 * ownership check, which it repeats for each level of the path.
 */
#include "kiv/platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kiv::platform {

namespace {

// read() and write() move at most about 2 GiB at once.
constexpr uint64_t kChunk = uint64_t{1} << 30;

bool writeFully(int fd, const void* data, uint64_t n)
{
    const auto* in = static_cast<const unsigned char*>(data);
    uint64_t done = 0;
    while (done < n) {
        const uint64_t want = (n - done) < kChunk ? (n - done) : kChunk;
        const ssize_t put = ::write(fd, in + done, static_cast<std::size_t>(want));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<uint64_t>(put);
    }
    return true;
}

// The creation time starts as the modification time; fileInfo and pathInfo replace it when the
// file system records a real one.
void fill(const struct stat& st, FileInfo& info)
{
    info.folder = S_ISDIR(st.st_mode);
    info.regular = S_ISREG(st.st_mode);
    info.size = static_cast<uint64_t>(st.st_size);
    info.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
    info.accessed = static_cast<int64_t>(st.st_atim.tv_sec);
    info.created = info.modified;
}

} // namespace

int openForReading(const std::string& path)
{
    // Opened without blocking so that a FIFO of that name cannot hang the
    // caller, then switched back to blocking reads.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Fewer than n bytes without failed set means the end of the file. With failed set, the count
// still covers what arrived before the error.
uint64_t readFile(int fd, void* buffer, uint64_t n, bool& failed)
{
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    failed = false;
    while (done < n) {
        const uint64_t want = (n - done) < kChunk ? (n - done) : kChunk;
        const ssize_t got = ::read(fd, out + done, static_cast<std::size_t>(want));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (got == 0)
            break;
        done += static_cast<uint64_t>(got);
    }
    return done;
}

bool seekFile(int fd, int64_t offset, int whence)
{
    const int how = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    return ::lseek(fd, static_cast<off_t>(offset), how) != static_cast<off_t>(-1);
}

bool writeWholeFile(const std::string& path, const void* data, uint64_t n)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return false;
    const bool written = writeFully(fd, data, n);
    // The close counts too, because some file systems report a failed write only then.
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

bool fileInfo(int fd, FileInfo& info)
{
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    fill(st, info);
    struct statx stx{};
    // statx can succeed without giving a birth time, so the mask is checked as well; otherwise the
    // value set by fill stays.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME))
        info.created = static_cast<int64_t>(stx.stx_btime.tv_sec);
    return true;
}

bool pathInfo(const std::string& path, FileInfo& info)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    fill(st, info);
    struct statx stx{};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME))
        info.created = static_cast<int64_t>(stx.stx_btime.tv_sec);
    return true;
}

bool isFolderPath(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing.
bool pathEntryExists(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

bool renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // These two errors mean that the no-replace flag isn't supported. Others, such as EEXIST for
    // an existing target, are the final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // A file system without no-replace renames: a hard link fails on an
    // existing target.
    if (::link(from.c_str(), to.c_str()) == 0) {
        // Both names now lead to the same file. If the old one can't be removed, the new one is
        // taken away again, so that a failure leaves one name.
        if (::unlink(from.c_str()) == 0)
            return true;
        ::unlink(to.c_str());
        return false;
    }
    if (errno != EPERM)
        return false;
    // Folders cannot be linked; the test and the rename are two steps there.
    struct stat st{};
    // Only ENOENT shows that the name is free. The test is needed because a plain rename would
    // replace an existing empty folder.
    if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool copyFileNoReplace(const std::string& from, const std::string& to)
{
    const int in = openForReading(from);
    if (in < 0)
        return false;
    struct stat st{};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    // O_EXCL: an existing target, or a link of that name, is never written.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<unsigned char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        bool failed = false;
        const uint64_t got = readFile(in, buffer.data(), buffer.size(), failed);
        if (failed || (got > 0 && !writeFully(out, buffer.data(), got))) {
            ok = false;
            break;
        }
        // A short read is the end: 1,500,000 bytes come as 1,048,576 and 451,424. A file that
        // exactly fills the buffer needs one more round, which reads 0.
        if (got < buffer.size())
            break;
    }
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    if (!ok)
        ::unlink(to.c_str()); // O_EXCL made it, so the half-written copy is ours
    return ok;
}

bool createPrivateFileIfMissing(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    struct stat st{};
    // errno is still the one from open. An existing entry is accepted if stat can follow it, so a
    // dangling link gives false.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0;
}

// The result of mkdir is ignored because the folder may already exist; the check decides about a
// new and an old one alike.
bool makePrivateFolder(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    return isPrivateFolder(path);
}

bool isPrivateFolder(const std::string& path)
{
    struct stat st{};
    // lstat makes a link fail even if it leads to a fitting folder. The mask 077 covers the rights
    // of group and others: 0750 leaves 050 and fails, 0700 leaves 0.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Uses neither the heap nor stdio, so the crash dump can write through it. A write of 0 bytes
// counts as a failure, which keeps the loop from spinning.
bool writeAll(int fd, const char* text, std::size_t n)
{
    while (n > 0) {
        const ssize_t written = write(fd, text, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

// Returns 0 when nothing was changed, the old mode after a change and -1 when chmod failed. A mode
// of 0644 becomes 0600 and 0644 is returned. An old mode can't be mistaken for 0, since at least
// one of the 077 bits was set.
int tightenToOwner(const std::string& path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0)
        return 0;
    const int old = static_cast<int>(st.st_mode & 07777);
    return ::chmod(path.c_str(), st.st_mode & 0700) == 0 ? old : -1;
}

std::string uniqueFileName(const std::string& folder, const std::string& prefix)
{
    std::string name = folder;
    if (!name.empty() && name.back() != '/')
        name.push_back('/');
    name += prefix + "XXXXXX";
    const int fd = ::mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0)
        return std::string();
    ::close(fd);
    ::unlink(name.c_str());
    return name;
}

std::string symbolicLinkTarget(const std::string& path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return std::string();
    // Follows the whole chain of links to an absolute path and fails when the target is missing.
    // The buffer comes from malloc, hence the free below.
    char* target = ::realpath(path.c_str(), nullptr);
    if (!target)
        return std::string();
    const std::string resolved(target);
    std::free(target);
    return resolved;
}

unsigned currentUserId()
{
    return static_cast<unsigned>(::geteuid());
}

std::string temporaryFolder()
{
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also keeps back() from being called on an empty
    // string.
    std::string folder = tmpdir && *tmpdir ? tmpdir : "/tmp";
    if (folder.back() != '/')
        folder.push_back('/');
    return folder;
}

std::string privateTemporarySubFolder(const std::string& name)
{
    const std::size_t first = name.find_first_not_of('/');
    if (first == std::string::npos)
        return std::string(); // the base itself is nobody's sub-folder
    // Strips the slashes at both ends: in /a/b/ the first other character is at 1 and the last at
    // 3, so 3 characters from 1 give a/b.
    const std::string relative = name.substr(first, name.find_last_not_of('/') - first + 1);
    // Each user has a base of its own, so two users never meet in one folder:
    // the session's runtime folder when it is ours alone, else <temp>/kiv-<uid>.
    std::string base;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && isPrivateFolder(runtime))
        base = runtime;
    else {
        base = temporaryFolder() + "kiv-" + std::to_string(currentUserId());
        makePrivateFolder(base);
        if (!isPrivateFolder(base))
            return std::string();
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string root = base + "/";
    // One level is created; with a missing parent that fails and the checks
    // below refuse it.
    makePrivateFolder(root + relative);
    // Every level must be ours alone, or another user could have put a link
    // or a folder of theirs there.
    for (std::size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
        // For a/b the rounds check a and then a/b; in the last one end is npos, so substr takes
        // the whole string.
        if (!isPrivateFolder(root + relative.substr(0, end)))
            return std::string();
        if (end == std::string::npos)
            break;
    }
    return root + relative + "/";
}

} // namespace kiv::platform

namespace kiv::platform {

bool isTrustedPath(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return true;
    // The owner must be root or the effective user, and neither group nor others may have write
    // permission: 0644 passes, while 0664 fails on the group bit.
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (info.st_uid == 0 || info.st_uid == geteuid());
}

} // namespace kiv::platform
