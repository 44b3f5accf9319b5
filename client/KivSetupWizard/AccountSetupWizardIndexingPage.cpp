/*
 * Carries out the setup on a worker thread while the wizard page stays on screen: it registers the
 * account, starts Kiv, connects to vek, waits for the diagnostic, commits the media sources and
 * starts indexing. Entering the page queues startInitialization, which launches
 * performInitialization on the thread and stays in a local event loop until endSequence makes that
 * loop exit with a result code. Work on the media sources goes back to the GUI thread through
 * runOnGuiThread, and webcam detection has its own thread. The threads share the issue text and
 * webcam state under m_lock, and m_stopRequested ends the sequence early.
 */
#include "kiv/setupwizard/AccountSetupWizardIndexingPage.h"

#include "kiv/setupwizard/AccountSetupWizard.h"
#include "kiv/setupwizard/SetupWizardVekCtl.h"
#include "kiv/setupwizard/UserAccountInfo.h"
#include "kiv/setupwizard/WizardController.h"
#include "kiv/setupwizard/WizardMediaSourcesController.h"

#include "kiv/controlpanel/IndexingWidget.h"
#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/KivStreamerInterface.h"

#include "kiv/foundation/CBBLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QMessageBox>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWizard>

#include <chrono>
#include <exception>

namespace {

// addIssue puts this line above the first problem; text stored through setIssues goes without it.
QString header() { return QObject::tr("One or more issue(s) occurred:"); }
QString reinstall() { return QObject::tr("Please uninstall and re-install Kiv"); }
QString text(const KivAPIException& e) { return QString::fromWCharArray(e.getMessage()); }

} // namespace

AccountSetupWizardIndexingPage::AccountSetupWizardIndexingPage(WizardController* controller, SetupWizardVekCtl* busEndpoint,
                                                               UserAccountInfo* account, KivAPI* api, MediaManager* mediaInterface,
                                                               KivManager* manager, KivStreamerInterface* streamerInterface,
                                                               QWidget* parent)
    : QWizardPage(parent), m_controller(controller), m_busEndpoint(busEndpoint), m_api(api), m_manager(manager), m_account(account),
      m_mediaInterface(mediaInterface), m_streamerInterface(streamerInterface)
{
    setObjectName(QStringLiteral("AccountSetupWizardIndexingPage"));
    // As wide as the account page, so that every page fits the one wizard width.
    setMinimumSize(469, 434);
    setStyleSheet(QString());
    setTitle(tr("Configuring Kiv: Indexing your Content"));
    setSubTitle(tr("Please wait while Kiv is indexing your content, this may take several minutes"));
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    mainLayout->setSpacing(15);
    auto* groupBox = new QGroupBox(this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* groupBoxLayout = new QVBoxLayout(groupBox);
    groupBoxLayout->setObjectName(QStringLiteral("groupBoxLayout"));
    // Equal expanding spacers above and below keep the indexing widget vertically centred in the
    // group box.
    groupBoxLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_indexingWidget = new IndexingWidget(groupBox);
    m_indexingWidget->setObjectName(QStringLiteral("indexingWidget"));
    groupBoxLayout->addWidget(m_indexingWidget);
    groupBoxLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    mainLayout->addWidget(groupBox);

    m_indexingWidget->init(mediaInterface);
    connect(m_indexingWidget, &IndexingWidget::indexingComplete, this, &AccountSetupWizardIndexingPage::setPageCompleteState);
    connect(m_indexingWidget, &IndexingWidget::indexingFailed, this, &AccountSetupWizardIndexingPage::handleIndexingFailure);
    // Queued, so that the sequence starts once the page is on screen.
    connect(this, &AccountSetupWizardIndexingPage::startInit, this, &AccountSetupWizardIndexingPage::startInitialization,
            Qt::QueuedConnection);
}

// A std::thread that is still joinable when destroyed terminates the program, so both threads are
// joined here. This happens before the QWidget base deletes the child widgets, so shutdown can
// still ask m_indexingWidget whether indexing is complete.
AccountSetupWizardIndexingPage::~AccountSetupWizardIndexingPage()
{
    // Skipped when shutdown has already run, as that sets m_stopRequested.
    if (m_initThread && !m_stopRequested)
        shutdown();
    if (m_initThread && m_initThread->joinable())
        m_initThread->join();
    // detectWebcams does not look at m_stopRequested, so this waits until the detection call
    // returns.
    if (m_webcamThread && m_webcamThread->joinable())
        m_webcamThread->join();
}

// Null while the page belongs to no wizard, so callers test the result before using it.
QWizard* AccountSetupWizardIndexingPage::ownWizard() const { return wizard(); }

void AccountSetupWizardIndexingPage::initializePage()
{
    if (m_mediaSourcesController)
        m_mediaSourcesController->hideMacWarning();
    if (QWizard* owner = ownWizard()) {
        owner->setOption(QWizard::NoBackButtonOnLastPage, true);
        owner->setOption(QWizard::HaveCustomButton1, true);
        // The skip button stays disabled while the sequence runs; startInitialization enables it
        // afterwards if the page is not complete yet.
        owner->button(QWizard::CustomButton1)->setEnabled(false);
    }
    emit startInit();
}

// QWizard asks this again when completeChanged is emitted, so a change in the widget's state needs
// that signal before the wizard's buttons follow it.
bool AccountSetupWizardIndexingPage::isComplete() const { return m_indexingWidget->isIndexingComplete(); }

// Returns a copy made under the lock, because the worker and webcam threads may be changing the
// text meanwhile.
QString AccountSetupWizardIndexingPage::issues() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_issues;
}

// Runs on the GUI thread and stays in m_localLoop for the whole sequence. The nested loop keeps
// the window responsive and delivers the calls queued by runOnGuiThread and endSequence; a plain
// join here would leave the worker waiting for work that this thread could not run.
void AccountSetupWizardIndexingPage::startInitialization()
{
    // Entering the page again, or a second Next, never starts a second sequence.
    if (m_sequenceStarted)
        return;
    m_sequenceStarted = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    logDebug(L"[AccountSetupWizardIndexingPage::startInitialization] launching initialization in another thread");
    m_initThread = std::make_unique<std::thread>(&AccountSetupWizardIndexingPage::performInitialization, this);
    const int result = m_localLoop.exec();
    QApplication::restoreOverrideCursor();
    // Detection may still be running when the sequence ends. Waiting here lets a webcam problem
    // reach the text before issues() is read for the warning below.
    waitForWebcams();
    m_lastResult = result;
    if (QWizard* owner = ownWizard())
        owner->button(QWizard::CustomButton1)->setEnabled(!isComplete());
    // After a stop no message box is opened and the wizard is not closed from here, but listeners
    // still get the signal.
    if (m_stopRequested) {
        emit initializationFinished(result);
        return;
    }
    switch (result) {
    // The collected problems are shown and the wizard stays open, whereas kNotStarted and kNotUp
    // close it. kFinished falls to the default and shows nothing.
    case kWithIssues:
        QMessageBox::warning(this, tr("Warning"), issues());
        break;
    case kNotStarted:
        QMessageBox::critical(this, tr("Error"), issues());
        closeWithoutQuestion();
        break;
    case kNotUp:
        QMessageBox::critical(this, tr("Error"),
                              tr("Internet connectivity is lost. You can index your media files from Kiv Control Panel later"));
        closeWithoutQuestion();
        break;
    default:
        break;
    }
    emit initializationFinished(result);
}

// Body of m_initThread. Each return is preceded by endSequence, called directly or inside
// stopChecked, because the GUI thread stays in m_localLoop until an exit is queued. A new early
// return must do the same, or startInitialization would not get past its loop.
void AccountSetupWizardIndexingPage::performInitialization()
{
    const wchar_t* const where = L"[AccountSetupWizardIndexingPage::performInitialization]";
    setIssues(QString());
    try {
        if (m_account->isInLibrary()) {
            // Page 0 made the account there, or found it there.
            logInfo(L"%ls the user account is in the local db already", where);
        } else {
            try {
                logInfo(L"%ls adding user account to local db", where);
                m_api->addUserAccount(*m_account);
                if (m_controller)
                    m_controller->setAccountAdded();
                // Registered: nothing later needs the clear-text password.
                m_account->forgetPassword();
            } catch (const KivAPIReInstallException& e) {
                // Replaces the list instead of adding to it: an ending that closes the wizard
                // shows just this message and the reinstall advice, without the header and bullets
                // of addIssue.
                setIssues(text(e) + QLatin1Char('\n') + reinstall());
                return endSequence(kNotStarted);
            } catch (const KivAPIInvalidParameterException& e) {
                logError(L"%ls, invalid parameter, exception message: %ls", where, e.getMessage());
                // An empty message would leave a bullet with nothing after it, so its first
                // character decides between the exception's text and a general sentence.
                addIssue(e.getMessage()[0] ? text(e) : tr("Your account could not be registered on this computer."));
                return endSequence(kWithIssues);
            } catch (const KivAPIException& e) {
                logError(L"%ls, kivAPIexception, exception message: %ls", where, e.getMessage());
                addIssue(e.getMessage()[0] ? text(e) : tr("Your account could not be registered on this computer."));
                return endSequence(kWithIssues);
            }
        }

        // The stop is tested between steps because a step under way is not interrupted: shutdown
        // joins this thread and so waits for the current step to return.
        if (stopChecked())
            return;
        logInfo(L"%ls starting kiv", where);
        try {
            m_manager->startKiv();
            // The launcher is started detached: it is found again by name.
            if (m_controller)
                m_controller->setStartedProcess(0, 0);
            logDebug(L"%ls kiv started successfully", where);
        } catch (const KivAPIException& e) {
            // A refused FirstTime write stops the start as surely as a failed launch.
            setIssues(text(e) + QLatin1Char('\n') + reinstall());
            return endSequence(kNotStarted);
        }

        if (stopChecked())
            return;
        logInfo(L"%ls trying to connect to vek", where);
        // A null endpoint is handled like a failed connection; connectToVek reports success with
        // 0.
        if (!m_busEndpoint || m_busEndpoint->connectToVek(SetupWizardVekCtl::kName) != 0) {
            logDebug(L"%ls could not connect to vek", where);
            setIssues(tr("Error while starting Kiv") + QLatin1Char('\n') + reinstall());
            return endSequence(kNotStarted);
        }
        logDebug(L"%ls connection to vek succeeded", where);

        if (stopChecked())
            return;
        logInfo(L"%ls launching diagnostic", where);
        try {
            m_manager->waitUntilStarted();
            logDebug(L"%ls diagnostic completed successfully", where);
        } catch (const KivAPIReInstallException& e) {
            logError(L"%ls, exception message: %ls", where, e.getMessage());
            setIssues(text(e) + QLatin1Char('\n') + reinstall());
            return endSequence(kNotUp);
        } catch (const KivAPIException& e) {
            logWarn(L"%ls a warning occurred during diagnostic, exception message: %ls", where, e.getMessage());
            // Not fatal: the sequence goes on, and the added text makes it end with kWithIssues
            // rather than kFinished.
            addIssue(text(e));
        }

        if (stopChecked())
            return;
        {
            // waitForWebcams tests m_webcamThread under the same lock, so it sees either no thread
            // or the finished assignment. A detection that ends at once waits for this lock before
            // it reports itself done.
            std::lock_guard<std::mutex> hold(m_lock);
            m_webcamThread = std::make_unique<std::thread>(&AccountSetupWizardIndexingPage::detectWebcams, this);
        }

        if (stopChecked())
            return;
        logInfo(L"%ls commiting media sources modifications", where);
        // The controller reads and rewrites its views: on the GUI thread.
        if (!runOnGuiThread([this] {
                if (m_mediaSourcesController)
                    m_mediaSourcesController->commitChanges();
            }))
            return endSequence(kFinished);

        if (stopChecked())
            return;
        logInfo(L"%ls starting indexing", where);
        // The lambda below holds a reference to this local. runOnGuiThread returns after the work
        // has run or after a stop, and stopped work is skipped, so the reference is not used once
        // this scope is left.
        bool started = false;
        if (!runOnGuiThread([this, &started] {
                started = m_mediaSourcesController && m_mediaSourcesController->startIndexing();
                // Written on the GUI thread, where shutdown reads it to decide whether there is
                // any indexing to stop.
                m_indexingStarted = started;
            }))
            return endSequence(kFinished);
        // Also reached when no media sources controller was set, since started is then false. The
        // failure is reported as an issue and the remaining steps still run.
        if (!started) {
            logError(L"%ls error occurred while starting the indexing", where);
            addIssue(tr("Indexing failed to start. Your local media may not be available."));
            // Marks the widget complete although nothing is being indexed, so that the user is not
            // held on this page. The call is queued because widgets may be touched only from the
            // GUI thread.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_indexingWidget->setIndexingComplete(true);
                    emit completeChanged();
                },
                Qt::QueuedConnection);
        }

        if (stopChecked())
            return;
        logInfo(L"%ls setting First Time registry to 0", where);
        // A failure here is logged but adds no issue, so it does not change the result.
        try {
            m_manager->setFirstTime(0);
            logDebug(L"%ls successfully set First Time registry to 0", where);
        } catch (const KivAPIException&) {
            logError(L"%ls error occurred while setting First Time registry to 0", where);
        }
        // The issue text decides the result. If the diagnostic warned "X", the text is the header
        // plus "\n- X" and the result is kWithIssues; with no issue added it is kFinished.
        endSequence(issues().isEmpty() ? kFinished : kWithIssues);
    } catch (const std::exception& e) {
        // Nothing may leave the thread: it would end the program.
        logError(L"%ls unexpected failure: %ls", where, QString::fromLocal8Bit(e.what()).toStdWString().c_str());
        setIssues(tr("Error while starting Kiv") + QLatin1Char('\n') + reinstall());
        endSequence(kNotStarted);
    }
}

// Body of m_webcamThread, running beside the rest of the sequence. Success and a KivAPIException
// both lead to m_webcamDone being set, which waitForWebcams depends on to return.
void AccountSetupWizardIndexingPage::detectWebcams()
{
    const wchar_t* const where = L"[AccountSetupWizardIndexingPage::performInitialization]";
    logInfo(L"%ls starting webcams detection", where);
    try {
        // A missing interface is turned into the exception a failed detection gives, so both end
        // in the same issue text.
        if (!m_streamerInterface)
            throw KivAPIException(-1, L"no streamer interface");
        m_streamerInterface->detectWebcams(m_account->getLogin());
        logDebug(L"%ls webcams detection succeeded", where);
    } catch (const KivAPIException& e) {
        logError(L"%ls error occurred while detecting webcams, exception message: %ls", where, e.getMessage());
        addIssue(tr("Webcams detection failed. Your devices may not be available."));
    }
    // Taken only after the try block, because addIssue locks m_lock itself and a std::mutex cannot
    // be locked twice by one thread.
    std::lock_guard<std::mutex> hold(m_lock);
    m_webcamDone = true;
    m_webcamCondition.notify_all();
}

// Called from the worker and webcam threads. On an empty text, problem "A" gives the header and
// "\n- A"; a following "B" just appends "\n- B".
void AccountSetupWizardIndexingPage::addIssue(const QString& problem)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_issues.isEmpty())
        m_issues = header();
    m_issues += QStringLiteral("\n- ") + problem;
}

void AccountSetupWizardIndexingPage::setIssues(const QString& value)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_issues = value;
}

void AccountSetupWizardIndexingPage::endSequence(int result)
{
    // A step that failed because the user left meanwhile is no failure to report.
    if (m_stopRequested)
        result = kFinished;
    // Thread-safe: the exit is queued to the GUI thread, where the loop runs
    // (or is about to run: the event waits for it).
    QMetaObject::invokeMethod(
        &m_localLoop, [this, result] { m_localLoop.exit(result); }, Qt::QueuedConnection);
}

// On true the loop's exit is already queued, so the caller must return at once and not call
// endSequence again.
bool AccountSetupWizardIndexingPage::stopChecked()
{
    if (!m_stopRequested)
        return false;
    endSequence(kFinished);
    return true;
}

// Called from the worker: queues the work to the GUI thread and polls every 20 ms until it has
// run. The poll also ends on a stop, because shutdown then blocks the GUI thread in join and the
// queued call could not be delivered. False means the work was skipped.
bool AccountSetupWizardIndexingPage::runOnGuiThread(const std::function<void()>& work)
{
    // Shared pointers, because after a stop this function may return before the queued lambda
    // runs, and the lambda still writes to done.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // The stop is decided on the GUI thread, where shutdown runs too: the
    // work runs whole or not at all.
    QMetaObject::invokeMethod(
        this,
        [this, work, done, ran] {
            if (!m_stopRequested) {
                work();
                *ran = true;
            }
            *done = true;
        },
        Qt::QueuedConnection);
    // Once stopped, the work is skipped when it has not begun; it cannot be
    // under way, as the stop comes from the GUI thread too.
    while (!*done && !m_stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return *ran;
}

void AccountSetupWizardIndexingPage::waitForWebcams()
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_webcamThread)
        return;
    // The predicate covers a detection that finished before the wait began, whose notification
    // would otherwise be missed, as well as spurious wake-ups.
    m_webcamCondition.wait(hold, [this] { return m_webcamDone; });
}

void AccountSetupWizardIndexingPage::setPageCompleteState()
{
    // Comes before completeChanged, so the wizard is not told that the page is complete while
    // detection is still running.
    waitForWebcams();
    // Completion only keeps shutdown from stopping the finished indexing: the
    // sequence still ends its last steps (the first-run mark among them).
    if (QWizard* owner = ownWizard())
        owner->button(QWizard::CustomButton1)->setEnabled(false);
    logDebug(L"[AccountSetupWizardIndexingPage::setPageCompleteState] Indexing Complete, disabling skip and enabling next");
    emit completeChanged();
}

void AccountSetupWizardIndexingPage::handleIndexingFailure()
{
    logError(L"[AccountSetupWizardIndexingPage::handleIndexingFailure] indexing failed: cancelling setup.");
    QMessageBox::critical(this, tr("Error"),
                          tr("An error occured during the indexing. Kiv is going to quit.\n"
                             "Please try again and if the error persists uninstall and reinstall Kiv."));
    closeWithoutQuestion();
}

void AccountSetupWizardIndexingPage::closeWithoutQuestion()
{
    // The question is switched off before close(), which delivers the close event at once. In a
    // wizard of another type the cast gives null and the window is simply closed.
    auto* accountWizard = qobject_cast<AccountSetupWizard*>(ownWizard());
    if (accountWizard)
        accountWizard->setCloseConfirmation(false);
    if (QWizard* owner = ownWizard())
        owner->close();
}

// Must run on the GUI thread, as runOnGuiThread relies on the stop being set there. A second call
// does not join again, because the thread is no longer joinable.
void AccountSetupWizardIndexingPage::shutdown()
{
    if (m_initThread) {
        logInfo(L"[AccountSetupWizardIndexingPage::shutdown] shutting down");
        // Set before the join: the worker leaves its polling loop or its next stopChecked only
        // when it sees this flag.
        m_stopRequested = true;
        // A thread cannot join itself, hence the comparison of ids.
        if (m_initThread->joinable() && m_initThread->get_id() != std::this_thread::get_id())
            m_initThread->join();
        logDebug(L"[AccountSetupWizardIndexingPage::shutdown] Initialization thread returned");
    }
    // Tested after the join, so the sequence can no longer start indexing behind this check.
    // Indexing that is already complete, or was not started, is left alone.
    if (m_busEndpoint && m_busEndpoint->isConnected() && m_mediaSourcesController && m_indexingStarted && !isComplete()) {
        logInfo(L"[AccountSetupWizardIndexingPage::shutdown] stopping indexing");
        m_mediaSourcesController->stopIndexing();
    }
}
