#pragma once
// One engine program started by this module, held through a pidfd: only
// this child can be signalled, and never after it has been reaped.

#include "kiv/foundation/PMutex.h"

#include <string>
#include <sys/types.h>

class EngineProcess {
public:
    EngineProcess() = default;
    /// Stops a child that still runs and reaps it.
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    /// Stops an earlier child, then starts program (no arguments) in folder
    /// (empty: ours) without moving this process's working folder. The pid,
    /// or -1 when it did not start.
    pid_t launch(const std::string& program, const std::string& folder);
    /// pid is the child this object started and has not reaped.
    bool owns(pid_t pid);
    /// SIGTERM, then after graceMs SIGKILL, then reaps; nothing when there is no child.
    void stop(int graceMs = 2000);
    /// Reaps a child that has ended; true when none runs any more.
    bool reapIfExited();

private:
    void stopLocked(int graceMs);
    void closeLocked();
    bool waitExitLocked(int ms);

    PMutex m_lock;
    pid_t m_pid{0};
    int m_pidfd{-1};
};
