#pragma once
// Where machine-wide state lives. Windows keeps it in HKLM and the common
// application-data folder; here everything lies under one root folder,
// $KIV_ROOT (default $XDG_DATA_HOME/kiv, normally ~/.local/share/kiv), read
// anew at each call so that a test can point it at a fresh folder.
// Paths are file-name bytes (see Text.h), '/'-separated, without a trailing '/'.

#include <functional>
#include <string>

namespace kiv::platform {

/// The root folder; empty when neither KIV_ROOT, XDG_DATA_HOME nor HOME is set.
std::string kivRoot();

/// The root folder that a process with the environment lookup would use
/// (lookup answers "" for an unset name): how another process's root is told.
std::string kivRootFrom(const std::function<std::string(const char*)>& lookup);

/// The common application-data folder: $KIV_ROOT/ProgramData.
std::string commonAppDataFolder();

/// The data folder: $KIV_ROOT/ProgramData/Dorvane.
std::string dataFolder();

/// The log folder: $KIV_ROOT/ProgramData/Dorvane/Logs.
std::string logFolder();

/// Creates path and its missing parents with the given mode. True when the
/// folder exists afterwards.
bool makeFolders(const std::string& path, unsigned mode = 0755);

} // namespace kiv::platform
