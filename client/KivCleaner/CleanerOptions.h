#pragma once

#include <string>
#include <vector>

/// The three options of the clean-up tool. Each is found anywhere on the
/// command line as exact, case-sensitive text, so "/QUIET" or an
/// unknown word enables nothing.
class CleanerOptions {
public:
    /// Reads the options from the program's arguments (without the program name).
    static CleanerOptions parse(const std::vector<std::string>& arguments);

    bool quiet{false};       ///< no boxes, no window, no log
    bool keepFolders{false}; ///< user settings set aside and put back; folders kept
    bool upgrade1{false};    ///< like keepFolders, plus the upgrade's own steps

    /// True when the user settings are set aside and restored ("/keepfolders" or "/upgrade1").
    bool keepsUserSettings() const { return keepFolders || upgrade1; }
};
