#include "kiv/launcher/app/KivLauncher.h"
#include "kiv/launcher/app/AutomaticUpdateManager.h"
#include "kiv/launcher/app/IdleIndexingWatch.h"

#include "kiv/launcher/CCpuUsage.h"
#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivFirstTimeSetup.h"
#include "kiv/launcher/KivMediaInterface.h"
#include "kiv/launcher/PemkoEvents.h"
#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/UserAccount.h"
#include "kiv/launcher/Version.h"
#include "kiv/launcher/gui/GUIApplication.h"
#include "kiv/launcher/gui/TrayIcon.h"
#include "kiv/launcher/gui/WrongPassword.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/CrashHandler.h"
#include "kiv/platform/Text.h"
#include "kiv/process/ProcessManager.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"
#include "kiv/foundation/ListenAddress.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QThread>
#include <QUrl>

#include <ctime>
#include <stdexcept>

namespace {

const wchar_t* const kProductKey = L"Software\\Dorvane\\Kiv";
const wchar_t* const kConfigKey = L"Software\\Dorvane\\Kiv\\Config";
const wchar_t* const kTVBufferKey = L"Software\\Dorvane\\Kiv\\KivTVBuffer";
const wchar_t* const kName = L"KivLauncher";
const char* const kDefaultPortal = "https://www.kiv.example/";
constexpr int kConnectRetries = 10;
constexpr int kDirectoryRetries = 10;
constexpr int kMediaWaitTries = 10;
constexpr int kIdleLoadPercent = 10;

/// The satellite under the take-over name, with no services of its own.
class TakeOverSatellite : public VekSatellite {
protected:
    void DeclareServices() override {}
};

/// Sends a request without parameters to destination; the bus's return
/// codes must be a single 0. Throws VekException otherwise.
void requestChecked(VekSatellite* satellite, const wchar_t* destination, const wchar_t* service, VARIANT* result)
{
    HeldVariant parameters;
    VUtil::CreateVariantArray(parameters.v, 0);
    HeldVariant codes;
    const LONG sent = satellite->Request(destination, service, parameters.v, result, VEK_NOFLAGS, &codes.v);
    if (sent != 0)
        throw VekException(L"request not delivered");
    VUtil::CheckSingleRetcode(codes.v, service);
}

std::wstring productText(const wchar_t* name)
{
    std::wstring value;
    CRegistry::getInstance()->getString(kProductKey, name, value);
    return value;
}

int dwordOf(const wchar_t* key, const wchar_t* name)
{
    DWORD value = 0;
    return CRegistry::getInstance()->getDWORD(key, name, value) ? static_cast<int>(value) : 0;
}

} // namespace

KivLauncher::KivLauncher(bool takeOver, bool initialise)
    : m_takeOver(takeOver), m_updateManager(std::make_unique<AutomaticUpdateManager>())
{
    KivFirstTimeSetup firstTime;
    logDebug(L"NOT VERY FIRST TIME");
    firstTime.runPostSetup();

    try {
        CFileTools::getDataFolder();
    } catch (const std::exception&) {
        GUIApplication::instance()->showError(
            tr("Kiv couldn't create data folder.\n\nPlease check that you have sufficient rights to create and access that "
               "folder, and try again."));
        throw kCannotGoOn;
    }
    if (firstTime.isFirstTime()) {
        // The wizard starts the launcher again when it has finished.
        m_applicationManager.startSetupWizard();
        throw kHandedToSetupWizard;
    }

    m_trayIcon = std::make_unique<TrayIcon>(this);
    setIconState(Connecting);

    connect(this, &KivLauncher::restartKivNeeded, this, &KivLauncher::doRestartKiv, Qt::QueuedConnection);
    connect(this, &KivLauncher::initSignal, this, &KivLauncher::initSlot, Qt::QueuedConnection);
    // Queued: the process manager tells of an end from inside its own waits,
    // where the ended process must not be replaced yet.
    connect(ProcessManager::getInstance(), &ProcessManager::taskEnded, this, &KivLauncher::onTaskEnded,
            Qt::QueuedConnection);
    if (initialise)
        emit initSignal();
}

KivLauncher::~KivLauncher()
{
    // No request may reach the parts destroyed below.
    Disconnect();
    m_passwordDialog.reset();
    // Its worker tells the tray of its progress: it goes before the tray.
    m_updateManager.reset();
    m_idleIndexing.reset();
    m_pemkoListener.reset();
    m_trayIcon.reset();
    GUIApplication::destroyGuiApplication();
    logDebug(L"~~~~~ KivLauncher deleted");
}

// --- icon and status -----------------------------------------------------------

int KivLauncher::trayStateFor(int iconState)
{
    static const int kTray[] = {0, 1, 2, 6, 3, 4, 5};
    return iconState >= 0 && iconState < 7 ? kTray[iconState] : -1;
}

void KivLauncher::setIconStateLocked(int state)
{
    if (state == m_iconState)
        return;
    m_iconState = state;
    if (!m_trayIcon)
        return;
    const int tray = trayStateFor(state);
    // Connecting is set on the main thread only (construction, restart).
    QMetaObject::invokeMethod(m_trayIcon.get(), "setState", state == Connecting ? Qt::DirectConnection : Qt::QueuedConnection,
                              Q_ARG(int, tray));
}

void KivLauncher::setIconState(int state)
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    setIconStateLocked(state);
}

int KivLauncher::getIconState()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_iconState;
}

bool KivLauncher::isKivRunning()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_kivRunning;
}

KivLauncher::StatusRow KivLauncher::statusRow(int status)
{
    switch (status) {
    case 0:
    case 100:
        return {true, Running, nullptr};
    case 1:
        return {false, Error, nullptr};
    case 2:
        return {false, Error, QT_TR_NOOP("Connection denied")};
    case 3:
        return {false, Error,
                QT_TR_NOOP("This login is already connected from another computer.\nYou can only use a login on one "
                           "computer.\nCreate new logins for other computers.")};
    case 4:
    case 6:
        return {true, Error,
                QT_TR_NOOP("Kiv cannot connect to the Internet. Please check your Internet connection and try again.")};
    case 5:
        return {false, Error,
                QT_TR_NOOP("Kiv could not retrieve your login information.\nTry to restart Kiv. If the problem persists, "
                           "you may have to re-install Kiv.")};
    case 7:
        return {false, Error,
                QT_TR_NOOP("Kiv detected a possible Firewall issue preventing your streams from working. Please check "
                           "that no firewall is blocking Kiv.")};
    case 8:
        return {true, Recording, nullptr};
    case 9:
    case 10:
        return {false, Error, QT_TR_NOOP("Invalid certificate. Check your computer clock.")};
    case 11:
        return {true, RecordingEnded, nullptr};
    case kStatusModuleHostRestarting:
        return {false, Error, QT_TR_NOOP("Kiv stopped unexpectedly and is starting again.")};
    case kStatusModuleHostFailed:
        return {false, Error,
                QT_TR_NOOP("Kiv stopped unexpectedly too often and was not started again.\nRestart Kiv to try "
                           "again.")};
    default:
        return {false, Error, QT_TR_NOOP("Kiv status error")};
    }
}

QString KivLauncher::statusNotice(int status)
{
    const StatusRow row = statusRow(status);
    if (!row.notice)
        return QString();
    QString text = tr(row.notice);
    const bool known = (status >= 0 && status <= 11) || status == 100 || status == kStatusModuleHostRestarting ||
                       status == kStatusModuleHostFailed;
    if (!known)
        text += QLatin1Char(' ') + QString::number(status);
    return text;
}

void KivLauncher::setStatus(int status, const std::wstring& login)
{
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // A report that repeats the last one is no news for the log.
        if (status != m_reportedStatus || login != m_reportedLogin)
            logInfo(L"Kiv status: %d - %ls", status, login.c_str());
        else
            logDebug(L"Kiv status: %d - %ls", status, login.c_str());
        m_reportedStatus = status;
        m_reportedLogin = login;
        // The service link lives in this process and runs on without the
        // module host: its "connected" must not hide a host that is down.
        if (m_moduleHostFailed)
            return;
    }
    applyStatus(status, login);
}

void KivLauncher::applyStatus(int status, const std::wstring& login)
{
    const StatusRow row = statusRow(status);
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (status == m_status)
            return;
        m_status = status;
        m_kivRunning = row.running;
        setIconStateLocked(row.iconState);
    }
    if (status == 1) {
        QMetaObject::invokeMethod(this, "showInvalidPasswordMsg", Qt::QueuedConnection,
                                  Q_ARG(QString, QString::fromStdWString(login)));
        return;
    }
    const QString notice = statusNotice(status);
    if (!notice.isEmpty())
        showBalloon(login, notice.toStdWString());
}

int KivLauncher::getStatus()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_status;
}

void KivLauncher::recordingStarted(const std::wstring& identifier, const std::wstring& name)
{
    setCurrentRecording(identifier);
    showBalloon(tr("Kiv").toStdWString(), tr("recording started for").toStdWString() + L" '" + name + L"'");
}

void KivLauncher::recordingStopped(const std::wstring& name)
{
    showBalloon(tr("Kiv").toStdWString(), tr("recording stopped for").toStdWString() + L" '" + name + L"'");
}

void KivLauncher::onRestartKiv()
{
    if (!QMetaObject::invokeMethod(this, "restartKivNeeded", Qt::QueuedConnection))
        logError(L"[KivLauncher::onRestartKiv()], failed to emit signal: restartKivNeeded");
}

bool KivLauncher::updateAvailable(const std::wstring& first, const std::wstring& second)
{
    logInfo(L"Kiv update available (%ls / %ls)", first.c_str(), second.c_str());
    const Version installed = Version::installed();
    const Version firstVersion = Version::parse(first);
    const Version secondVersion = Version::parse(second);
    if (!RegistryInterface().isAutoUpdatesEnabled())
        return false;
    return askUpdateManager(installed.format(), firstVersion.format(), secondVersion.format());
}

bool KivLauncher::doRemoteUpdate()
{
    logInfo(L"Starting Kiv remote update");
    startRemoteUpdate();
    return false;
}

void KivLauncher::shutdownKivInstance()
{
    logInfo(L"shutdownKivInstance requested");
    QMetaObject::invokeMethod(this, "onShutdownKivInstanceRequested", Qt::QueuedConnection);
}

void KivLauncher::onShutdownKivInstanceRequested()
{
    logInfo(L"quitting");
    QCoreApplication::quit();
}

void KivLauncher::showBalloon(const std::wstring& title, const std::wstring& message)
{
    if (GUIApplication::instance()->isMessageBoxShown() || !m_trayIcon)
        return;
    QMetaObject::invokeMethod(m_trayIcon.get(), "showBubbleMessage", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromStdWString(title)), Q_ARG(QString, QString::fromStdWString(message)));
}

// --- updates ------------------------------------------------------------------------

bool KivLauncher::askUpdateManager(const std::wstring& installed, const std::wstring& first, const std::wstring& second)
{
    return m_updateManager->onUpdateAvailable(this, Version::parse(installed), Version::parse(first),
                                              Version::parse(second));
}

void KivLauncher::startRemoteUpdate() { m_updateManager->startRemoteUpdate(this); }

void KivLauncher::stopUpdateManager() { m_updateManager->shutdown(); }

void KivLauncher::showInvalidPasswordMsg(const QString& login)
{
    logDebug(L"showInvalidPasswordMsg()");
    if (m_passwordDialog)
        return;
    m_passwordDialog = std::make_unique<WrongPassword>(login);
    GUIApplication* gui = GUIApplication::instance();
    const std::wstring loginText = login.toStdWString();
    bool cancelled = false;
    for (;;) {
        if (m_passwordDialog->exec() != QDialog::Accepted) {
            cancelled = true;
            break;
        }
        // The typed password lives in these two copies only; both are
        // overwritten once the check is over, and it is never logged.
        QString typed = m_passwordDialog->getPassword();
        m_passwordDialog->clearPassword();
        std::wstring password = typed.toStdWString();
        typed.fill(QLatin1Char(' '));
        bool checked = false;
        try {
            UserAccount account(loginText, password);
            KivAPI(this).checkValidLogin(account);
            checked = true;
        } catch (const KivAPIAccessDeniedException&) {
            gui->showError(tr("Invalid password"));
        } catch (const KivAPIInvalidParameterException&) {
            gui->showError(tr("Invalid password"));
        } catch (const KivAPIInactivatedAccountException&) {
            gui->showError(tr("Account is not activated"));
        } catch (const KivAPIException&) {
            gui->showError(tr("Unexpected error"));
        }
        if (checked) {
            try {
                KivMediaInterface(this).changePassword(loginText, password);
            } catch (const KivAPIException&) {
                gui->showError(tr("Unexpected error"));
            }
        }
        password.assign(password.size(), L'\0');
        if (checked)
            break;
    }
    m_passwordDialog.reset();
    if (cancelled)
        QCoreApplication::quit();
    else
        onRestartKiv();
    logDebug(L"showInvalidPasswordMsg() done");
}

// --- start-up, restart, shutdown -----------------------------------------------------

void KivLauncher::initSlot()
{
    // Without a directory nothing of the system can meet: said at ERROR,
    // which the default log level writes (the module tried is named above).
    if (!m_takeOver && !m_applicationManager.startVekDirectory())
        logError(L"[KivLauncher::initSlot] the bus directory VekDirectory did not start");
    logDebug(L"# Connecting to Vek");
    const LONG result = StartKiv();
    if (result != 0) {
        logInfo(L"Failed to connect to Vek");
        if (result != -2)
            GUIApplication::instance()->showError(tr("KivLauncher failed to initialize vek"));
        QCoreApplication::quit();
        return;
    }
    logDebug(L"# Starting Kiv");
    noteStartSequence();
    m_applicationManager.startKiv();
    m_tasksStarted = true;
    startTVSetupIfNeeded();

    std::wstring pemko;
    if (!CRegistry::getInstance()->getString(kConfigKey, L"tessaro.pemkolistener.enabled", pemko))
        pemko = L"true";
    if (pemko != L"false")
        m_pemkoListener = std::make_unique<PemkoEvents>(this, this);

    int idleMs = 0;
    if (IdleIndexingWatch::readTask(idleMs)) {
        auto cpu = std::make_shared<CCpuUsage>();
        m_idleIndexing = std::make_unique<IdleIndexingWatch>(
            idleMs, IdleIndexingWatch::kSampleMs, [cpu]() { return cpu->getTotalCpuUsage(); },
            [this]() { startIndexing(); });
    }
    logDebug(L"# initialization completed");
}

LONG KivLauncher::StartKiv()
{
    LONG result = Connect(kiv::foundation::directoryHost().c_str(), kName);
    for (int attempt = 0; result != 0 && attempt <= kConnectRetries; ++attempt) {
        if (m_takeOver)
            result = kNameTakenElsewhere;
        if (result == kNoNetwork) {
            showBalloon(tr("Error").toStdWString(), tr("no network connection").toStdWString());
            QThread::msleep(1000);
        } else if (result == kNameTakenElsewhere) {
            logInfo(L"StartKiv: Kiv already running under another Windows account (vek retcode 0x%x), let's take ownership",
                    static_cast<unsigned>(result));
            m_takeOver = false;
            if (!shutdownPreviousKivInstance()) {
                // The application is ending: the initialisation ends here.
                QCoreApplication::quit();
                return -2;
            }
        } else {
            QThread::msleep(1000);
        }
        result = Connect(kiv::foundation::directoryHost().c_str(), kName);
    }
    m_takeOver = false;
    return result;
}

bool KivLauncher::shutdownPreviousKivInstance()
{
    TakeOverSatellite other;
    const LONG connected = other.Connect(kiv::foundation::directoryHost().c_str(), kTakeOverSender);
    if (connected != 0) {
        logInfo(L"Could not register to kill previous instance %d", static_cast<int>(connected));
        return false;
    }
    HeldVariant parameters;
    VUtil::CreateVariantArray(parameters.v, 0);
    HeldVariant result;
    HeldVariant codes;
    const LONG sent = other.Request(kName, L"ShutdownKivInstance", parameters.v, &result.v, VEK_NOFLAGS, &codes.v);
    logDebug(L"shutdownPreviousKivInstance returned %d", static_cast<int>(sent));
    other.Disconnect();
    QThread::msleep(5000);
    m_applicationManager.startVekDirectory();
    for (int tries = 0; !m_applicationManager.isDirectoryStarted() && tries < kDirectoryRetries; ++tries) {
        QThread::msleep(1000);
        m_applicationManager.startVekDirectory();
    }
    return true;
}

void KivLauncher::doRestartKiv()
{
    if (m_restarting)
        return;
    m_restarting = true;
    logInfo(L"[KivLauncher::doRestartKiv] Restarting Kiv");
    // A restart asked for gives a task that ended too often a fresh budget.
    m_moduleHostWatch.reset();
    m_widgetRuntimeWatch.reset();
    setIconState(Connecting);
    logDebug(L"Stopping Kiv...");
    m_applicationManager.stopAllTasks(kStopTimeoutMs);
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_kivRunning = false;
    }
    logDebug(L"[KivLauncher::doRestartKiv] Kiv stopped");
    noteStartSequence();
    m_applicationManager.startKiv();
    m_tasksStarted = true;
    startTVSetupIfNeeded();
    logDebug(L"[KivLauncher::doRestartKiv] Kiv started");
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        setIconStateLocked(Running);
        m_kivRunning = true;
        m_moduleHostFailed = false;
        // The module host's own codes ended with it; the link's report stands.
        if (m_status == kStatusModuleHostRestarting || m_status == kStatusModuleHostFailed)
            m_status = m_reportedStatus;
    }
    m_restarting = false;
}

bool KivLauncher::startWatched(TaskWatch& watch)
{
    watch.noteStart(std::time(nullptr));
    if (&watch == &m_moduleHostWatch)
        return m_applicationManager.startModuleHost();
    return m_applicationManager.startWidgetRuntime();
}

void KivLauncher::noteStartSequence()
{
    const int64_t now = std::time(nullptr);
    m_moduleHostWatch.noteStart(now);
    m_widgetRuntimeWatch.noteStart(now);
}

TaskWatch* KivLauncher::watchOf(const std::wstring& taskName)
{
    for (TaskWatch* watch : {&m_moduleHostWatch, &m_widgetRuntimeWatch})
        if (watch->taskName() == taskName)
            return watch;
    return nullptr;
}

void KivLauncher::showReportedStatus()
{
    int reported = -1;
    std::wstring login;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        reported = m_reportedStatus;
        login = m_reportedLogin;
        if (reported == -1) {
            // Nothing was reported yet: back to what the start showed.
            m_status = -1;
            m_kivRunning = false;
            setIconStateLocked(Connecting);
            return;
        }
    }
    applyStatus(reported, login);
}

void KivLauncher::onTaskEnded(const QString& taskName, qint64 pid, int exitCode, bool crashed)
{
    TaskWatch* watch = watchOf(taskName.toStdWString());
    if (!watch || m_quitting || m_restarting)
        return;
    const std::wstring label = watch->label();
    // A restart of the system may have replaced it before this notice came.
    if (ProcessManager::getInstance()->isTaskRunning(watch->taskName())) {
        logDebug(L"[KivLauncher::onTaskEnded] %ls %lld ended, another one runs", label.c_str(), static_cast<long long>(pid));
        return;
    }
    // Without the module host nothing of the system answers: its trouble is
    // the system's status. The widget runtime's is only logged.
    const bool isModuleHost = watch == &m_moduleHostWatch;
    const std::wstring how = TaskWatch::describeEnd(exitCode, crashed);
    const std::string dump = CrashHandler::dumpOfProcess(pid, watch->startedAt());
    const std::wstring dumpText =
        dump.empty() ? std::wstring(L"no crash dump") : L"crash dump " + kiv::platform::fileNameToWide(dump);
    std::wstring login;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        login = m_reportedLogin;
    }
    if (login.empty())
        login = tr("Kiv").toStdWString();
    const auto showFailed = [&]() {
        if (!isModuleHost)
            return;
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_moduleHostFailed = true;
        }
        applyStatus(kStatusModuleHostFailed, login);
    };
    if (!watch->countEnd()) {
        logError(L"[KivLauncher::onTaskEnded] %ls (pid %lld) ended unexpectedly: %ls, %ls; it ended %d times within %d "
                 L"minutes and is not started again",
                 label.c_str(), static_cast<long long>(pid), how.c_str(), dumpText.c_str(), watch->endsInWindow(),
                 watch->windowMinutes());
        showFailed();
        return;
    }
    logError(L"[KivLauncher::onTaskEnded] %ls (pid %lld) ended unexpectedly: %ls, %ls; starting it again (%d of %d "
             L"within %d minutes)",
             label.c_str(), static_cast<long long>(pid), how.c_str(), dumpText.c_str(), watch->endsInWindow(),
             watch->maxRestarts(), watch->windowMinutes());
    if (isModuleHost)
        applyStatus(kStatusModuleHostRestarting, login);
    if (!startWatched(*watch)) {
        logError(L"[KivLauncher::onTaskEnded] %ls could not be started again", label.c_str());
        showFailed();
        return;
    }
    logInfo(L"[KivLauncher::onTaskEnded] %ls started again", label.c_str());
    if (isModuleHost)
        showReportedStatus();
}

void KivLauncher::startTVSetupIfNeeded()
{
    if (dwordOf(kProductKey, L"RequireTVConfig") <= 0 || dwordOf(kTVBufferKey, L"TunerPresent") <= 0)
        return;
    logInfo(L"[KivLauncher::startTVSetupIfNeeded] Restarting TV Setup");
    try {
        for (int i = 0; i < kMediaWaitTries; ++i) {
            QThread::msleep(1000);
            HeldVariant answer;
            HeldVariant parameters;
            VUtil::CreateVariantArray(parameters.v, 0);
            HeldVariant codes;
            if (Request(L"KivMediaV2", L"IsReady", parameters.v, &answer.v, VEK_NOFLAGS, &codes.v) == 0 &&
                VUtil::GetArrayLengthEmpty(codes.v) == 1) {
                LONG code = -1;
                VUtil::GetElement_I4(codes.v, 0, code);
                if (code == 0)
                    break;
            }
        }
    } catch (const VekException& error) {
        logWarn(L"[KivLauncher::startTVSetupIfNeeded] Unexpected error while waiting for KivMedia: %ls", error.getMessage());
    }
    try {
        const std::list<UserAccount> accounts = KivMediaInterface(this).listUserAccounts();
        if (!accounts.empty())
            m_applicationManager.startTVSetupWizard(accounts.front().getLogin(), L"");
    } catch (const KivAPIException& error) {
        logError(L"[KivLauncher::startTVSetupIfNeeded] Failed to start TVWizard: %ls", error.getMessage());
    }
}

void KivLauncher::aboutToQuit()
{
    m_quitting = true;
    setIconState(ShuttingDown);
    QCoreApplication::processEvents();
    logDebug(L"aboutToQuit()");
    stopUpdateManager();
    m_idleIndexing.reset();
    // The running flag follows the service link's reports, and there may be
    // none: the tasks this launcher started are stopped whatever it says.
    if (!isKivRunning() && !m_tasksStarted)
        return;
    logDebug(L"Stopping Kiv...");
    m_applicationManager.stopAllTasks(kStopTimeoutMs);
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_kivRunning = false;
    }
    m_tasksStarted = false;
    m_applicationManager.shutdown(this);
}

// --- tray actions ------------------------------------------------------------------------

void KivLauncher::startControlPanel(const std::wstring& arguments) { m_applicationManager.startControlPanel(arguments); }

bool KivLauncher::startPemkoSetup() { return m_applicationManager.startPemkoSetup(); }

void KivLauncher::requestLauncherRestart() { m_launcherRestartRequested = true; }

void KivLauncher::setUpdateIcon(bool available) { setIconState(available ? UpdateAvailable : Running); }

bool KivLauncher::isSetupRunning()
{
    try {
        HeldVariant answer;
        requestChecked(this, L"WizardController", L"IsReady", &answer.v);
    } catch (const VekException&) {
        logDebug(L"[KivLauncher::isSetupRunning] KivSetupWizard is not running");
        return false;
    }
    logDebug(L"[KivLauncher::isSetupRunning] KivSetupWizard is running");
    return true;
}

void KivLauncher::startIndexing()
{
    if (!isKivRunning()) {
        logDebug(L"[KivLauncher::startIndexing] Indexing is not starting because Kiv is not running");
        return;
    }
    if (isSetupRunning()) {
        logInfo(L"[KivLauncher::startIndexing] Indexing is not starting because SetupWzaird is running");
        return;
    }
    CCpuUsage cpu;
    cpu.getTotalCpuUsage();
    QThread::msleep(50);
    if (cpu.getTotalCpuUsage() >= kIdleLoadPercent) {
        logInfo(L"[KivLauncher::startIndexing] Indexing is not starting because the CPU is being used");
        return;
    }
    try {
        HeldVariant answer;
        requestChecked(this, L"KivMediaV2", L"IsIndexingNeeded", &answer.v);
        HeldVariant first;
        VUtil::GetElement_VARIANT(answer.v, 0, first.v);
        if (VUtil::GetElement_bool(first.v, 0)) {
            logInfo(L"[KivLauncher::startIndexing] Starting media indexing");
            startControlPanel(L"--indexing");
        } else {
            logInfo(L"[KivLauncher::startIndexing] media indexing not needed");
        }
    } catch (const VekException& error) {
        logWarn(L"[KivLauncher::startIndexing] Unexpected error: %ls", error.getMessage());
    }
}

void KivLauncher::cancelRecording()
{
    const std::wstring recording = getCurrentRecording();
    if (recording.empty())
        return;
    HeldVariant parameters;
    VUtil::CreateVariantArray(parameters.v, 1);
    VUtil::PutElement_wstring(parameters.v, 0, recording);
    HeldVariant answer;
    HeldVariant codes;
    Request(L"Any", L"CancelScheduledRecording", parameters.v, &answer.v, VEK_NOFLAGS, &codes.v);
}

QString KivLauncher::portalUrl()
{
    std::wstring portal;
    if (!CRegistry::getInstance()->getString(kConfigKey, L"kiv.portal.url", portal) || portal.empty())
        portal = QString::fromLatin1(kDefaultPortal).toStdWString();
    std::wstring lang = productText(L"lang");
    const std::size_t cut = lang.find(L'_', 1);
    if (cut != std::wstring::npos)
        lang.resize(cut);
    QString url = QString::fromStdWString(portal);
    if (!lang.empty())
        url += QStringLiteral("?lang=") + QString::fromStdWString(lang);
    return url;
}

void KivLauncher::openPortal() { QDesktopServices::openUrl(QUrl(portalUrl())); }

void KivLauncher::showAbout()
{
    GUIApplication* gui = GUIApplication::instance();
    if (gui->isMessageBoxShown())
        return;
    const QString version = QString::fromStdWString(productText(L"Version"));
    const QString installName = QString::fromStdWString(productText(L"InstallName"));
    const QString text = QStringLiteral("Kiv v%1\n\n").arg(version) +
                         tr("Kiv serves your music, photos and videos to your devices at home and away.") +
                         QStringLiteral("\n\n") + tr("install name:") + QLatin1Char(' ') + installName;
    gui->showInformation(tr("About Kiv"), text);
}
