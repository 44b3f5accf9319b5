#pragma once

#include <string>

class RegistryCommand;

/// Where the installation lies: every folder and file the clean-up touches,
/// read once before anything is removed (the registry tree goes at the end).
class CleanerPlaces {
public:
    /// The product's registry tree.
    static constexpr const char* kProductKey = "Software\\Dorvane\\Kiv";

    /// Reads the places from the environment and the registry store.
    static CleanerPlaces resolve(const RegistryCommand& registry);

    std::string root;           ///< $KIV_ROOT (its default when unset)
    std::string installDir;     ///< "InstallDir" without a trailing '/'; empty when unknown
    std::string dataFolder;     ///< root + "/ProgramData/Dorvane"
    std::string userDatabase;   ///< dataFolder + "/KivUsers/KivUsers.db"
    std::string unitFolder;     ///< where the service unit lies
    std::string autostartEntry; ///< the launcher's log-on entry; empty when unknown

    /// installDir + "/bin"; empty when the installation folder is unknown.
    std::string binFolder() const { return installDir.empty() ? std::string() : installDir + "/bin"; }
};
