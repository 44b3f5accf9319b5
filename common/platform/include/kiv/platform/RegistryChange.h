#pragma once
// Notice that the registry store was written, where Windows offers
// RegNotifyChangeKeyValue: a reader that waits for a setting sleeps until
// someone writes the store instead of reading it again at intervals.
//
// On Linux this is inotify on the store's folder, for the store's file and
// the files SQLite keeps beside it (its journal): every committed write of
// any process shows as a change of one of them, and so does a store made or
// replaced after the watch began. The notice says only that something was
// written; the reader reads what it needs again. A commit shows as several
// events, each read of them reported once, the last one after the commit.
// The changes are read on a thread of the watcher's own, beside an eventfd,
// so that the destructor wakes it at once.

#include <functional>
#include <memory>
#include <string>

namespace kiv::platform {

class RegistryChangeWatch {
public:
    /// Starts watching the store in file (Registry::defaultFile() when
    /// empty); changed runs on the watcher's thread after each write seen.
    /// When the folder cannot be watched (watching() false) it never runs.
    explicit RegistryChangeWatch(std::function<void()> changed, std::string file = std::string());
    /// Stops the thread and waits for a report under way.
    ~RegistryChangeWatch();
    RegistryChangeWatch(const RegistryChangeWatch&) = delete;
    RegistryChangeWatch& operator=(const RegistryChangeWatch&) = delete;

    /// Whether the inotify watch is set and its thread runs.
    bool watching() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace kiv::platform
