#include "kiv/controlpanel/app/ControlPanel.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/ControlPanelResources.h"
#include "kiv/controlpanel/KHomePage.h"
#include "kiv/controlpanel/KMainWindow.h"
#include "kiv/controlpanel/KRefreshLibraryDialog.h"
#include "kiv/controlpanel/KScreenLogin.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/KSplashScreen.h"
#include "kiv/controlpanel/KTitleBar.h"
#include "kiv/controlpanel/MediaManager.h"
#include "kiv/controlpanel/Overlay.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/SessionManager.h"
#include "kiv/launcher/instance/KivSingleApplication.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QToolButton>

#include <cstring>

namespace {

/// A box needs a screen someone looks at: without one (offscreen) it would
/// wait for a click that never comes, and the program would never end.
bool canShowBoxes()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void fatalBox()
{
    if (canShowBoxes())
        PopupManager::critical(nullptr, QObject::tr("Error"), QObject::tr("Kiv is not running correctly. Please Restart Kiv"));
}

} // namespace

ControlPanel::ControlPanel(KivSingleApplication* application) : m_application(application) {}

ControlPanel::~ControlPanel()
{
    // The screens live in the main window's content area; the bus goes first.
    m_controller.reset();
    m_splash.reset();
    m_mainWindow.reset();
}

ControlPanel::Mode ControlPanel::modeOf(const char* first)
{
    if (!first)
        return kNormal;
    if (std::strcmp(first, "--quit") == 0)
        return kQuit;
    if (std::strcmp(first, "--indexing") == 0)
        return kIndexing;
    if (std::strcmp(first, "--upgrade") == 0)
        return kUpgrade;
    if (std::strcmp(first, "--updateIndexingTask") == 0)
        return kUpdateIndexingTask;
    return kNormal;
}

int ControlPanel::start(int argc, char** argv)
{
    logDebug(L"Checking for command line arguments");
    const char* first = argc > 1 ? argv[1] : nullptr;
    m_mode = modeOf(first);
    if (first && m_mode == kNormal)
        logInfo(L"Unknown command line argument : %ls", QString::fromLocal8Bit(first).toStdWString().c_str());

    if (m_mode == kQuit) {
        sendQuitMessage();
        return -1;
    }
    if (m_mode == kUpdateIndexingTask) {
        updateIndexingTask();
        return -1;
    }
    connect(m_application, &KivSingleApplication::messageReceived, this, &ControlPanel::processMessage);
    if (m_application->isRunning()) {
        logInfo(L"!!!Application is already running, activating existing control panel!!!");
        m_application->sendMessage(QStringLiteral("--show"), kMessageTimeoutMs);
        return -1;
    }
    initStyle();
    int result = 0;
    if (m_mode == kNormal) {
        showSplashScreen();
        result = connectToVek();
        if (result == 0)
            result = init();
        m_indexingMode = 0;
    } else {
        result = connectToVek();
        m_indexingMode = m_mode == kIndexing ? 2 : 1;
    }
    if (result == 0)
        m_started = true;
    return result;
}

void ControlPanel::sendQuitMessage()
{
    if (m_application->sendMessage(QStringLiteral("--quit"), kMessageTimeoutMs))
        logDebug(L"--quit message sent to ControlPanel application");
    else
        logDebug(L"Quitting KivControlPanel (no other instance open)");
}

void ControlPanel::updateIndexingTask()
{
    logInfo(L"--updateIndexingTask, updating indexing task");
    try {
        const MediaManager media(nullptr);
        if (media.isAutoIndexingTaskPresent()) {
            media.setAutoIndexingTask(false);
            media.setAutoIndexingTask(true);
        }
    } catch (const KivAPIException&) {
        logError(L"[ControlPanel] Error trying to reset autoIndexing value");
    }
}

void ControlPanel::initStyle()
{
    logDebug(L"Style initialization...");
    kiv::controlpanel::initResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/img/Tessaro.ico")));
    QApplication::setApplicationName(QStringLiteral("Kiv Control Panel"));
}

void ControlPanel::showSplashScreen()
{
    m_splash = std::make_unique<KSplashScreen>();
    m_splash->show();
    QCoreApplication::processEvents();
}

int ControlPanel::connectToVek()
{
    m_controller = std::make_unique<ControlPanelController>();
    logInfo(L"Connexion to vek...");
    QElapsedTimer clock;
    clock.start();
    // Said only of a connection that stands: a failed wait is no "established".
    if (m_controller->waitForConnection()) {
        if (isDebugLogEnabled())
            logDebug(L"Connexion to the vek established in %ls ms", std::to_wstring(clock.elapsed()).c_str());
        return 0;
    }
    if (m_splash)
        m_splash->hide();
    fatalBox();
    logFatal(L"[ControlPanel] Cannot connect to the Vek, quitting control panel");
    return -1;
}

void ControlPanel::createMainWindow()
{
    m_mainWindow = std::make_unique<KMainWindow>(QStringLiteral("Kiv Control Panel"), tr("Kiv Control Panel"));
    QApplication::setQuitOnLastWindowClosed(true);
    m_mainWindow->setFixedSize(KMainWindow::kWidth, KMainWindow::kHeight);
    // Centred on the default screen's available area.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        const QRect window = m_mainWindow->frameGeometry();
        m_mainWindow->move((desk.left() + desk.right()) / 2 - (window.left() + window.right()) / 2,
                           (desk.top() + desk.bottom()) / 2 - (window.top() + window.bottom()) / 2);
    }
}

int ControlPanel::init()
{
    if (!m_controller)
        return -1;
    QFile sheet(QStringLiteral(":/qss/kiv.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
    createMainWindow();
    PopupManager::setOverlay(m_mainWindow->overlay());

    logDebug(L"Initialization of the navigator...");
    KScreenNavigator* navigator = KScreenNavigator::instance();
    m_mainWindow->setNavigator(navigator);
    navigator->setTitleBar(m_mainWindow->titleBar());
    navigator->setContainer(m_mainWindow->contentArea());
    navigator->setBackButton(m_mainWindow->titleBar()->backButton());
    navigator->setTitleLabel(m_mainWindow->titleBar()->titleLabel());

    KScreenLogin* login = KScreenLogin::instance();
    login->setNavigator(navigator);
    login->setController(m_controller.get());
    try {
        SessionManager* session = m_controller->getSessionManager();
        if (session->loadLastSession()) {
            logInfo(L"User %ls still in session, loading ControlPanel window", session->getLogin().c_str());
            navigator->loadNextScreen(login, false, true);
            logDebug(L"Loading home page...");
            KHomePage* home = KHomePage::instance();
            home->setNavigator(navigator);
            home->setController(m_controller.get());
            navigator->loadNextScreen(home, true, false);
        } else {
            logDebug(L"No user in session or remember me set to false, going to login screen");
            navigator->loadNextScreen(login, true, true);
        }
    } catch (const KivAPIException& error) {
        if (m_splash)
            m_splash->hide();
        fatalBox();
        logFatal(L"[ControlPanel] a fatal error occured during CP init , quitting control panel : %ls", error.getMessage());
        return -1;
    }
    return 0;
}

int ControlPanel::run()
{
    if (!m_started) {
        logError(L"The Control Panel hasn't been started correctly, exiting...");
        return -1;
    }
    if (m_indexingMode == 1)
        return startIndexingPopup(true);
    if (m_indexingMode == 2)
        return startIndexingPopup(false);
    if (m_quitRequested)
        return 0;
    showMainWindow();
    return QApplication::exec();
}

void ControlPanel::activateMainWindow()
{
    if (!m_mainWindow)
        return;
    m_mainWindow->showNormal();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void ControlPanel::showMainWindow()
{
    activateMainWindow();
    if (m_splash)
        m_splash->hide();
}

int ControlPanel::startIndexingPopup(bool upgrade)
{
    logDebug(L"Loading indexing dialog");
    auto dialog = std::make_unique<KRefreshLibraryDialog>(nullptr, m_controller.get(), upgrade ? 0 : 1);
    if (upgrade) {
        try {
            m_controller->getMediaManager()->setAutoIndexingTask(true);
        } catch (const KivAPIException&) {
            logError(L"[ControlPanel::startIndexingPopup] cannot enable the Run when PC is idle");
        }
    }
    dialog->startIndexing();
    dialog->exec();
    logDebug(L"startIndexingPopup: indexing over");
    dialog.reset();
    logDebug(L"startIndexingPopup: returning");
    return 0;
}

void ControlPanel::processMessage(const QString& message)
{
    if (message == QLatin1String("--quit")) {
        logInfo(L"Quit message received, quitting KivControlPanel");
        // A message box of the start-up may hold its own loop: that one ends
        // now, and run() must not begin the main loop afterwards.
        m_quitRequested = true;
        QCoreApplication::exit(0);
    } else if (message == QLatin1String("--show")) {
        logInfo(L"Show message received, raison control panel");
    }
    // Every message brings the window to the front, as the one running
    // instance's window is what a later start was after.
    activateMainWindow();
}
