#pragma once
// Listing one folder for a walk of a tree: the entries of a folder sorted by
// name (byte order, so runs are deterministic), each with its kind, its last
// write time and the identity of a folder it leads to. The caller recurses;
// a FolderWalkGuard remembers the folders entered so that a symbolic link
// back up the tree (or two links to one folder) is entered only once.
// Names are file-name bytes (see Text.h).

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kiv::platform {

struct FolderEntry {
    /// The entry's name within its folder.
    std::string name;
    /// A folder, also when reached through a symbolic link.
    bool isFolder{false};
    /// Hidden: the name begins with '.'.
    bool isHidden{false};
    /// Last write time, seconds since 1970 (UTC); 0 when unknown.
    int64_t lastWriteTime{0};
};

/// The device and inode of a folder.
using FolderId = std::pair<uint64_t, uint64_t>;

/// Reads the folder at path (opendir/readdir; the kind from d_type, fstatat
/// where it is unknown or a link). "." and ".." are left out; an entry that
/// vanished before it could be looked at is left out too. id receives the
/// folder's own identity. False (errno kept) when the folder cannot be opened.
bool listFolder(const std::string& path, std::vector<FolderEntry>& entries, FolderId& id);

/// The identity of the folder at path, following links. False when it cannot
/// be looked at.
bool folderIdentity(const std::string& path, FolderId& id);

/// The folders entered during one walk.
class FolderWalkGuard {
public:
    /// True the first time id is offered.
    bool enter(const FolderId& id) { return m_seen.insert(id).second; }
    void clear() { m_seen.clear(); }

private:
    std::set<FolderId> m_seen;
};

} // namespace kiv::platform
