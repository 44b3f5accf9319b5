#pragma once

#include <string>
#include <sys/types.h>

/// The stored login and the launcher: what the service keeps in the settings
/// store, and starting the launcher as the stored user.
class KivStartup {
public:
    KivStartup() = default;
    KivStartup(const KivStartup&) = delete;
    KivStartup& operator=(const KivStartup&) = delete;

    /// Stores "LoginUser", "LoginDomain" and an empty "LoginPassword" under
    /// "Software\Dorvane\Kiv". The key is opened, never created: without it
    /// nothing is stored and the result is still true. False when a write failed.
    bool storeCredentials(const std::string& user, const std::string& domain);
    /// "LoginUser", empty when missing.
    std::string storedUser();

    /// "<InstallDir>/bin/KivLauncher", or empty with why set when InstallDir is
    /// missing, not absolute, or it, its bin folder or the launcher is
    /// writable by group or others.
    std::string launcherPath(std::string& why);

    /// Starts the launcher with "--fromService" in its folder, as the stored
    /// user when running as root, in a session of its own. The process id, or
    /// -1 when nothing was started (no user, no launcher; why says which when
    /// it is an error).
    pid_t startLauncher(std::string& why);
};
