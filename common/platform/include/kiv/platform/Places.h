#pragma once
// Where machine-wide state lives. Windows keeps it in HKLM and the common
// application-data folder; here everything lies under one root folder,
// $KIV_ROOT (default $XDG_DATA_HOME/kiv, normally ~/.local/share/kiv), read
// anew at each call so that a test can point it at a fresh folder.
// Paths are file-name bytes (see Text.h), '/'-separated, without a trailing '/'.

#include <string>

namespace kiv::platform {

/// The root folder; empty when neither KIV_ROOT, XDG_DATA_HOME nor HOME is set.
std::string kivRoot();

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
