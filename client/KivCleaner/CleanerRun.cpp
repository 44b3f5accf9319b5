/*
 * Carries out one clean-up in a fixed order: programs are stopped, user settings set aside if
 * wanted, services deleted, then settings restored or folders deleted, and the registry and log-on
 * entry come last. The options and places are copied, while the registry, services and log are
 * only referenced and must outlive the run. Results of the single steps are not checked, so a
 * failed one does not hold up the next. Folder deletions go through m_remover, which is limited to
 * the root and installation folders.
 */
#include "CleanerRun.h"

#include "CleanerLog.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kServices[] = {"KivMediaService", "VekDirectory"};

// The components of the older installation that an upgrade removes.
const char* const kUpgradeFolders[] = {"Vek", "KIVMedia", "KIVServices", "KIVTrayIcon", "KIVTV"};

} // namespace

// An unknown installation folder arrives here as empty text: the remover drops it from its roots,
// and the stopper then finds no process.
CleanerRun::CleanerRun(const CleanerOptions& options, const CleanerPlaces& places, const RegistryCommand& registry,
                       const ServiceControl& services, CleanerLog& log)
    : m_options(options), m_places(places), m_registry(registry), m_services(services), m_log(log),
      m_stopper(places.binFolder(), ::getuid()), m_remover({places.root, places.installDir}, log),
      m_mover(places.dataFolder, places.userDatabase, log)
{
}

bool CleanerRun::isAdministrator(const CleanerPlaces& places, const ServiceControl& services, uid_t euid)
{
    struct stat st{};
    if (places.root.empty() || ::stat(places.root.c_str(), &st) != 0)
        return false;
    // Owning the root folder is enough for an ordinary user until a unit of either service exists;
    // from then on only euid 0 passes.
    if (euid != 0 && st.st_uid != euid)
        return false;
    for (const char* name : kServices)
        if (services.hasUnit(name) && euid != 0)
            return false;
    return true;
}

int CleanerRun::uninstallOldProduct()
{
    m_log.line("No system installer holds Kiv here: nothing to uninstall");
    return 0;
}

void CleanerRun::cleanForUpgrade()
{
    // Without this test an empty installDir would turn "Vek" into the path "/Vek".
    if (!m_places.installDir.empty())
        for (const char* folder : kUpgradeFolders)
            m_remover.deleteFolderTree(m_places.installDir + "/" + folder);
    m_log.line("No add-on library to delete here");
    m_registry.deleteValue(CleanerPlaces::kProductKey, "FirstTime");
}

void CleanerRun::deleteShortcuts()
{
    if (!m_places.autostartEntry.empty())
        ::unlink(m_places.autostartEntry.c_str());
    m_log.line("No start menu or startup shortcuts to delete here");
    m_log.line("No installer keys to delete here");
}

int CleanerRun::runCleanup()
{
    m_log.line("Terminating processes...");
    m_stopper.stopProcesses(m_services, m_log);

    if (m_options.keepsUserSettings()) {
        m_log.line("Backuping user settings...");
        if (m_options.upgrade1)
            m_mover.moveTVSettings(m_places.installDir);
        m_mover.moveUserSettings(true);
    }

    m_log.line("Uninstalling Kiv...");
    const int result = uninstallOldProduct();
    m_log.line("Uninstall returned %d", result);

    // A second pass catches programs that came up since the first, before the services and folders
    // go.
    m_stopper.stopProcesses(m_services, m_log);

    m_log.line("Unregistering objects...");
    m_log.line("No shared objects to unregister here");

    m_log.line("Unregistering services...");
    for (const char* name : kServices)
        m_services.deleteService(name);

    // This choice and the one on upgrade1 below are separate: /keepfolders alone restores the
    // settings and still deletes the registry key, while /upgrade1 restores them and keeps the key
    // except for its FirstTime value.
    if (m_options.keepsUserSettings()) {
        m_log.line("Restoring user settings...");
        m_mover.moveUserSettings(false);
    } else {
        m_log.line("Deleting Kiv folders...");
        if (!m_places.installDir.empty())
            m_remover.deleteFolderTree(m_places.installDir);
        if (!m_places.dataFolder.empty())
            m_remover.deleteFolderTree(m_places.dataFolder);
    }

    if (m_options.upgrade1) {
        cleanForUpgrade();
    } else {
        m_log.line("Cleaning registry...");
        m_log.line("Deleting key %s...", CleanerPlaces::kProductKey);
        // The folder holding kivreg may be gone by now; RegistryCommand opened the program when it
        // was built and passes that descriptor along.
        m_registry.deleteKey(CleanerPlaces::kProductKey);
    }

    m_log.line("Deleting shortduts...");
    deleteShortcuts();
    m_log.line("All done.");
    return result;
}
