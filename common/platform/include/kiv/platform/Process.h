#pragma once
// The running program: its path, its name, its process id and its heap.

#include <cstdint>
#include <string>

namespace kiv::platform {

/// Full path of the running executable (from /proc/self/exe), as file-name bytes.
std::string executablePath();

/// File name of the running executable without its folder ("Kiv", not "Kiv.exe").
std::string executableName();

/// Id of the calling process.
uint32_t currentProcessId();

/// Lets the process's threads share a few malloc arenas; call it before any
/// thread starts. glibc would give most threads of a program with dozens of
/// them (modules' workers, the UPnP stack's pool, the bus) an arena of their
/// own, each keeping its touched pages, while few of them allocate at the
/// same time and each thread's cache serves its small blocks without the
/// arena lock.
void shareMallocArenas();

} // namespace kiv::platform
