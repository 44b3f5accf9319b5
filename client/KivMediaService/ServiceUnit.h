#pragma once

#include <string>

/// The systemd unit that stands where the Windows service stood: one file
/// "<name>.service" in the unit folder (the setting "service.unitFolder"
/// under "Software\Dorvane\Kiv\Config", default /etc/systemd/system) that
/// runs the launcher as the stored user and starts it again a minute after
/// it ends. Everything written into it is checked first: systemd runs it as root.
class ServiceUnit {
public:
    ServiceUnit(std::string name, std::string folder);

    /// The unit folder from the settings.
    static std::string configuredFolder();
    /// Letters, digits and ":_.-", not starting with '.' or '-', at most 200 bytes.
    static bool isValidServiceName(const std::string& name);
    /// [a-z_][a-z0-9_-]*, at most 32 bytes, and known to the user database.
    static bool isValidUserName(const std::string& user);
    /// An absolute path without control characters.
    static bool isValidPath(const std::string& path);
    /// path as one word of a unit's command line: quoted, with systemd's
    /// escapes for '\', '"', '%' and '$'.
    static std::string quoteWord(const std::string& path);

    /// The unit's text for the launcher at launcherPath, run as user.
    std::string text(const std::string& user, const std::string& launcherPath) const;

    /// "<folder>/<name>.service".
    std::string path() const;
    /// "<name>.service".
    std::string unitName() const { return m_name + ".service"; }
    const std::string& folder() const { return m_folder; }

private:
    std::string m_name;
    std::string m_folder;
};
