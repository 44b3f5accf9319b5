#pragma once
// The control panel program's application object: reads the first argument,
// keeps the program to one instance per user and data root, answers the
// messages of later starts, connects to the bus through the controller,
// builds the main window with its screens and picks the first screen (login,
// or home for a remembered user); then runs the window or, for "--indexing"
// and "--upgrade", the refresh-library dialog.
#include <QObject>
#include <QString>

#include <memory>

class ControlPanelController;
class KMainWindow;
class KSplashScreen;
class KivSingleApplication;

class ControlPanel : public QObject {
    Q_OBJECT
public:
    /// The command-line modes, from the first argument.
    enum Mode { kNormal = 0, kQuit = 1, kIndexing = 2, kUpgrade = 3, kUpdateIndexingTask = 4 };
    static constexpr int kMessageTimeoutMs = 5000;

    /// application: not owned.
    explicit ControlPanel(KivSingleApplication* application);
    ~ControlPanel() override;
    /// 0 when the program is ready to run, -1 when it must end now.
    int start(int argc, char** argv);
    /// The event loop's exit code, or the dialog's (0); -1 when not started.
    int run();
    /// The mode of a first argument (null: none).
    static Mode modeOf(const char* firstArgument);
    KMainWindow* mainWindow() const { return m_mainWindow.get(); }

public slots:
    void processMessage(const QString& message);

private:
    void sendQuitMessage();
    void updateIndexingTask();
    void initStyle();
    void showSplashScreen();
    int connectToVek();
    int init();
    void createMainWindow();
    void showMainWindow();
    void activateMainWindow();
    int startIndexingPopup(bool upgrade);

    KivSingleApplication* m_application{nullptr};
    std::unique_ptr<ControlPanelController> m_controller;
    std::unique_ptr<KSplashScreen> m_splash;
    std::unique_ptr<KMainWindow> m_mainWindow;
    int m_indexingMode{0};
    bool m_started{false};
    bool m_quitRequested{false};
    Mode m_mode{kNormal};
};
