#include "kiv/platform/FolderWalk.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::platform {

bool folderIdentity(const std::string& path, FolderId& id)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    id = FolderId(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
    return true;
}

bool listFolder(const std::string& path, std::vector<FolderEntry>& entries, FolderId& id)
{
    entries.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat self{};
    if (::fstat(fd, &self) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    id = FolderId(static_cast<uint64_t>(self.st_dev), static_cast<uint64_t>(self.st_ino));
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    while (struct dirent* d = ::readdir(dir)) {
        const std::string name(d->d_name);
        if (name == "." || name == "..")
            continue;
        FolderEntry entry;
        entry.name = name;
        entry.isHidden = name[0] == '.';
        struct stat st{};
        // The time is wanted for files, so each entry is looked at once; a
        // link is followed to what it names.
        if (::fstatat(fd, d->d_name, &st, 0) != 0) {
            if (d->d_type == DT_DIR) {
                entry.isFolder = true; // listed, though its time is unknown
            } else {
                continue; // vanished, or a dangling link
            }
        } else {
            entry.isFolder = S_ISDIR(st.st_mode);
            if (!entry.isFolder && !S_ISREG(st.st_mode))
                continue; // devices, sockets and pipes are no media
            entry.lastWriteTime = static_cast<int64_t>(st.st_mtim.tv_sec);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

} // namespace kiv::platform
