#include "kiv/launcher/KivLauncherInterface.h"

#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/RegistryInterface.h"

#include "kiv/store/ProcessManager.h"

#include "kiv/foundation/CBBLog.h"

#include <QObject>

void KivLauncherInterface::startKivInSetupWizard() const
{
    logDebug(L"Enter in start Kiv in SetupWizzard");
    // The mark must be stored before the launcher runs: a launcher that still
    // read 1 would start the wizard again instead of the system.
    RegistryInterface().setFirstTime(2);
    if (!ProcessManager::getInstance()->startDetachedTask(L"KivLauncher", std::wstring()))
        throw KivAPIReInstallException(QObject::tr("Error while starting Kiv").toStdWString().c_str());
}

bool KivLauncherInterface::startSetupWizard(const std::wstring& arguments) const
{
    return ProcessManager::getInstance()->startDetachedTask(L"KivSetupWizard", arguments);
}
