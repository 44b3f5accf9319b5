#pragma once

#include <string>

class CleanerLog;

/// Sets the user settings aside during the clean-up and brings them back:
/// the data folder is renamed to "<data folder>.back" and back; when that
/// rename fails only the user database is copied aside and back.
class UserSettingsMover {
public:
    UserSettingsMover(std::string dataFolder, std::string userDatabase, CleanerLog& log);

    /// aside: data folder → ".back"; otherwise ".back" → data folder. Returns
    /// whether the folder moved (else the database was copied instead).
    bool moveUserSettings(bool aside) const;
    /// Moves the old TV data "<installDir>/KIVTV/KivTVXML/Data" to
    /// "<data folder>/KivTV/Data" and copies the old guide grabber into bin
    /// unless one is there. Does nothing, returning false, when the old folder is missing.
    bool moveTVSettings(const std::string& installDir) const;

    /// Copies source to target, replacing target whole (a new file renamed over
    /// it, never written through a link). Neither may be a link.
    static bool copyFile(const std::string& source, const std::string& target, bool overwrite);

private:
    std::string m_dataFolder;
    std::string m_userDatabase;
    CleanerLog& m_log;
};
