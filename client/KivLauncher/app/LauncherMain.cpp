#include "kiv/launcher/app/LauncherMain.h"
#include "kiv/launcher/app/FirewallExceptions.h"
#include "kiv/launcher/app/KivLauncher.h"
#include "kiv/launcher/instance/KivSingleApplication.h"

#include "kiv/launcher/LanguageManager.h"
#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/gui/GUIApplication.h"
#include "kiv/process/ProcessManager.h"

#include "SignalQuitter.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/CrashHandler.h"
#include "kiv/foundation/SettingsStoreCheck.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VekSatellite.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QThread>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int64_t kLogSizeLimit = 0x80000;
constexpr int kMessageTimeoutMs = 5000;
constexpr int kStopAttempts = 3;
constexpr int kProbeMs = 1000;
const wchar_t* const kTask = L"KivLauncher";

std::wstring wide(const char* text) { return kiv::platform::utf8ToWide(text ? text : ""); }

/// The loggers and the objects an option may end with, released in order.
struct Entry {
    std::shared_ptr<CBBLog> moduleLog;
    std::shared_ptr<CBBLog> busLog;
    std::unique_ptr<KivSingleApplication> app;
    std::unique_ptr<QTranslator> qtTranslator;
    std::unique_ptr<QTranslator> kivTranslator;

    /// Second translator, first, application, then the loggers.
    void release()
    {
        kivTranslator.reset();
        qtTranslator.reset();
        app.reset();
        busLog.reset();
        moduleLog.reset();
    }
};

void loadTranslations(Entry& entry)
{
    std::wstring lang;
    CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv", L"lang", lang);
    const QString language = QString::fromStdWString(lang);
    entry.qtTranslator = std::make_unique<QTranslator>();
    if (entry.qtTranslator->load(QStringLiteral("qt_") + language, QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        entry.app->installTranslator(entry.qtTranslator.get());
    entry.kivTranslator = std::make_unique<QTranslator>();
    if (entry.kivTranslator->load(QStringLiteral("Kiv_") + language, QString::fromStdWString(LanguageManager::translationsFolder())))
        entry.app->installTranslator(entry.kivTranslator.get());
}

/// The critical box of a launcher of another session; waits until it is closed.
void showAlreadyRunningBox()
{
    QMessageBox box(QMessageBox::Critical, QObject::tr("Error"), QObject::tr("Kiv is already running on this computer"));
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

/// The successor takes this process's place instead of starting beside it:
/// a launcher that is PID 1 of its namespace, or the main process of a
/// service unit, takes everything it started with it when it ends, a
/// successor beside it included. Returns only when that failed, after
/// starting the successor beside it as the last resort.
void restartInPlace(bool fromService)
{
    // A launcher of the service stays one, so that it still gives way to a
    // launcher of a user session.
    const QStringList arguments = fromService ? QStringList{QStringLiteral("--fromService")} : QStringList();
    const int error = ProcessManager::restartTaskInPlace(kTask, arguments);
    const auto log = std::make_shared<CBBLog>(L"KivLauncher.log", false, kLogSizeLimit);
    setModuleLogger(log);
    logError(L"[launcherMain] KivLauncher could not start again in this process (%ls): starting it beside",
             wide(std::strerror(error)).c_str());
    ProcessManager::getInstance()->startDetachedTask(kTask, arguments);
    destroyProcessManager();
}

} // namespace

int launcherMain(int argc, char** argv)
{
    // Before any thread starts: the launcher runs the bus directory, the
    // service link and its watches, some thirty threads.
    kiv::platform::shareMallocArenas();
    Entry entry;
    entry.moduleLog = std::make_shared<CBBLog>(L"KivLauncher.log", false, kLogSizeLimit);
    setModuleLogger(entry.moduleLog);
    entry.busLog = std::make_shared<CBBLog>(L"KivLauncher_vek.log", false, kLogSizeLimit);
    VekSatellite::setLogger(entry.busLog);
    logInfo(L"- - - - - Starting KivLauncher - - - - -");
    // "--stop" needs no setting: a system whose store went bad while it ran
    // can still be stopped.
    if (!(argc > 1 && std::strcmp(argv[1], "--stop") == 0) && !settingsStoreOpens())
        return kiv::platform::Registry::kUnusableExitStatus;
    CFileTools::tightenPrivateModes();

    // Without a display (a service, a script, a test) Qt still needs a platform.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    entry.app = std::make_unique<KivSingleApplication>(argc, argv, QStringLiteral("KivLauncher"));
    loadTranslations(entry);

    const char* first = argc > 1 ? argv[1] : nullptr;
    const auto is = [first](const char* option) { return first && std::strcmp(first, option) == 0; };
    bool fromService = false;
    if (is("--stop")) {
        logInfo(L"Stopping other instances of KivLauncher");
        // A launcher that listens but did not take the message is asked
        // again; one that never takes it is a stop that failed, not a
        // success. With no launcher listening there is nothing to stop.
        bool stopped = false;
        for (int attempt = 0; attempt < kStopAttempts && !stopped; ++attempt)
            stopped = entry.app->sendMessage(QStringLiteral("QUIT_KIV"), kMessageTimeoutMs) ||
                      !entry.app->instanceAnswers(kProbeMs);
        if (!stopped) {
            logError(L"KivLauncher --stop: the running KivLauncher did not take the message to stop");
            std::fprintf(stderr, "KivLauncher --stop: the running KivLauncher did not take the message to stop\n");
        }
        entry.release();
        return stopped ? 0 : 1;
    }
    if (is("-firewalladd")) {
        FirewallExceptions().add(wide(argc > 2 ? argv[2] : ""), wide(argc > 3 ? argv[3] : ""));
        entry.release();
        return 0;
    }
    if (is("--fromService")) {
        logInfo(L"KivLauncher started from service");
        fromService = true;
    } else if (is("--indexing")) {
        entry.app->sendMessage(QStringLiteral("START_INDEXING"), kMessageTimeoutMs);
    } else if (is("--restartKiv")) {
        if (entry.app->isRunning()) {
            logInfo(L"Restarting KivLauncher");
            // Not asked again: a message taken but not acknowledged in time
            // would restart twice. One not taken is a restart that failed.
            const bool taken = entry.app->sendMessage(QStringLiteral("RESTART_KIV_LAUNCHER"), kMessageTimeoutMs);
            if (!taken) {
                logError(L"KivLauncher --restartKiv: the running KivLauncher did not take the message to restart");
                std::fprintf(stderr,
                             "KivLauncher --restartKiv: the running KivLauncher did not take the message to restart\n");
            }
            entry.release();
            return taken ? 0 : 1;
        }
    } else if (is("--preSetup")) {
        entry.release();
        return 0;
    } else if (is("--refreshTrayIcon")) {
        logInfo(L"Refreshing Tray Icon");
        entry.app->sendMessage(QStringLiteral("REFRESH_TRAY_ICON"), kMessageTimeoutMs);
        entry.release();
        return 0;
    }

    if (entry.app->isRunning()) {
        logError(L"Cannot start KivLauncher, another instance of KivLauncher is already running");
        entry.release();
        return 0;
    }
    entry.app->setWindowIcon(QIcon(QStringLiteral(":/Tessaro.ico")));
    // Started by the setup wizard, no script wrote where the installation is.
    RegistryInterface().recordInstallationWhenMissing();

    bool takeOver = false;
    if (ProcessManager::isProcessRunningOnComputer(kTask)) {
        if (fromService) {
            logInfo(L"user mode Kiv already running, quit.");
            entry.release();
            return -2;
        }
        if (is("/background")) {
            logInfo(L"service mode Kiv already running, stop it.");
            takeOver = true;
        } else if (!first) {
            showAlreadyRunningBox();
            entry.release();
            return 0;
        }
    }

    ProcessManager::setProcessRunning(kTask, true);
    GUIApplication::instance();
    QApplication::setQuitOnLastWindowClosed(false);
    std::set_terminate(&launcherTerminateHandler);
    // SetProcessShutdownParameters has no counterpart: a log-off ends the
    // session's processes with SIGTERM, which quits the loop below in order.
    SignalQuitter quitter([] { QCoreApplication::quit(); });

    std::unique_ptr<KivLauncher> launcher;
    try {
        launcher = std::make_unique<KivLauncher>(takeOver);
    } catch (int error) {
        // A first start that the setup wizard takes over is the normal road.
        if (error == KivLauncher::kHandedToSetupWizard)
            logInfo(L"KivLauncher : the setup wizard runs the first start, the launcher ends");
        else
            logError(L"An error occured in KivLauncher : %d", error);
        entry.release();
        return 0;
    }
    QObject::connect(entry.app.get(), &QCoreApplication::aboutToQuit, launcher.get(), &KivLauncher::aboutToQuit);
    const int result = entry.app->exec();

    bool restart = false;
    if (launcher->isLauncherRestartRequested()) {
        while (entry.app->isRunning()) {
            logDebug(L"KivLauncher is still running, waiting for termination...");
            QThread::msleep(500);
        }
        restart = true;
    }
    launcher.reset();
    entry.kivTranslator.reset();
    entry.qtTranslator.reset();
    // The successor must find neither the listener nor the lock.
    entry.app->releaseInstance();
    // A launcher that took over from this one has written its own pid there.
    if (ProcessManager::isProcessLockOurs(kTask))
        ProcessManager::setProcessRunning(kTask, false);
    else
        logInfo(L"[launcherMain] the lock belongs to the launcher that took over: kept");
    entry.app.reset();
    if (restart)
        logInfo(L"[launcherMain] KivLauncher starts again in this process");
    logInfo(L"=== KivLauncher shut down ===");
    // The log files are complete before the program takes this process's place.
    entry.release();
    if (restart)
        restartInPlace(fromService);
    return result;
}

void launcherTerminateHandler()
{
    logInfo(L"Terminate was called.");
    CrashHandler::writeMinidumpNow(L"KivLauncher", true);
    std::_Exit(-1);
}
