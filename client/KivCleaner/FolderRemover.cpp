/*
 * Deletes files and folder trees, but only below roots fixed at construction. Each request is
 * checked by isAllowed, which compares the path with its parent's links resolved against the
 * resolved roots. The deletion then uses that same resolved form. Inside a tree, removeBelow works
 * relative to open folder descriptors rather than by full path, so renaming a folder higher up
 * does not redirect it.
 */
#include "FolderRemover.h"

#include "CleanerLog.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A path whose links are resolved, its last component included.
std::string canonicalForm(const std::string& path)
{
    // weakly_canonical accepts a path whose last parts do not exist, so a missing folder still
    // gets a form to compare. An error gives empty text, which callers treat as a refusal.
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
    return ec ? std::string() : resolved.lexically_normal().string();
}

bool lies(const std::string& path, const std::string& root)
{
    if (path == root)
        return true;
    // The '/' test stops a sibling from matching: "/opt/kiv2" begins with "/opt/kiv", but its next
    // character is '2'.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

} // namespace

FolderRemover::FolderRemover(const std::vector<std::string>& allowedRoots, CleanerLog& log) : m_log(log)
{
    for (const std::string& root : allowedRoots) {
        if (root.empty() || root[0] != '/')
            continue;
        const std::string resolved = canonicalForm(root);
        // A root of "/" is dropped after resolving too, since a link could lead there.
        if (!resolved.empty() && resolved != "/")
            m_roots.push_back(resolved);
    }
}

std::string FolderRemover::resolvedParent(const std::string& path) const
{
    // The parent's links are resolved; the last component is taken as it stands,
    // so a link there is removed rather than followed.
    fs::path p = fs::path(path).lexically_normal();
    // "/opt/kiv/" has an empty last component after normalising; stepping to its parent path gives
    // "/opt/kiv", whose name is "kiv".
    if (p.has_filename() == false)
        p = p.parent_path();
    const std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..")
        return std::string();
    const std::string parent = canonicalForm(p.parent_path().string());
    if (parent.empty())
        return std::string();
    // A parent of "/" is left out of the join, otherwise "/kiv" would become "//kiv" and match no
    // root.
    return (parent == "/" ? std::string() : parent) + "/" + name;
}

bool FolderRemover::isAllowed(const std::string& path) const
{
    if (path.empty() || path[0] != '/')
        return false;
    const std::string resolved = resolvedParent(path);
    if (resolved.empty())
        return false;
    for (const std::string& root : m_roots)
        if (lies(resolved, root))
            return true;
    return false;
}

bool FolderRemover::removeBelow(int folderFd, const std::string& folderPath) const
{
    // On success the stream owns folderFd and closedir closes it; on failure it is closed here.
    // The caller must not close it in either case.
    DIR* folder = ::fdopendir(folderFd);
    if (!folder) {
        ::close(folderFd);
        return false;
    }
    bool complete = true;
    while (dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st{};
        if (::fstatat(::dirfd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            complete = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // If the entry was swapped for a link since fstatat, O_NOFOLLOW makes the open fail
            // instead of leading out of the tree.
            const int child = ::openat(::dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const std::string childPath = folderPath + "/" + name;
            if (child < 0 || !removeBelow(child, childPath)) {
                // A folder with something left inside cannot be removed, so it is skipped, but its
                // siblings are still deleted.
                complete = false;
                continue;
            }
            m_log.line("Deleting %s", childPath.c_str());
            if (::unlinkat(::dirfd(folder), name.c_str(), AT_REMOVEDIR) != 0)
                complete = false;
        } else if (::unlinkat(::dirfd(folder), name.c_str(), 0) != 0) {
            complete = false;
        }
    }
    ::closedir(folder);
    return complete;
}

bool FolderRemover::deleteFolderTree(const std::string& path) const
{
    if (!isAllowed(path)) {
        m_log.line("Refusing to delete %s: outside the product's folders", path.c_str());
        return false;
    }
    const std::string resolved = resolvedParent(path);
    struct stat st{};
    // A path that is already gone counts as deleted, so a repeated call returns true.
    if (::lstat(resolved.c_str(), &st) != 0)
        return errno == ENOENT;
    // lstat does not follow links, so a link given as the path is unlinked itself and its target
    // stays.
    if (!S_ISDIR(st.st_mode))
        return ::unlink(resolved.c_str()) == 0;
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !removeBelow(fd, resolved))
        return false;
    m_log.line("Deleting %s", resolved.c_str());
    return ::rmdir(resolved.c_str()) == 0;
}

bool FolderRemover::deleteFile(const std::string& path) const
{
    if (!isAllowed(path))
        return false;
    const std::string resolved = resolvedParent(path);
    struct stat st{};
    // Unlike deleteFolderTree, a missing file gives false here, and so does a folder.
    if (::lstat(resolved.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(resolved.c_str()) == 0;
}
