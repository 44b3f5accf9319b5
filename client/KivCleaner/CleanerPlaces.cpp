/*
 * Works out where the installation lies from environment variables and two registry values. The
 * root decides the data folder and the user database below it, while the installation folder and
 * the unit folder come from the registry. A place that cannot be determined stays empty, and code
 * that deletes must test for that before appending a name.
 */
#include "CleanerPlaces.h"

#include "RegistryCommand.h"

#include <cstdlib>

namespace {

std::string env(const char* name)
{
    // Building a std::string from a null pointer is undefined, so an unset variable becomes empty
    // text, the same as one set to nothing.
    const char* value = std::getenv(name);
    return value ? value : std::string();
}

std::string withoutTrailingSlashes(std::string path)
{
    // The size test spares the root folder: "/opt/kiv//" becomes "/opt/kiv", but "//" ends as "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string defaultRoot()
{
    const std::string root = env("KIV_ROOT");
    if (!root.empty())
        return withoutTrailingSlashes(root);
    const std::string xdg = env("XDG_DATA_HOME");
    if (!xdg.empty())
        return withoutTrailingSlashes(xdg) + "/kiv";
    const std::string home = env("HOME");
    return home.empty() ? std::string() : withoutTrailingSlashes(home) + "/.local/share/kiv";
}

std::string autostartFolder()
{
    const std::string config = env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME counts as unset, as the XDG base directory rules ask.
    if (!config.empty() && config[0] == '/')
        return config + "/autostart";
    const std::string home = env("HOME");
    return home.empty() ? std::string() : home + "/.config/autostart";
}

} // namespace

CleanerPlaces CleanerPlaces::resolve(const RegistryCommand& registry)
{
    CleanerPlaces places;
    places.root = defaultRoot();
    if (!places.root.empty()) {
        places.dataFolder = places.root + "/ProgramData/Dorvane";
        places.userDatabase = places.dataFolder + "/KivUsers/KivUsers.db";
    }
    std::string installDir;
    // Only an absolute folder other than "/" can be the installation's own.
    if (registry.get(kProductKey, "InstallDir", installDir)) {
        installDir = withoutTrailingSlashes(installDir);
        if (installDir.size() > 1 && installDir[0] == '/')
            places.installDir = installDir;
    }
    std::string unitFolder;
    if (registry.get("Software\\Dorvane\\Kiv\\Config", "service.unitFolder", unitFolder) && !unitFolder.empty())
        places.unitFolder = withoutTrailingSlashes(unitFolder);
    else
        places.unitFolder = "/etc/systemd/system";
    const std::string autostart = autostartFolder();
    if (!autostart.empty())
        places.autostartEntry = autostart + "/kiv-launcher.desktop";
    return places;
}
