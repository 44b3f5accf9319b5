#include "kiv/launcher/gui/TrayIcon.h"

#include "kiv/launcher/gui/GUIApplication.h"
#include "kiv/launcher/gui/ITrayLauncher.h"

#include "kiv/foundation/CBBLog.h"

#include <QAction>
#include <QCoreApplication>
#include <QImageReader>
#include <QPixmap>
#include <QMenu>
#include <QMetaObject>

// Resources of a static library are registered by hand, and the macro's
// declaration must not land in a namespace.
static void registerResources()
{
    Q_INIT_RESOURCE(KivLauncherGui);
}

TrayIcon::TrayIcon(ITrayLauncher* launcher, QWidget* parent) : QDialog(parent), m_launcher(launcher)
{
    registerResources();

    // The single-instance application announces later starts' messages.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->metaObject()->indexOfSignal("messageReceived(QString)") >= 0)
        connect(app, SIGNAL(messageReceived(QString)), this, SLOT(processMessage(QString)));

    m_controlPanelAction = new QAction(tr("Control Panel"), this);
    connect(m_controlPanelAction, &QAction::triggered, this, &TrayIcon::onControlPanel);
    m_goToAction = new QAction(tr("Go to Kiv"), this);
    connect(m_goToAction, &QAction::triggered, this, &TrayIcon::onGoToKiv);
    m_aboutAction = new QAction(tr("About Kiv..."), this);
    connect(m_aboutAction, &QAction::triggered, this, &TrayIcon::onAbout);
    m_quitAction = new QAction(tr("&Quit"), this);
    connect(m_quitAction, &QAction::triggered, this, &TrayIcon::onQuit);
    m_stopRecordingsAction = new QAction(tr("&Stop Recordings"), this);
    connect(m_stopRecordingsAction, &QAction::triggered, this, &TrayIcon::onStopRecording);

    m_trayIcon = new QSystemTrayIcon(this);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);

    m_normalMenu = std::make_unique<QMenu>();
    m_normalMenu->addAction(m_controlPanelAction);
    m_normalMenu->addSeparator();
    m_normalMenu->addAction(m_goToAction);
    m_normalMenu->addAction(m_aboutAction);
    m_normalMenu->addSeparator();
    m_normalMenu->addAction(m_quitAction);

    m_recordingMenu = std::make_unique<QMenu>();
    m_recordingMenu->addAction(m_controlPanelAction);
    m_recordingMenu->addSeparator();
    m_recordingMenu->addAction(m_goToAction);
    m_recordingMenu->addAction(m_aboutAction);
    m_recordingMenu->addSeparator();
    m_recordingMenu->addAction(m_stopRecordingsAction);
    m_recordingMenu->addSeparator();
    m_recordingMenu->addAction(m_quitAction);

    m_normalMenu->setAccessibleName(tr("Kiv tray icon"));
    m_trayIcon->setToolTip(tr("Kiv"));
    m_trayIcon->setContextMenu(m_normalMenu.get());
    // A tray host shows an empty slot for an icon without an image: carry the
    // connecting image until the launcher sets the first state.
    m_trayIcon->setIcon(iconOf(0));
    m_trayIcon->show();
}

TrayIcon::~TrayIcon()
{
    // The tray icon still points at the normal menu; drop that first.
    m_trayIcon->setContextMenu(nullptr);
}

QString TrayIcon::imagePath(int state)
{
    switch (state) {
    case 0:
        return QStringLiteral(":/tray_icon_connecting.xpm");
    case 2:
        return QStringLiteral(":/tray_icon_error.xpm");
    case 3:
        return QStringLiteral(":/tray_icon_tv.xpm");
    case 5:
        return QStringLiteral(":/tray_icon_update.xpm");
    case 6:
        return QStringLiteral(":/tray_icon_off.xpm");
    default: // 1, 4 and any unknown state
        return QStringLiteral(":/tray_icon_on.xpm");
    }
}

QIcon TrayIcon::iconOf(int state)
{
    // Read as what they are: a reader that guesses asks every image plug-in
    // first, which loads all of them and their libraries into the launcher.
    QImageReader reader(imagePath(state), "xpm");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

bool TrayIcon::balloonsSupported()
{
    // Without a tray host the X11 fallback still claims message support, yet
    // its balloon has no icon to point at and is never seen.
    return QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
}

void TrayIcon::onControlPanel()
{
    m_launcher->startControlPanel(std::wstring());
}

void TrayIcon::onGoToKiv()
{
    m_launcher->openPortal();
}

void TrayIcon::onAbout()
{
    m_launcher->showAbout();
}

void TrayIcon::onQuit()
{
    QCoreApplication::quit();
}

void TrayIcon::onStopRecording()
{
    m_launcher->cancelRecording();
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    const bool setupRunning = m_launcher->isSetupRunning();
    if (reason == QSystemTrayIcon::DoubleClick) {
        if (!setupRunning)
            m_launcher->startControlPanel(std::wstring());
    } else if (reason == QSystemTrayIcon::Context) {
        activateMenu(!setupRunning);
    }
}

QIcon TrayIcon::getNormalStyleIcon(int state)
{
    const QIcon icon = iconOf(state);
    if (state == 3) {
        useRecordingMenu(true);
        showImage(icon);
    } else if (state == 4) {
        useRecordingMenu(false);
    }
    return icon;
}

void TrayIcon::setState(int state)
{
    m_state = state;
    const QIcon icon = getNormalStyleIcon(state);
    // While recording the TV image stays; state 4 or a refresh brings the
    // stored state's image back.
    if (!m_recordingMenuActive)
        showImage(icon);
}

void TrayIcon::processMessage(const QString& message)
{
    logInfo(L"[TrayIcon::processMessage]");
    if (message == QLatin1String("QUIT_KIV")) {
        logInfo(L"[TrayIcon::processMessage] received Quit Kiv message");
        QCoreApplication::quit();
    } else if (message == QLatin1String("RESTART_KIV_LAUNCHER")) {
        logInfo(L"[TrayIcon::processMessage] received Restart Kiv message");
        m_launcher->requestLauncherRestart();
        QCoreApplication::quit();
    } else if (message == QLatin1String("START_INDEXING")) {
        logInfo(L"[TrayIcon::processMessage] received Start Indexing message");
        m_launcher->startIndexing();
    } else if (message == QLatin1String("REFRESH_TRAY_ICON")) {
        logInfo(L"[TrayIcon::processMessage] received Refresh Tray Icon message");
        if (m_state != -1)
            setState(m_state);
    }
}

void TrayIcon::activateMenu(bool enable)
{
    logInfo(enable ? L"[TrayIcon::activateMenu] enable context menu" : L"[TrayIcon::activateMenu] disable context menu");
    m_controlPanelAction->setEnabled(enable);
    m_quitAction->setEnabled(enable);
}

void TrayIcon::useRecordingMenu(bool use)
{
    logInfo(use ? L"[TrayIcon::useRecordingMenu] enable recording menu"
                : L"[TrayIcon::useRecordingMenu] disable recording menu");
    m_trayIcon->setContextMenu(use ? m_recordingMenu.get() : m_normalMenu.get());
    m_recordingMenuActive = use;
}

void TrayIcon::showBubbleMessage(const QString& title, const QString& message)
{
    if (balloonsSupported()) {
        logInfo(L"[TrayIcon::showBubbleMessage] showing bubble");
        QMetaObject::invokeMethod(this, "_showBubbleMessage", Qt::QueuedConnection, Q_ARG(QString, title),
                                  Q_ARG(QString, message));
    } else {
        GUIApplication::instance()->showInformation(title, message);
    }
}

void TrayIcon::_showBubbleMessage(const QString& title, const QString& message)
{
    m_trayIcon->showMessage(title, message, QSystemTrayIcon::Information, kBalloonMs);
}

void TrayIcon::showImage(const QIcon& icon)
{
    m_trayIcon->setIcon(icon);
    setWindowIcon(icon);
}
