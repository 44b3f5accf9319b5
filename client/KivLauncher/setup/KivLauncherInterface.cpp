#include "kiv/launcher/KivLauncherInterface.h"

#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivBusCall.h"
#include "kiv/launcher/RegistryInterface.h"

#include "kiv/process/ProcessManager.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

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

bool KivLauncherInterface::startSetupWizard(const QStringList& arguments) const
{
    return ProcessManager::getInstance()->startDetachedTask(L"KivSetupWizard", arguments);
}

bool KivLauncherInterface::isStarted() const
{
    const std::wstring failure = QObject::tr("Error while starting Kiv").toStdWString();
    if (!m_satellite) {
        logError(L"[KivLauncherInterface::isStarted] vek pointer is NULL");
        throw KivAPIReInstallException(failure.c_str());
    }
    HeldVariant input, answer, codes;
    try {
        const LONG sent = m_satellite->Request(L"Any", L"GetKivStatus", input.v, &answer.v, VEK_REPLYLIMIT, &codes.v);
        if (sent != 0) {
            // The line names the performance request, as the wizard's other start checks do.
            logError(L"[KivLauncherInterface::isStarted] Vek error trying to execute\t\t\t\t\t\t\t GetPerformanceIndex "
                     L"request: %d",
                     static_cast<int>(sent));
            throw KivAPIReInstallException(failure.c_str());
        }
        VUtil::CheckSingleRetcode(codes.v, L"");
        HeldVariant first;
        KivBusCall::firstAnswer(answer.v, first.v);
        return VUtil::GetElement_int(first.v, 0) == 0;
    } catch (const VekException& error) {
        logWarn(L"[KivLauncherInterface::isStarted] Unexpected error. Kiv may not be ready: %ls", error.getMessage());
        return false;
    }
}
