#include "kiv/launcher/KivApplicationManager.h"
#include "kiv/launcher/DllModule.h"

#include "kiv/process/ProcessManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/vek/VekSatellite.h"

namespace {

constexpr int kControlPanelStopMs = 30000;

} // namespace

KivApplicationManager::KivApplicationManager()
    : m_directory(std::make_unique<DllModule>(L"VekDirectory")),
      m_serviceLink(std::make_unique<DllModule>(L"VekClient"))
{
}

KivApplicationManager::~KivApplicationManager()
{
    m_directory.reset();
    m_serviceLink.reset();
    destroyProcessManager();
    logInfo(L"~~~~~ KivApplicationManager deleted");
}

bool KivApplicationManager::startVekDirectory()
{
    if (m_directoryStarted)
        return true;
    if (!m_directory)
        m_directory = std::make_unique<DllModule>(L"VekDirectory");
    const int result = m_directory->initialize(0);
    if (result != 0) {
        logWarn(L"[KivApplicationManager::startVekDirectory] Failed to initialize VekDirectory: 0x%x",
                static_cast<unsigned>(result));
        m_directoryStarted = false;
        m_directory->close(0);
        return false;
    }
    logDebug(L"[KivApplicationManager::startVekDirectory] VekDirectory started");
    m_directoryStarted = true;
    return true;
}

bool KivApplicationManager::startVekClient()
{
    if (!m_serviceLink) {
        m_serviceLink = std::make_unique<DllModule>(L"VekClient");
        m_serviceLinkStarted = false;
    }
    if (!m_serviceLinkStarted) {
        // Initialize runs once: the service link refuses a second module
        // object, so a failed start is reported and not tried again.
        const int result = m_serviceLink->initialize(0);
        if (result != 0)
            logError(L"[KivApplicationManager::startVekClient] Failed to initialize VekClient: 0x%x",
                     static_cast<unsigned>(result));
        m_serviceLinkStarted = true;
    }
    return m_serviceLinkStarted;
}

bool KivApplicationManager::startKiv()
{
    ProcessManager* processes = ProcessManager::getInstance();
    processes->ensureKivStopped();
    if (!startVekDirectory()) {
        logError(L"[KivApplicationManager::startKiv] failed to initialize VekDirectory");
        return false;
    }
    if (!startModuleHost()) {
        logError(L"[KivApplicationManager::startKiv] failed to start Kiv.exe");
        return false;
    }
    if (!startVekClient()) {
        logError(L"[KivApplicationManager::startKiv] failed to initialize VekClient");
        return false;
    }
    startWidgetRuntime();
    if (isMediaCenterEdition() && !processes->startNewTask(L"KivIR", L"", false))
        logError(L"[KivApplicationManager::startKiv] failed to start KivIR.exe");
    return true;
}

bool KivApplicationManager::startModuleHost()
{
    return ProcessManager::getInstance()->startNewTask(kModuleHostTask, L"", false);
}

bool KivApplicationManager::startWidgetRuntime()
{
    return ProcessManager::getInstance()->startNewTask(kWidgetRuntimeTask, L"", false);
}

bool KivApplicationManager::stopAllTasks(int timeoutMs)
{
    return ProcessManager::getInstance()->stopAllExcept(L"", timeoutMs);
}

void KivApplicationManager::stopVekClient()
{
    if (!m_serviceLink)
        return;
    logInfo(L"[KivApplicationManager::stopVekClient] Stopping VekClient...");
    PThread thread(this, &KivApplicationManager::closeServiceLink);
    thread.join();
    logDebug(L"[KivApplicationManager::stopVekClient] VekClient stopped.");
}

bool KivApplicationManager::stopVekDirectory()
{
    if (!m_directory)
        return true;
    logInfo(L"[KivApplicationManager::stopVekDirectory] Stopping VekDirectory...");
    PThread thread(this, &KivApplicationManager::closeDirectory);
    thread.join();
    logDebug(L"[KivApplicationManager::stopVekDirectory] VekDirectory stopped.");
    return true;
}

int KivApplicationManager::closeServiceLink(PThreadArg)
{
    m_serviceLink->close(0);
    m_serviceLink.reset();
    return 0;
}

int KivApplicationManager::closeDirectory(PThreadArg)
{
    m_directory->close(0);
    m_directory.reset();
    m_directoryStarted = false;
    return 0;
}

void KivApplicationManager::shutdown(VekSatellite* satellite)
{
    stopVekClient();
    logDebug(L"[KivApplicationManager::shutdown] Disconnecting from VekDirectory");
    if (satellite)
        satellite->Disconnect();
    logDebug(L"[KivApplicationManager::shutdown] Stopping VekDirectory");
    stopVekDirectory();
    logInfo(L"Ensuring Kiv Stopped...");
    ProcessManager::getInstance()->ensureKivStopped();
}

bool KivApplicationManager::startSetupWizard()
{
    logInfo(L"Starting KivSetupWizard");
    return ProcessManager::getInstance()->startDetachedTask(L"KivSetupWizard", L"");
}

bool KivApplicationManager::startTVSetupWizard(const std::wstring& login, const std::wstring& tuner)
{
    if (login.empty()) {
        logError(L"[KivApplicationManager::startTVSetupWizard] login parameter is empty");
        return false;
    }
    // Each argument one element: a login with a blank stays one argument.
    QStringList arguments{QStringLiteral("-tv"), QString::fromStdWString(login)};
    if (!tuner.empty())
        arguments << QStringLiteral("-tuner") << QString::fromStdWString(tuner);
    logInfo(L"[KivApplicationManager::startTVSetupWizard] starting tv Wizard with parameters: %ls",
            arguments.join(QLatin1Char(' ')).toStdWString().c_str());
    return ProcessManager::getInstance()->startDetachedTask(L"KivSetupWizard", arguments);
}

bool KivApplicationManager::startControlPanel(const std::wstring& arguments)
{
    return ProcessManager::getInstance()->startNewTask(L"KivControlPanel", arguments, false);
}

bool KivApplicationManager::startPemkoSetup()
{
    return ProcessManager::getInstance()->startNewTask(L"KivSetupWizard", L"-pemko", false);
}

bool KivApplicationManager::stopControlPanel()
{
    return ProcessManager::getInstance()->stopTaskWithId(L"KivControlPanel", kControlPanelStopMs);
}

bool KivApplicationManager::isMediaCenterEdition() { return false; }
