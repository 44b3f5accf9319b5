/*
 * Finds sockets by the link targets of a process's descriptors and compares two processes by those
 * texts.
 */
#include "ProcFds.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>

std::set<std::string> socketInodes(pid_t pid)
{
    std::set<std::string> inodes;
    std::error_code error;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // A descriptor closed since the folder was listed sets error and is passed over.
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0)
            inodes.insert(target);
    }
    return inodes;
}

std::set<std::string> sharedSockets(pid_t a, pid_t b)
{
    const std::set<std::string> first = socketInodes(a), second = socketInodes(b);
    std::set<std::string> both;
    // Both inputs must be sorted for this, which std::set ensures.
    std::set_intersection(first.begin(), first.end(), second.begin(), second.end(), std::inserter(both, both.end()));
    return both;
}
