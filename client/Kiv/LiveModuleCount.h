#pragma once

#include "kiv/foundation/PCondMutex.h"

/// Counts the module objects alive, so that the manager can wait until the
/// last one is gone. A hold may be released on any thread (a module object
/// dies on whichever thread drops it last), which a read/write lock forbids.
class LiveModuleCount {
public:
    /// One live object: counted from construction to destruction.
    class Hold {
    public:
        explicit Hold(LiveModuleCount& count);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        LiveModuleCount& m_count;
    };

    LiveModuleCount() = default;
    LiveModuleCount(const LiveModuleCount&) = delete;
    LiveModuleCount& operator=(const LiveModuleCount&) = delete;

    /// Blocks until no object is alive.
    void waitUntilNone();

private:
    PCondMutex m_guard{false};
    int m_live{0};
};
