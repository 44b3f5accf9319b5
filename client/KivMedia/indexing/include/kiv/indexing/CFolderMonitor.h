#pragma once
// Watches one root folder tree while the library runs. A relevant change (a
// file of a monitored media type added, removed or modified, or a folder
// change) sets the indexing-needed flag and marks the folder it happened in;
// once the tree has been quiet for kQuietMs (at the latest kMaxHoldMs after
// the first such change) the marked folders are rescanned, so that the
// library follows the disk without waiting for an indexing run. A rename of
// a monitored media file is applied at once as a path change of its medium
// (it keeps its id). Paths the library is about to change itself can be
// locked, so that their notifications are ignored (a list shared by every
// monitor of the process). Folders the watch limit keeps unwatched are named
// once at WARN and left to the next indexing run. A monitor started with the
// library first rescans its whole tree once its watch is set, so that what
// changed while nothing watched it (files copied, rewritten or deleted while
// the library was stopped) is found as a change seen while it runs would be.
//
// Paths are kept as the disk has them (no case folding); extensions are
// compared lower-cased.

#include "kiv/foundation/PThread.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CKivMediaApp;

namespace kiv::platform {
class FolderChangeWatcher;
}

class MediaSource;

class CFolderMonitor {
public:
    /// A copy in progress writes for a while: the tree must have been quiet
    /// this long before its changed folders are rescanned.
    static constexpr int kQuietMs = 2000;
    /// A tree that never settles is still rescanned this long after its first
    /// change; with the rescan itself a change is in the library well within 30 s.
    static constexpr int kMaxHoldMs = 10000;

    /// Extension (with its '.') to (media type to ExtensionID).
    using ExtensionTable = std::map<std::wstring, std::map<std::wstring, int64_t>>;
    /// The media types of the root folder (to the login that holds them).
    using MediaTypes = std::map<std::wstring, std::wstring>;

    /// A stopped monitor of folder; the extensions are kept lower-cased.
    CFolderMonitor(CKivMediaApp* app, const ExtensionTable& extensions, const MediaTypes& types,
                   const std::wstring& folder);
    /// stopMonitor.
    virtual ~CFolderMonitor();
    CFolderMonitor(const CFolderMonitor&) = delete;
    CFolderMonitor& operator=(const CFolderMonitor&) = delete;

    /// Starts the monitor thread (a running one is stopped first); with
    /// catchUp the thread rescans the whole tree once its watch is set.
    void startMonitor(bool catchUp = false);
    /// Stops and joins the monitor thread; returns promptly also while it waits.
    void stopMonitor();
    /// True while the monitor thread has not ended.
    bool isMonitoring() const { return m_running.load(); }

    /// Notifications for fullPath are ignored until unlocked (exact text).
    static void lockFileNotification(const std::wstring& fullPath);
    static void unlockFileNotification(const std::wstring& fullPath);
    static void clearFileNotificationLocks();

    /// One change (action 1 added, 2 removed, 3 modified, 4 and 5 the old and
    /// the new name of one rename, always adjacent) of name relative to the
    /// folder; true when it makes an indexing run necessary.
    bool addPathToScan(int action, const std::wstring& name);
    /// The folders that changes marked for a rescan, none below another.
    std::vector<std::wstring> changedFolders();

private:
    int monitorThread(PThreadArg);
    /// A rename's first half left without its partner counts as a removal;
    /// true when there was one.
    bool dropPendingRename();
    bool isRelevant(const std::wstring& fullPath);
    /// Marks the folder that holds fullPath (the root at least); under the monitor lock.
    void noteChanged(const std::wstring& fullPath);
    /// Rescans the marked folders for every login of the root and forgets them.
    void rescanChangedFolders();
    /// Names the folders that the watch limit left unwatched since the last call.
    void reportUnwatched();

    CKivMediaApp* m_app;
    ExtensionTable m_extensions;
    MediaTypes m_types;
    std::wstring m_folder;
    /// The old name of the rename being delivered.
    std::wstring m_pendingOld;
    /// Full paths of the folders to rescan.
    std::set<std::wstring> m_changed;
    /// How many of the watcher's unwatched folders were named already.
    std::size_t m_unwatchedNamed{0};
    /// The rescan running on the monitor thread, stopped by stopMonitor.
    std::mutex m_rescanLock;
    MediaSource* m_rescan{nullptr};
    std::mutex m_monitorLock;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    /// The next monitor thread begins with a rescan of the whole tree.
    std::atomic<bool> m_catchUp{false};
    std::unique_ptr<kiv::platform::FolderChangeWatcher> m_watcher;
    std::unique_ptr<PThread> m_thread;
};
