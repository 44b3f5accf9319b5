#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/RegistryInterface.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <QObject>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

int KivManager::launchIRConfig(bool configure) const
{
    logInfo(L"[KivManager::launchIRConfig] no infra-red program on this system: %ls skipped",
            configure ? L"configuration" : L"clean-up");
    return 0;
}

void KivManager::setFirstTime(uint32_t value) const { RegistryInterface().setFirstTime(value); }

void KivManager::waitUntilStarted() const
{
    for (int attempt = 0; attempt < kStartPolls; ++attempt) {
        if (m_launcher.isStarted()) {
            m_streamProxy.checkDirectStreaming();
            m_vekClient.checkPerformances();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(m_startPollMs));
    }
    throw KivAPIReInstallException(QObject::tr("Error while starting Kiv").toStdWString().c_str());
}

void KivManager::cancelSetup(bool removeData, const std::wstring& login, int64_t launcherPid) const
{
    setFirstTime(1);
    m_exe.stopLauncher(launcherPid);
    if (!removeData || login.empty())
        return;
    const std::filesystem::path library =
        std::filesystem::path(kiv::platform::wideToFileName(CFileTools::getDataFolder())) / "KivMediaV2";
    std::error_code ignored;
    std::filesystem::remove_all(library / "KivMedia1.db", ignored);
    std::filesystem::remove_all(library / "userMapping", ignored);
}
