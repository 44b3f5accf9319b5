/*
 * Turns the program's arguments into one clean-up and its exit code. Options, registry access and
 * places are settled first; rights and consent are then checked before a CleanerRun is built and
 * run. With /quiet no dialog is called, so a refusal for lack of rights shows only as exit code 0.
 */
#include "CleanerMain.h"

#include "CleanerDialogs.h"
#include "CleanerLog.h"
#include "CleanerOptions.h"
#include "CleanerPlaces.h"
#include "CleanerRun.h"
#include "RegistryCommand.h"
#include "ServiceControl.h"

#include <unistd.h>

int CleanerMain::run(const std::vector<std::string>& arguments, CleanerDialogs& dialogs,
                     const std::string& kivregProgram)
{
    const CleanerOptions options = CleanerOptions::parse(arguments);
    const RegistryCommand registry(kivregProgram);
    const CleanerPlaces places = CleanerPlaces::resolve(registry);
    const ServiceControl services(places.unitFolder, ServiceControl::systemdRunning());

    if (!CleanerRun::isAdministrator(places, services, ::geteuid())) {
        if (!options.quiet)
            dialogs.notPermitted();
        return 0;
    }
    if (!options.quiet && !dialogs.confirm())
        return 0;

    CleanerLog log(options.quiet);
    if (!options.quiet)
        dialogs.showWindow(log);
    // The run keeps references to registry, services and log, so they are declared before it and
    // outlive it.
    CleanerRun cleanup(options, places, registry, services, log);
    const int result = cleanup.runCleanup();
    if (!options.quiet)
        dialogs.finished();
    return result;
}
