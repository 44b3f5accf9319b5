#pragma once
// The running program: its path, its name and its process id.

#include <cstdint>
#include <string>

namespace kiv::platform {

/// Full path of the running executable (from /proc/self/exe), as file-name bytes.
std::string executablePath();

/// File name of the running executable without its folder ("Kiv", not "Kiv.exe").
std::string executableName();

/// Id of the calling process.
uint32_t currentProcessId();

} // namespace kiv::platform
