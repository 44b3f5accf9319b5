#include "kiv/platform/ChangeNotify.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kiv::platform {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR |
                                IN_DONT_FOLLOW;
constexpr uint32_t kRootGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
/// How long the second half of a rename is waited for once the queue is
/// drained: the kernel queues both halves within one rename call.
constexpr int kPartnerWaitMs = 20;
/// Buffers read in one batch while a partner is awaited (a storm of renames
/// still ends its batches).
constexpr int kMaxBuffersPerBatch = 16;
constexpr std::size_t kBufferSize = 64 * 1024;

std::string join(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    if (name.empty()) return folder;
    return folder + "/" + name;
}

bool under(const std::string& path, const std::string& folder)
{
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

} // namespace

struct FolderChangeWatcher::Impl {
    struct Departure {
        uint32_t cookie;
        std::string name;
        bool folder;
    };

    explicit Impl(FolderChangeWatcher& owner) : owner(owner) {}

    FolderChangeWatcher& owner;
    int rootWatch{-1};
    std::unordered_map<int, std::string> watches;
    /// First halves of renames whose second half has not been read yet.
    std::vector<Departure> departures;

    std::string absolute(const std::string& relative) const
    {
        return relative.empty() ? owner.m_root : owner.m_root + "/" + relative;
    }

    static void put(ChangeBatch& batch, int action, std::string name)
    {
        if (batch.records.size() >= kMaxBatchRecords) {
            batch.overflow = true;
            return;
        }
        batch.records.push_back(ChangeRecord{action, std::move(name)});
    }

    /// Watches one folder; -1 when it cannot be watched.
    int watch(const std::string& relative, ChangeBatch* batch)
    {
        const int wd = inotify_add_watch(owner.m_inotify, absolute(relative).c_str(), kWatchMask);
        if (wd < 0) {
            const int error = errno;
            if (error == ENOSPC) {
                owner.m_limitSeen = true;
                const std::vector<std::string>& named = owner.m_unwatched;
                if (std::find(named.begin(), named.end(), relative) == named.end())
                    owner.m_unwatched.push_back(relative);
                if (batch) batch->watchLimit = true;
            }
            // The caller (open) reports why.
            errno = error;
            return -1;
        }
        // The same folder watched again (found again after an overflow, or
        // moved) keeps its descriptor and takes its present path.
        watches[wd] = relative;
        return wd;
    }

    /// Watches the folder and every folder below it; with report, every entry
    /// found below it is reported as added. seen collects the descriptors.
    void watchTree(const std::string& top, ChangeBatch* batch, bool report, std::unordered_set<int>* seen)
    {
        std::vector<std::string> pending{top};
        while (!pending.empty()) {
            const std::string folder = std::move(pending.back());
            pending.pop_back();
            const int wd = watch(folder, batch);
            if (wd < 0) continue;
            if (seen) seen->insert(wd);
            DIR* dir = opendir(absolute(folder).c_str());
            if (!dir) continue;
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                bool isFolder = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st {};
                    isFolder = fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                const std::string child = join(folder, name);
                if (report && batch) put(*batch, kChangeAdded, child);
                if (isFolder) pending.push_back(child);
            }
            closedir(dir);
        }
    }

    /// Drops the watches of a folder and of everything below it.
    void unwatchTree(const std::string& folder)
    {
        for (auto it = watches.begin(); it != watches.end();) {
            if (it->first != rootWatch && under(it->second, folder)) {
                inotify_rm_watch(owner.m_inotify, it->first);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    /// A folder moved inside the tree: its watches take the new paths.
    void moveTree(const std::string& from, const std::string& to)
    {
        for (auto& [wd, path] : watches)
            if (wd != rootWatch && under(path, from)) path = to + path.substr(from.size());
    }

    /// After lost events: every folder of the tree watched again, watches of
    /// folders that are gone dropped.
    void resync(ChangeBatch& batch)
    {
        std::unordered_set<int> seen;
        watchTree(std::string(), &batch, false, &seen);
        for (auto it = watches.begin(); it != watches.end();) {
            if (!seen.count(it->first)) {
                inotify_rm_watch(owner.m_inotify, it->first);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    /// The departures still waiting when no partner came: moved out.
    void settleDepartures(ChangeBatch& batch)
    {
        for (Departure& departure : departures) {
            put(batch, kChangeRemoved, departure.name);
            if (departure.folder) unwatchTree(departure.name);
        }
        departures.clear();
    }

    /// One event; false when the root went away.
    bool handle(const inotify_event& event, ChangeBatch& batch, bool& lost)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            batch.overflow = true;
            lost = true;
            return true;
        }
        const auto found = watches.find(event.wd);
        if (found == watches.end()) return true; // a watch dropped before its events were read
        if (event.wd == rootWatch && (event.mask & (kRootGoneMask | IN_IGNORED))) return false;
        const std::string folder = found->second;
        if (event.mask & IN_IGNORED) {
            watches.erase(found);
            return true;
        }
        const bool isFolder = (event.mask & IN_ISDIR) != 0;
        const std::string name = event.len ? std::string(event.name) : std::string();
        if (name.empty()) {
            // The folder's own events: its parent reports the same change,
            // except for an unmount below the root.
            if (event.mask & IN_UNMOUNT) put(batch, kChangeRemoved, folder);
            return true;
        }
        const std::string path = join(folder, name);
        if (event.mask & IN_CREATE) {
            put(batch, kChangeAdded, path);
            // Entries made before the watch was in place are reported by the walk.
            if (isFolder) watchTree(path, &batch, true, nullptr);
        } else if (event.mask & IN_DELETE) {
            put(batch, kChangeRemoved, path);
        } else if (event.mask & IN_MOVED_FROM) {
            departures.push_back(Departure{event.cookie, path, isFolder});
        } else if (event.mask & IN_MOVED_TO) {
            for (auto it = departures.begin(); it != departures.end(); ++it) {
                if (it->cookie != event.cookie) continue;
                if (batch.records.size() + 2 > kMaxBatchRecords) {
                    batch.overflow = true;
                } else {
                    put(batch, kChangeRenamedOld, it->name);
                    put(batch, kChangeRenamedNew, path);
                }
                if (it->folder) moveTree(it->name, path);
                departures.erase(it);
                return true;
            }
            put(batch, kChangeAdded, path);
            if (isFolder) watchTree(path, &batch, true, nullptr);
        } else if (event.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
            put(batch, kChangeModified, path);
        }
        return true;
    }
};

FolderChangeWatcher::FolderChangeWatcher(std::string root) : m_root(std::move(root))
{
    while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

FolderChangeWatcher::~FolderChangeWatcher()
{
    if (m_inotify >= 0) ::close(m_inotify);
    if (m_wake >= 0) ::close(m_wake);
}

bool FolderChangeWatcher::open()
{
    if (m_inotify >= 0) return true;
    if (m_wake < 0) return false;
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) return false;
    m_impl = std::make_unique<Impl>(*this);
    m_impl->rootWatch = m_impl->watch(std::string(), nullptr);
    if (m_impl->rootWatch < 0) {
        const int saved = errno;
        ::close(m_inotify);
        m_inotify = -1;
        m_impl.reset();
        errno = saved;
        return false;
    }
    m_impl->watchTree(std::string(), nullptr, false, nullptr);
    return true;
}

void FolderChangeWatcher::stop()
{
    if (m_wake < 0) return;
    const uint64_t one = 1;
    // The counter stays above zero: every later read ends at once as well.
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

std::size_t FolderChangeWatcher::watchCount() const { return m_impl ? m_impl->watches.size() : 0; }

ChangeWait FolderChangeWatcher::read(ChangeBatch& batch, int timeoutMs)
{
    batch.records.clear();
    batch.overflow = false;
    batch.watchLimit = false;
    if (m_inotify < 0) {
        errno = EBADF;
        return ChangeWait::Error;
    }
    alignas(inotify_event) static thread_local char buffer[kBufferSize];
    bool lost = false;
    int timeout = timeoutMs;
    for (int buffers = 0;; ++buffers) {
        if (buffers == kMaxBuffersPerBatch) {
            m_impl->settleDepartures(batch);
            break;
        }
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_inotify, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ChangeWait::Error;
        }
        if (fds[0].revents & POLLIN) return ChangeWait::Stopped;
        if (ready == 0 && buffers == 0) return ChangeWait::Timeout;
        if (ready == 0) {
            // The drain ended: halves still alone left the tree.
            m_impl->settleDepartures(batch);
            break;
        }
        const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return ChangeWait::Error;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (!m_impl->handle(*event, batch, lost)) return ChangeWait::RootGone;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        // A rename's first half waits briefly for its partner; otherwise one
        // buffer is one batch.
        if (m_impl->departures.empty()) break;
        timeout = kPartnerWaitMs;
    }
    if (lost) m_impl->resync(batch);
    return ChangeWait::Changes;
}

} // namespace kiv::platform
