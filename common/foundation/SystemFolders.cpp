#include "kiv/foundation/SystemFolders.h"

#include "kiv/foundation/FileAccessGuard.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Registry.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

// /var as a whole: its logs, mail, spools and service state are other
// users' and the system's, never media.
const char* const kSystemFolders[] = {"/etc", "/proc", "/sys", "/dev", "/boot", "/root", "/var", "/usr"};

bool holdsOrEquals(const std::string& outer, const std::string& inner)
{
    if (outer.empty() || inner.empty())
        return false;
    if (outer == "/")
        return true;
    return inner.compare(0, outer.size(), outer) == 0 && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

/// The real form of path, or path itself when it names nothing (yet): what
/// does not exist holds nothing to protect, but a later one appears there.
std::string resolvedOrAsIs(const std::string& path)
{
    const std::string real = FileAccessGuard::realPath(path);
    return real.empty() ? path : real;
}

/// The private program data ($KIV_ROOT/ProgramData) and the registry
/// store's file, both resolved; empty without a data root.
struct PrivatePlaces {
    std::string programData;
    std::string registryStore;
};

PrivatePlaces privatePlaces()
{
    PrivatePlaces places;
    const std::string programData = kiv::platform::commonAppDataFolder();
    if (!programData.empty())
        places.programData = resolvedOrAsIs(programData);
    const std::string store = kiv::platform::Registry::defaultFile();
    if (!store.empty()) {
        // The store's folder resolved, its name kept: SQLite's journal and
        // WAL files beside it carry the same name with a suffix.
        const std::size_t slash = store.rfind('/');
        places.registryStore = slash == std::string::npos || slash == 0
                                   ? store
                                   : resolvedOrAsIs(store.substr(0, slash)) + store.substr(slash);
    }
    return places;
}

} // namespace

bool SystemFolders::holds(const std::string& realPath)
{
    if (realPath.empty())
        return false;
    const char* home = std::getenv("HOME");
    const std::string ownHome = home && *home ? FileAccessGuard::realPath(home) : std::string();
    if (!ownHome.empty() && ownHome != "/" && holdsOrEquals(ownHome, realPath))
        return false;
    for (const char* system : kSystemFolders)
        if (holdsOrEquals(system, realPath))
            return true;
    return false;
}

bool SystemFolders::isPrivateData(const std::string& realPath)
{
    const PrivatePlaces places = privatePlaces();
    if (holdsOrEquals(places.programData, realPath))
        return true;
    return !places.registryStore.empty() && realPath.compare(0, places.registryStore.size(), places.registryStore) == 0;
}

bool SystemFolders::holdsPrivateData(const std::string& realFolder)
{
    const PrivatePlaces places = privatePlaces();
    return holdsOrEquals(realFolder, places.programData) || holdsOrEquals(realFolder, places.registryStore);
}

bool SystemFolders::refusesFile(const std::string& path)
{
    const std::string real = FileAccessGuard::realPath(path);
    return real.empty() || holds(real) || isPrivateData(real);
}

bool SystemFolders::refusesOpenFile(int fd, const std::string& path)
{
    struct stat opened {};
    struct stat named {};
    if (fd < 0 || ::fstat(fd, &opened) != 0)
        return true;
    const std::string real = FileAccessGuard::realPath(path);
    if (real.empty() || holds(real) || isPrivateData(real))
        return true;
    // The real path must still be the file that was opened: otherwise the
    // open went elsewhere, through a folder replaced by a link meanwhile.
    return ::stat(real.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino;
}
