#pragma once

#include <string>
#include <vector>

class CleanerDialogs;

/// The clean-up tool's start: options, rights, confirmation, the run and its
/// final box.
class CleanerMain {
public:
    /// Returns the exit code: 0 when the clean-up did not run (not permitted,
    /// declined), else the uninstall step's result.
    /// kivregProgram: the registry command to run (RegistryCommand::locate()).
    static int run(const std::vector<std::string>& arguments, CleanerDialogs& dialogs,
                   const std::string& kivregProgram);
};
