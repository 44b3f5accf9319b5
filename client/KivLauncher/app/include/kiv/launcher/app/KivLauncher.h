#pragma once
// The launcher's main object: the bus satellite "KivLauncher", the owner of
// the application manager, the tray icon and the Pemko listener. It brings
// the system up from the event loop (initSlot), restarts it on request,
// turns status reports and notices into the tray's icon and balloons, and
// takes the system down when the application quits.
//
// The satellite operations run on bus threads. The fields they change
// (status, icon state, the running flag) are guarded by one mutex, the
// recording fields by the satellite's own lock; widgets are reached only
// through queued calls.

#include "kiv/launcher/IPemkoLauncher.h"
#include "kiv/launcher/KivApplicationManager.h"
#include "kiv/launcher/app/IUpdateNotifier.h"
#include "kiv/launcher/app/TaskWatch.h"
#include "kiv/launcher/gui/ITrayLauncher.h"
#include "kiv/launcher/gui/KivLauncherSatellite.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class AutomaticUpdateManager;
class IdleIndexingWatch;
class PemkoEvents;
class TrayIcon;
class WrongPassword;

class KivLauncher : public QObject,
                    public KivLauncherSatellite,
                    public ITrayLauncher,
                    public IPemkoLauncher,
                    public IUpdateNotifier {
    Q_OBJECT

public:
    /// Budget of every stop of the system's tasks.
    static constexpr int kStopTimeoutMs = 30000;
    /// Bus results of a refused connection.
    static constexpr LONG kNoNetwork = 0x20022;
    static constexpr LONG kNameTakenElsewhere = 0x40010;
    /// The launcher's own status codes, beside the service link's: the
    /// module host ended unasked and is being started again, or it ended too
    /// often and stays down. Neither counts as running.
    static constexpr int kStatusModuleHostRestarting = 200;
    static constexpr int kStatusModuleHostFailed = 201;
    /// The icon states (the tray's own numbers are trayStateFor's).
    enum IconState { Connecting = 0, Running = 1, Error = 2, ShuttingDown = 3, Recording = 4, RecordingEnded = 5,
                     UpdateAvailable = 6, NoState = 7 };

    /// One row of the status table.
    struct StatusRow {
        bool running;
        int iconState;
        /// Untranslated notice text; null for none.
        const char* notice;
    };

    /// What the constructor throws when the program ends there: the normal
    /// hand-over of a first start to the setup wizard (which starts the
    /// launcher again when it has finished), or a failure.
    static constexpr int kHandedToSetupWizard = 1;
    static constexpr int kCannotGoOn = -1;

    /// Runs the post-setup step, checks the data folder and "FirstTime",
    /// creates the tray icon and, with initialise, queues initSlot. Throws
    /// kHandedToSetupWizard or kCannotGoOn when the program must not go on.
    explicit KivLauncher(bool takeOver, bool initialise = true);
    ~KivLauncher() override;
    KivLauncher(const KivLauncher&) = delete;
    KivLauncher& operator=(const KivLauncher&) = delete;

    // --- satellite operations (bus threads) ---------------------------------
    void setStatus(int status, const std::wstring& login) override;
    void recordingStarted(const std::wstring& identifier, const std::wstring& name) override;
    void recordingStopped(const std::wstring& name) override;
    int getStatus() override;
    void onRestartKiv() override;
    bool updateAvailable(const std::wstring& first, const std::wstring& second) override;
    bool doRemoteUpdate() override;
    void shutdownKivInstance() override;
    void showBalloon(const std::wstring& title, const std::wstring& message) override;

    // --- tray, Pemko listener and entry (main thread) ------------------------
    void startControlPanel(const std::wstring& arguments) override;
    void openPortal() override;
    void showAbout() override;
    void cancelRecording() override;
    bool isSetupRunning() override;
    void startIndexing() override;
    void requestLauncherRestart() override;
    bool startPemkoSetup() override;
    /// Read by the entry after the event loop.
    bool isLauncherRestartRequested() const { return m_launcherRestartRequested; }
    /// true: the update icon; false: the running icon.
    void setUpdateIcon(bool available) override;

    /// The state fields, read under their lock.
    int getIconState();
    bool isKivRunning();
    /// The tray icon (null after destruction began).
    TrayIcon* trayIcon() const { return m_trayIcon.get(); }
    /// The portal address with the language of "lang", if any.
    static QString portalUrl();

    /// The status table's row of a code (the unknown-error row for any other).
    static StatusRow statusRow(int status);
    /// The translated notice of a code; empty for none.
    static QString statusNotice(int status);
    /// The tray state that an icon state shows; -1 for none.
    static int trayStateFor(int iconState);

signals:
    void initSignal();
    void restartKivNeeded();

public slots:
    /// Directory, bus connection, start sequence, TV check, Pemko listener.
    void initSlot();
    /// Stops and starts the system's programs again.
    void doRestartKiv();
    /// Takes the system down (connected to the application's aboutToQuit).
    void aboutToQuit();
    /// The stored password was refused: asks for the right one until the
    /// web service takes it (then stores it and restarts the system) or the
    /// user cancels (then the application quits).
    void showInvalidPasswordMsg(const QString& login);
    /// Quits the application on the take-over's request.
    void onShutdownKivInstanceRequested();
    /// A task of the process manager ended unasked: the module host and the
    /// widget runtime are logged and started again within their budgets; the
    /// module host's trouble is also shown as the system's status.
    void onTaskEnded(const QString& taskName, qint64 pid, int exitCode, bool crashed);

private:
    /// Connects the satellite, taking over from another launcher when asked.
    LONG StartKiv();
    /// Asks the launcher that holds the name to end; false when the
    /// take-over name cannot be had.
    bool shutdownPreviousKivInstance();
    /// Restarts the TV wizard after a start when the flags ask for it.
    void startTVSetupIfNeeded();
    /// Shows a status: stores it, sets the running flag and the icon, and
    /// gives its notice (with login as the title).
    void applyStatus(int status, const std::wstring& login);
    /// Shows the service link's last report again, after the module host's trouble ended.
    void showReportedStatus();
    /// Starts a watched task alone and notes when, for its crash dump.
    bool startWatched(TaskWatch& watch);
    /// Notes the start of every watched task, as the start sequence starts them.
    void noteStartSequence();
    /// The watch of taskName; null for a task that is not watched.
    TaskWatch* watchOf(const std::wstring& taskName);
    /// Sets the icon state; the caller holds m_stateLock.
    void setIconStateLocked(int state);
    void setIconState(int state);

    // The update manager's side of the update services.
    bool askUpdateManager(const std::wstring& installed, const std::wstring& first, const std::wstring& second);
    void startRemoteUpdate();
    void stopUpdateManager();

    std::mutex m_stateLock;
    int m_iconState{NoState};
    bool m_kivRunning{false};
    int m_status{-1};
    /// The service link's (and the recorder's) last report; m_status differs
    /// from it while the module host is down.
    int m_reportedStatus{-1};
    std::wstring m_reportedLogin;
    /// The module host ended too often: reports are kept, not shown.
    bool m_moduleHostFailed{false};

    std::unique_ptr<TrayIcon> m_trayIcon;
    /// Set while the wrong-password dialog is open.
    std::unique_ptr<WrongPassword> m_passwordDialog;
    bool m_restarting{false};
    bool m_launcherRestartRequested{false};
    bool m_takeOver{false};
    /// The start sequence ran and its tasks were not stopped since.
    bool m_tasksStarted{false};
    /// The application is quitting: nothing is started any more.
    bool m_quitting{false};
    TaskWatch m_moduleHostWatch{KivApplicationManager::kModuleHostTask, L"the module host"};
    TaskWatch m_widgetRuntimeWatch{KivApplicationManager::kWidgetRuntimeTask, L"the widget runtime"};
    std::unique_ptr<PemkoEvents> m_pemkoListener;
    std::unique_ptr<IdleIndexingWatch> m_idleIndexing;
    std::unique_ptr<AutomaticUpdateManager> m_updateManager;
    KivApplicationManager m_applicationManager;
};
