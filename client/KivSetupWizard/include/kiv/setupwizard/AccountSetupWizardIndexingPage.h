#pragma once
// Page 2 of the account set-up, where the new account becomes a running
// system: on a worker thread it registers the account with the local
// library, starts the system, joins the bus, runs the start checks, detects
// webcams (on a thread of their own), writes page 1's folders and starts the
// first indexing. The GUI thread waits in a local event loop meanwhile and
// then shows what went wrong, or closes the wizard after a fatal failure;
// the indexing widget shows the progress until indexing completes or fails.
// Widgets are touched on the GUI thread alone.

#include "kiv/setupwizard/WizardMediaSourcesController.h"

#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QWizardPage>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class IndexingWidget;
class KivAPI;
class KivManager;
class KivStreamerInterface;
class MediaManager;
class SetupWizardVekCtl;
class UserAccountInfo;
class WizardController;

class AccountSetupWizardIndexingPage : public QWizardPage {
    Q_OBJECT
public:
    /// The sequence's results (the exit codes of the local loop).
    enum Result {
        kFinished = 0,   ///< no problem, or stopped
        kWithIssues = 1, ///< problems listed; the wizard stays
        kNotStarted = 2, ///< the system could not be started for the account
        kNotUp = 3       ///< the system did not come up in the start checks
    };

    /// Everything is borrowed from the wizard's controller.
    AccountSetupWizardIndexingPage(WizardController* controller, SetupWizardVekCtl* busEndpoint, UserAccountInfo* account,
                                   KivAPI* api, MediaManager* mediaInterface, KivManager* manager,
                                   KivStreamerInterface* streamerInterface, QWidget* parent);
    ~AccountSetupWizardIndexingPage() override;

    IndexingWidget* getIndexingWidget() const { return m_indexingWidget; }
    void setMediaSourcesController(WizardMediaSourcesController* controller) { m_mediaSourcesController = controller; }

    void initializePage() override;
    bool isComplete() const override;
    /// Stops the sequence (waiting for its thread) and, when it was started
    /// and has not completed, the indexing.
    void shutdown();

    /// The problems of the last sequence, as shown to the user.
    QString issues() const;
    /// The last sequence's result; -1 while none has ended.
    int lastResult() const { return m_lastResult; }

signals:
    void startInit();
    /// The sequence has ended and its result has been acted on.
    void initializationFinished(int result);

public slots:
    void startInitialization();
    void setPageCompleteState();
    void handleIndexingFailure();

private:
    void performInitialization();
    void detectWebcams();
    /// Appends "\n- " and problem, with the header first when none is listed yet.
    void addIssue(const QString& problem);
    void setIssues(const QString& text);
    void endSequence(int result);
    bool stopChecked();
    /// Runs work on the GUI thread and waits for it; false (work not run)
    /// when a stop comes first.
    bool runOnGuiThread(const std::function<void()>& work);
    void waitForWebcams();
    void closeWithoutQuestion();
    QWizard* ownWizard() const;

    WizardController* m_controller{nullptr};
    SetupWizardVekCtl* m_busEndpoint{nullptr};
    KivAPI* m_api{nullptr};
    KivManager* m_manager{nullptr};
    UserAccountInfo* m_account{nullptr};
    MediaManager* m_mediaInterface{nullptr};
    KivStreamerInterface* m_streamerInterface{nullptr};
    QPointer<WizardMediaSourcesController> m_mediaSourcesController;
    IndexingWidget* m_indexingWidget{nullptr};

    QEventLoop m_localLoop;
    std::unique_ptr<std::thread> m_initThread;
    std::unique_ptr<std::thread> m_webcamThread;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_indexingStarted{false};
    bool m_sequenceStarted{false};
    int m_lastResult{-1};

    // Guards the issues text and the webcam flag (both worker threads write).
    mutable std::mutex m_lock;
    std::condition_variable m_webcamCondition;
    bool m_webcamDone{false};
    QString m_issues;
};
