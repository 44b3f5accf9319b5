#pragma once
// What the module does with the versions the maker's service announces: it
// stores them for the tray, tells the launcher once per process that an
// update exists, and says when this installation is too old to link.

#include "kiv/vekclient/Version.h"

#include <atomic>
#include <string>

class VekSatellite;

namespace kiv::vekclient {

class VersionCheck {
public:
    /// Where the tray reads "LatestVersion" and "MinimumVersion".
    static constexpr const wchar_t* kTrayKey = L"Software\\Dorvane\\Kiv\\KivTrayIcon";

    explicit VersionCheck(Version installed = {}) : m_installed(installed) {}
    void setInstalled(Version installed) { m_installed = installed; }
    Version installed() const { return m_installed; }
    /// The satellite that sends the update notice; may be null (no notice).
    void setSatellite(VekSatellite* satellite) { m_satellite = satellite; }

    /// The pong with versions: false when the installation is older than
    /// minimum (every link must end).
    bool onPong(const std::string& latest, const std::string& minimum);
    /// The dispatch answers "outdated" (minimum empty) and "too old": the
    /// versions are stored, no notice is sent.
    void onDispatch(const std::string& latest, const std::string& minimum);

    /// Whether this process has sent its one update notice.
    static bool noticeSent() { return s_noticeSent; }

private:
    void store(const std::wstring& latest, const std::wstring& minimum);
    void sendNotice(const std::wstring& latest, const std::wstring& minimum);

    Version m_installed;
    VekSatellite* m_satellite{nullptr};
    static std::atomic<bool> s_noticeSent;
};

} // namespace kiv::vekclient
