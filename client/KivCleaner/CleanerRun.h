#pragma once

#include "CleanerOptions.h"
#include "CleanerPlaces.h"
#include "FolderRemover.h"
#include "ProcessStopper.h"
#include "RegistryCommand.h"
#include "ServiceControl.h"
#include "UserSettingsMover.h"

class CleanerLog;

/// One clean-up of an installation: stops its programs and service, sets the
/// user settings aside or deletes the product's folders, removes the service
/// unit, the log-on entry and the registry tree.
class CleanerRun {
public:
    CleanerRun(const CleanerOptions& options, const CleanerPlaces& places, const RegistryCommand& registry,
               const ServiceControl& services, CleanerLog& log);

    /// Runs every step, each going on when an earlier one failed. Returns the
    /// uninstall step's result, which is the program's exit code.
    int runCleanup();

    /// The rights to remove what the run must remove: the owner of the root
    /// folder (or root), and root when a system unit of the service exists.
    static bool isAdministrator(const CleanerPlaces& places, const ServiceControl& services, uid_t euid);

private:
    int uninstallOldProduct();
    void cleanForUpgrade();
    void deleteShortcuts();

    CleanerOptions m_options;
    CleanerPlaces m_places;
    const RegistryCommand& m_registry;
    const ServiceControl& m_services;
    CleanerLog& m_log;
    ProcessStopper m_stopper;
    FolderRemover m_remover;
    UserSettingsMover m_mover;
};
