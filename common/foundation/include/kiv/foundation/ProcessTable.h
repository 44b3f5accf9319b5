#pragma once
// The running processes as /proc shows them: which program a process runs
// (/proc/<pid>/exe, whose base name is the whole program name, unlike the
// 15-character comm) and which user it belongs to. Windows walked a
// snapshot of all processes of the machine; the callers here only ever act
// on processes of their own user.

#include <cstdint>
#include <string>
#include <vector>

class ProcessTable {
public:
    /// Ids of the live processes of the calling (effective) user, ascending.
    /// False when /proc cannot be read.
    static bool ownProcesses(std::vector<int64_t>& pids);
    /// The resolved path of the program pid runs; empty when it is gone, a
    /// zombie, or not readable by the caller. A replaced program keeps its path.
    static std::string programOf(int64_t pid);
    /// True when pid belongs to the calling (effective) user.
    static bool ownedByCaller(int64_t pid);
    /// True when pid is a process that has not ended (zombies have ended).
    static bool isAlive(int64_t pid);
    /// The data root (KIV_ROOT or its default) that pid's environment gives,
    /// as its start left it; empty when the environment cannot be read.
    static std::string dataRootOf(int64_t pid);
    /// path with links and "." / ".." resolved; path itself when it cannot be.
    static std::string resolved(const std::string& path);
};
