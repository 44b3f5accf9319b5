#pragma once
// Starting programs. A child holds nothing of its parent's: every descriptor
// above 2 is closed in the child before exec, except the one handed on as its
// standard input by intent. Every program start of the product goes through
// here but two: the cleaner links no library of the system, and the service
// switches to the stored user between fork and exec.

#include <string>
#include <sys/types.h>
#include <vector>

namespace kiv::platform {

struct SpawnOptions {
    /// The child's working folder; empty: the caller's.
    std::string folder;
    /// A descriptor that becomes the child's standard input; -1: /dev/null,
    /// -2: the caller's own standard input.
    int input{-1};
    /// Search PATH for a program name without a slash.
    bool searchPath{false};
};

/// Starts program with argv (argv[0] included) and the caller's environment.
/// The pid, or -1 with errno set when the program could not be started (a
/// missing program is -1 here, not a child that exits 127).
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& argv, const SpawnOptions& options);

/// Starts program as spawnProgram does and leaves it to run on its own: it is
/// no child of the caller (double fork, own session) and leaves no zombie.
/// False when it did not start.
bool spawnDetached(const std::string& program, const std::vector<std::string>& argv, const SpawnOptions& options);

/// Replaces the calling process by program with argv, run in folder (empty:
/// the caller's) with the caller's environment: the process id, the parent
/// and the standard streams stay, every other descriptor is dropped and no
/// signal stays blocked. Returns only when that failed, with the errno of the
/// failure; the caller then runs on in its own folder.
int replaceProcess(const std::string& program, const std::vector<std::string>& argv, const std::string& folder);

/// For a child between fork and exec (async-signal-safe): marks every
/// descriptor above 2 close-on-exec (close_range, else a loop up to the
/// descriptor limit), so exec drops them while the caller's own reporting
/// pipes still work until then.
void closeInheritedDescriptors();

} // namespace kiv::platform
