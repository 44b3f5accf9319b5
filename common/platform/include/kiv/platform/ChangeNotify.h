#pragma once
// Change notification for a whole folder tree, in the five actions the
// library's folder monitor understands: 1 added, 2 removed, 3 modified,
// 4 old name and 5 new name of a rename.
//
// On Linux this is inotify: one inotify descriptor per watcher and one watch
// per folder of the tree (symbolic links are not followed). A folder that
// appears (created or moved in) gets its watch at once and its present
// contents are reported as added; one that goes drops its watches. The two
// halves of a rename are matched by their cookie and always delivered as an
// adjacent 4, 5 pair; a half without its partner (moved out of or into the
// tree) is reported as a removal or an addition instead. Windows follows a
// rename by a "modified" of the new name; this layer does not, the pair
// itself is complete.
//
// Names are relative to the root, '/'-separated file-name bytes (see Text.h).
// A stop from another thread wakes a blocked read (an eventfd polled beside
// the inotify descriptor).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kiv::platform {

/// The actions of a change record.
enum ChangeAction : int {
    kChangeAdded = 1,
    kChangeRemoved = 2,
    kChangeModified = 3,
    kChangeRenamedOld = 4,
    kChangeRenamedNew = 5,
};

struct ChangeRecord {
    int action{kChangeModified};
    /// The path relative to the root.
    std::string name;
};

/// What one read brought.
struct ChangeBatch {
    std::vector<ChangeRecord> records;
    /// Changes were lost (the kernel's queue overflowed, or more changes came
    /// at once than one batch holds): only a fresh scan knows the tree now.
    bool overflow{false};
    /// A folder could not be watched because the watch limit
    /// (fs.inotify.max_user_watches) is reached; the watches held stay.
    bool watchLimit{false};
};

/// How a read ended.
enum class ChangeWait {
    /// The batch holds records or flags.
    Changes,
    /// stop was called.
    Stopped,
    /// The root was deleted, moved away or unmounted: nothing more will come.
    RootGone,
    /// The read failed; errno tells why.
    Error,
    /// The time given to the read passed without a change.
    Timeout,
};

class FolderChangeWatcher {
public:
    /// Most records in one batch; beyond it the batch reports an overflow.
    static constexpr std::size_t kMaxBatchRecords = 8192;

    /// Only the stop signal is made: a stop before open still reaches the
    /// first read.
    explicit FolderChangeWatcher(std::string root);
    /// Closes the descriptors.
    ~FolderChangeWatcher();
    FolderChangeWatcher(const FolderChangeWatcher&) = delete;
    FolderChangeWatcher& operator=(const FolderChangeWatcher&) = delete;

    /// Opens the descriptors and watches every folder of the tree. False
    /// (errno kept) when the root itself cannot be watched. The watch limit
    /// met below the root is no failure: watchLimitReached tells.
    bool open();
    /// Waits for changes (or a stop) and fills batch (emptied first). With
    /// RootGone the batch still holds what came before the root went.
    ChangeWait read(ChangeBatch& batch) { return read(batch, -1); }
    /// The same, giving up after timeoutMs (-1: never) with Timeout; the
    /// caller that collects changes wakes to act on them.
    ChangeWait read(ChangeBatch& batch, int timeoutMs);
    /// Wakes a read now and every later one; callable from any thread.
    void stop();

    /// True once a folder could not be watched for the watch limit (since open).
    bool watchLimitReached() const { return m_limitSeen; }
    /// The number of folders watched.
    std::size_t watchCount() const;
    /// The folders (relative to the root) that the watch limit kept unwatched
    /// since open, each named once; nothing below them is watched either.
    const std::vector<std::string>& unwatchedFolders() const { return m_unwatched; }
    /// The inotify descriptor (-1 before open).
    int descriptor() const { return m_inotify; }

private:
    struct Impl;

    std::string m_root;
    int m_inotify{-1};
    int m_wake{-1};
    bool m_limitSeen{false};
    std::vector<std::string> m_unwatched;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kiv::platform
