#pragma once
// Keeps the device definition files current and remembers the tuners the
// plug-in last detected (under Software\Dorvane\Kiv\Devices).
//
// A definition file is read from the data folder's copy
// ($KIV_ROOT/ProgramData/Dorvane/DeviceDefinitions/<name>) when there is
// one, else from the installation (its bin/, else InstallDir itself). Downloads come
// from the server of the setting "deviceDefinitions.server" (under
// Software\Dorvane\Kiv\Config: "host[:port]" means https, or a URL with
// its http/https scheme; empty: nothing is downloaded) as "/download/<name>",
// at most 4 MiB, and replace the data folder's copy only when they arrived
// whole and parse with a root element; the installed copy is never written.

#include <string>

class TiXmlDocument;

class CDevicesHandler {
public:
    /// How old a file may get before it is fetched again (seven days).
    static constexpr long long kRefreshSeconds = 604800;
    /// The most a definition file may hold.
    static constexpr std::size_t kMaxFileBytes = 4u << 20;

    /// Opens the file (downloading it first when neither copy exists);
    /// false when it does not load.
    static bool loadXmlDeviceDB(const std::wstring& fileName, TiXmlDocument& document);
    /// Downloads the file when it is missing or seven days old.
    static void refreshXmlDeviceDB(const std::wstring& fileName);
    /// "DeviceDefinitions.xml", then "KivDeviceDefinitions.xml".
    static void refreshDeviceDefinitions();

    /// kind 1: the analog device, else the digital one.
    static void getSelectedDevice(int kind, std::wstring& name, std::wstring& path);
    static void setSelectedDevice(int kind, const std::wstring& name, const std::wstring& path);

    /// The installed copy's path: InstallDir + "/bin/" + name when that file
    /// is there (where the build ships it), else InstallDir + "/" + name;
    /// empty without InstallDir. The frequency plans are found the same way.
    static std::wstring installedPath(const std::wstring& fileName);
    /// The data folder's copy's path; empty when the folder cannot be made.
    static std::wstring downloadedPath(const std::wstring& fileName);
    /// The file's download address; empty while no server is set.
    static std::wstring downloadUrl(const std::wstring& fileName);

private:
    static bool download(const std::wstring& fileName);
};
