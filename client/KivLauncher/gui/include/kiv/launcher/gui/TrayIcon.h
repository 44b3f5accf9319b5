#pragma once
// The launcher's icon in the notification area: its image tells the state of
// the system, its context menu carries the launcher's actions, it shows the
// notices, and it receives the messages of later launcher starts. The dialog
// itself is never shown; it owns the tray objects and carries the window
// icon. Main thread only: others reach the slots through queued calls.
//
// Where no tray host runs (no StatusNotifierItem watcher on the session bus,
// no XEmbed tray, or no display at all) notices become information boxes.

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

class ITrayLauncher;
class QAction;
class QMenu;

class TrayIcon : public QDialog {
    Q_OBJECT

public:
    /// How long a notice stays, in milliseconds.
    static constexpr int kBalloonMs = 10000;

    /// Builds the actions, both menus and the icon and shows the icon;
    /// launcher (not owned) serves the actions.
    explicit TrayIcon(ITrayLauncher* launcher, QWidget* parent = nullptr);
    ~TrayIcon() override;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    /// The state last set; -1 before any.
    int getState() const { return m_state; }
    /// The recording menu is the context menu.
    bool isRecordingMenuActive() const { return m_recordingMenuActive; }
    /// The notification-area icon.
    QSystemTrayIcon* systemTrayIcon() const { return m_trayIcon; }
    /// The menus (normal: without "&Stop Recordings").
    QMenu* normalMenu() const { return m_normalMenu.get(); }
    QMenu* recordingMenu() const { return m_recordingMenu.get(); }
    /// Resource path of the image of a state.
    static QString imagePath(int state);
    /// The image of imagePath(state) as an icon.
    static QIcon iconOf(int state);
    /// Notices can be shown as balloons here (a tray host that takes them).
    static bool balloonsSupported();

public slots:
    /// "Control Panel": the control panel with no arguments.
    void onControlPanel();
    /// "Go to Kiv": the web portal.
    void onGoToKiv();
    /// "About Kiv...": the about box.
    void onAbout();
    /// "&Quit": ends the event loop (the launcher shuts down).
    void onQuit();
    /// "&Stop Recordings": cancels the announced recording.
    void onStopRecording();
    /// Double click starts the control panel, a context request enables or
    /// disables entries, both unless the setup wizard runs.
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    /// The image of a state; states 3 and 4 switch the menu.
    QIcon getNormalStyleIcon(int state);
    /// Stores the state and shows its image unless the recording menu is active.
    void setState(int state);
    /// Acts on a message of another launcher start.
    void processMessage(const QString& message);
    /// Enables or disables "Control Panel" and "&Quit".
    void activateMenu(bool enable);
    /// Makes the recording menu (true) or the normal menu the context menu.
    void useRecordingMenu(bool use);
    /// A balloon where supported, otherwise an information box.
    void showBubbleMessage(const QString& title, const QString& message);
    /// Shows the balloon.
    void _showBubbleMessage(const QString& title, const QString& message);

private:
    void showImage(const QIcon& icon);

    ITrayLauncher* m_launcher{nullptr};
    bool m_recordingMenuActive{false};
    QSystemTrayIcon* m_trayIcon{nullptr};
    std::unique_ptr<QMenu> m_normalMenu;
    std::unique_ptr<QMenu> m_recordingMenu;
    QAction* m_controlPanelAction{nullptr};
    QAction* m_goToAction{nullptr};
    QAction* m_aboutAction{nullptr};
    QAction* m_quitAction{nullptr};
    QAction* m_stopRecordingsAction{nullptr};
    int m_state{-1};
};
