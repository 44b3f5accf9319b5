/*
 * Shows indexing progress as a bar, an action line and a path line, fed by readings from a polling
 * thread. init() builds the thread and startUpdatingGUI() runs it, so init() has to come first.
 * Readings are queued to showReading(), which stores them in the wrapper, and
 * updateIndexingFeedback() draws from there. Stopping goes the other way, through a flag handed to
 * the thread. System sleep is blocked from init() or a start until a stop, an error or completion.
 */
#include "kiv/controlpanel/IndexingWidget.h"

#include "kiv/controlpanel/IndexingPageGuiUpdateThread.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Power.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr unsigned long kThreadEndWaitMs = 5000;

QLabel* makeLabel(QWidget* parent, const char* name, int weight)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setWeight(weight);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

} // namespace

IndexingWidget::IndexingWidget(QWidget* parent) : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("IndexingWidget"));
    resize(682, 235);
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    mainLayout->setContentsMargins(0, 0, 0, 0);
    m_macWarningLabel = new QLabel(this);
    m_macWarningLabel->setObjectName(QStringLiteral("macWarningLabel"));
    m_macWarningLabel->setWordWrap(true);
    m_macWarningLabel->setTextFormat(Qt::RichText);
    m_macWarningLabel->setText(
        tr("<b>Please wait for the indexing to be finished before closing iTunes and iPhoto.</b><br/>"
           "If this process seems stopped, click on iTunes and iPhoto to make sure an action is not requested."));
    mainLayout->addWidget(m_macWarningLabel);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("indexingProgressBar"));
    m_progressBar->setMinimumHeight(30);
    // A maximum of 0 with the minimum at 0 puts QProgressBar into its busy display, used until
    // real counts arrive.
    m_progressBar->setMaximum(0);
    m_progressBar->setValue(0);
    mainLayout->addWidget(m_progressBar);
    m_actionLabel = makeLabel(this, "currentActionLabel", 75);
    m_actionLabel->setText(tr("Initializing..."));
    mainLayout->addWidget(m_actionLabel);
    m_pathLabel = makeLabel(this, "pathLabel", 50);
    m_pathLabel->setWordWrap(true);
    mainLayout->addWidget(m_pathLabel);
    mainLayout->addStretch(1);

    m_wrapper = new IndexingStateWrapper(nullptr, IndexingStateWrapper::kUnknown, 0, 0, QString());
    m_macWarningLabel->hide();
}

void IndexingWidget::setMacWarningVisible(bool visible) { m_macWarningLabel->setVisible(visible); }

IndexingWidget::~IndexingWidget()
{
    // The thread ends first, while the stop flag and the wrapper that its readings go to still
    // exist.
    finishThread();
    delete m_wrapper;
    releaseStandby();
}

// Asks the thread to stop, gives it five seconds and kills it if it still runs. On return m_thread
// is null, so a second call does nothing and init() can build a new thread.
void IndexingWidget::finishThread()
{
    if (!m_thread)
        return;
    m_stopRequested = true;
    if (!m_thread->wait(kThreadEndWaitMs)) {
        m_thread->terminate();
        // terminate() may not take effect at once, and a QThread must not be deleted while it
        // runs, so this second wait has no limit.
        m_thread->wait();
    }
    delete m_thread;
    m_thread = nullptr;
}

void IndexingWidget::keepAwake()
{
    if (m_standbyHeld)
        return;
    logDebug(L"[IndexingWidget::init] unabling system from going to sleep");
    if (!kiv::platform::blockStandby()) {
        logInfo(L"[IndexingWidget::init] failed to prevent sleep");
        return;
    }
    // Set after success only: a failed block leaves the flag false, so the next keepAwake() tries
    // again and releaseStandby() has nothing to undo.
    m_standbyHeld = true;
}

void IndexingWidget::releaseStandby()
{
    if (!m_standbyHeld)
        return;
    kiv::platform::allowStandby();
    m_standbyHeld = false;
}

void IndexingWidget::init(const MediaManager* media)
{
    // A run of an earlier init may still be finishing its last poll.
    finishThread();
    m_media = media;
    // Lowered only after finishThread(), because the old thread was told to stop through this same
    // flag.
    m_stopRequested = false;
    m_thread = new IndexingPageGuiUpdateThread(m_stopRequested, m_media, this);
    connect(m_thread, &IndexingPageGuiUpdateThread::newUiData, this, &IndexingWidget::showReading,
            Qt::QueuedConnection);
    m_initialized = true;
    keepAwake();
}

void IndexingWidget::startUpdatingGUI()
{
    if (!m_initialized || !m_thread) {
        logError(L"[IndexingWidget::startUpdatingGUI] IndexingWidget must be initialized before starting the indexing");
        return;
    }
    if (m_thread->isRunning())
        return;
    m_stopRequested = false;
    m_finished = false;
    m_wrapper->reset();
    m_previousProcessed = 0;
    m_stallCount = 0;
    keepAwake();
    m_thread->start(QThread::InheritPriority);
}

// Returns without waiting for the thread. Its object stays, for a later start or for
// finishThread().
void IndexingWidget::stopUpdatingGUI()
{
    m_stopRequested = true;
    releaseStandby();
}

bool IndexingWidget::isStopRequested() const
{
    return m_stopRequested.load();
}

void IndexingWidget::setIndexingComplete(bool complete)
{
    m_finished = complete;
    if (complete) {
        // Completion reported by a caller takes the same path as a kDone reading; passing false
        // just clears the flag.
        m_wrapper->setState(IndexingStateWrapper::kDone);
        updateIndexingFeedback();
    }
}

bool IndexingWidget::isIndexingComplete() const
{
    return m_finished;
}

void IndexingWidget::showReading(const IndexingReading& reading)
{
    m_wrapper->setState(reading.state);
    // An error reading changes the state alone, so the last counts and path stay in the wrapper.
    if (reading.state != IndexingStateWrapper::kIndexingError) {
        m_wrapper->setProcessed(reading.processed);
        m_wrapper->setTotal(reading.total);
        if (!reading.path.isEmpty())
            m_wrapper->setPathText(QFontMetrics(QApplication::font()).elidedText(reading.path, Qt::ElideMiddle, width()));
    }
    updateIndexingFeedback();
}

void IndexingWidget::setAction(const QString& text)
{
    if (m_actionLabel->text() != text)
        m_actionLabel->setText(text);
}

void IndexingWidget::updateIndexingFeedback()
{
    const int state = m_wrapper->state();
    if (state == IndexingStateWrapper::kIndexingError) {
        logError(L"[IndexingWidget::updateIndexingFeedback] got INDEXING_ERROR State, indexing failed");
        m_finished = true;
        releaseStandby();
        emit indexingFailed();
        return;
    }
    // This relies on the numeric order of the enumerators: a state outside the range is logged and
    // never reaches the switch.
    if (state < IndexingStateWrapper::kPreIndexing || state > IndexingStateWrapper::kPreCaching) {
        logError(L"[IndexingWidget::updateIndexingFeedback] got unknow Indexing State");
        return;
    }
    const int processed = m_wrapper->processed();
    const int total = m_wrapper->total();
    if (total >= 0) {
        // If processed passes total, the range grows with it: 12 of 10 gives a maximum of 12 and a
        // full bar, while a maximum of 10 would make QProgressBar ignore the value 12.
        const int maximum = std::max(processed, total);
        if (state != IndexingStateWrapper::kPreIndexing && processed > 0) {
            m_progressBar->setMaximum(maximum);
            m_progressBar->setValue(processed);
        } else {
            m_progressBar->setMaximum(0);
        }
        // An unchanged count while indexing adds one stall, and at kStallUpdates the bar turns
        // busy again. Readings of 40, 40 and 41 take the counter from 0 to 1 and back to 0, and a
        // bar gone busy gets its range back above.
        if (state == IndexingStateWrapper::kIndexing && processed == m_previousProcessed) {
            if (++m_stallCount >= kStallUpdates)
                m_progressBar->setMaximum(0);
        } else {
            m_stallCount = 0;
        }
        m_previousProcessed = processed;
    }
    switch (state) {
    case IndexingStateWrapper::kPreIndexing:
        setAction(tr("Looking for content: %1 files found.").arg(total));
        m_pathLabel->setText(m_wrapper->pathText());
        break;
    case IndexingStateWrapper::kIndexing:
        setAction(tr("Processing file %1/%2").arg(processed).arg(total));
        m_pathLabel->setText(m_wrapper->pathText());
        break;
    case IndexingStateWrapper::kProcessingVideo:
        setAction(tr("Processing video %1/%2").arg(processed).arg(total));
        m_pathLabel->setText(m_wrapper->pathText());
        break;
    case IndexingStateWrapper::kCommit:
        setAction(tr("Saving data..."));
        m_pathLabel->clear();
        break;
    case IndexingStateWrapper::kPreCaching:
        setAction(tr("Preparing database..."));
        m_pathLabel->clear();
        m_progressBar->setMaximum(0);
        m_progressBar->setValue(100);
        break;
    case IndexingStateWrapper::kDone:
        m_actionLabel->setText(tr("Indexing complete!"));
        m_pathLabel->clear();
        // 100 of 100 fills the bar whatever counts were stored, even 0 of 0.
        m_progressBar->setMaximum(100);
        m_progressBar->setValue(100);
        m_finished = true;
        releaseStandby();
        emit indexingComplete();
        break;
    default:
        break;
    }
}
