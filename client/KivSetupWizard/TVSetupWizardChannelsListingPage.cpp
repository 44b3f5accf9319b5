/*
 * Lists a tuner's channels with a tick box and a live preview, and saves the ticked ones when the
 * user moves on. Entering the page queues startInitialization, which may wait for the guide
 * download behind a progress dialog fed by the status thread; finishInitialization then fetches
 * the channels, fills the table and may open the scan window. Scan results are merged into
 * m_channels and the table is rebuilt. The table rows point into m_channels, so rows must be
 * cleared before the channels they refer to are destroyed. m_waitingForGuide makes sure that one
 * wait leads to a single listing.
 */
#include "kiv/setupwizard/TVSetupWizardChannelsListingPage.h"
#include "kiv/setupwizard/ChannelsScanScreen.h"
#include "kiv/setupwizard/TVGuideDownloadStatusUpdateThread.h"
#include "kiv/setupwizard/TVChannelLibrary.h"
#include "kiv/setupwizard/TVPreviewWidget.h"
#include "kiv/setupwizard/TunerKind.h"
#include "kiv/setupwizard/VekServicesManager.h"
#include "kiv/setupwizard/WizardMessageBox.h"

#include "kiv/controlpanel/UserDataTableWidgetItem.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/TVManager.h"
#include "kiv/launcher/TunerInfo.h"

#include "kiv/foundation/CBBLog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopWidget>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWizard>

#include <algorithm>

namespace {

// A measured quality must exceed this value for the channel to be ticked; exactly 20 is not
// enough.
constexpr int kQualityThreshold = 20;
constexpr int kGuideComplete = 100;

// Shared by the form and by finishInitialization, which restores this text after a set-top box had
// replaced it.
QString scanToolTip() { return QCoreApplication::translate("TVSetupWizardChannelsListingPage",
                                                           "Start a channel scan to test signal quality of your channels"); }

} // namespace

// A null tuner is tolerated and treated as not analog, and a null scan service or scan window just
// leaves scanning unconnected. The TV manager is dereferenced for the status thread and must not
// be null.
TVSetupWizardChannelsListingPage::TVSetupWizardChannelsListingPage(TVManager* tvManager, VekServicesManager* scanServices,
                                                                   ChannelsScanScreen* scanScreen, int isUnitedStates,
                                                                   const TunerInfo* tuner, const std::wstring& login,
                                                                   bool channelsOnly, QWidget* parent)
    : QWizardPage(parent), m_tvManager(tvManager), m_scanServices(scanServices), m_scanScreen(scanScreen),
      m_isUnitedStates(isUnitedStates), m_tuner(tuner), m_login(login), m_channelsOnly(channelsOnly),
      m_mediaType(TunerKind::channelsMediaType(tuner ? tuner->type : std::wstring()))
{
    // The form and the dialog come first, because the connections below need their widgets to
    // exist.
    buildForm();
    buildProgressDialog();
    m_statusThread = std::make_unique<TVGuideDownloadStatusUpdateThread>(*m_tvManager, m_mediaType);

    setTitle(isAnalog() ? tr("Configuring your <span style=\"font-size:13px;\">ANALOG</span> Tuner")
                        : tr("Configuring your <span style=\"font-size:13px;\">DIGITAL</span> Tuner"));
    // The wizard's fixed header holds two lines: the note on the automatic
    // scan goes under the preview, with the hint on previews.
    setSubTitle(tr("<strong>Channels Listing:</strong> select and/or preview the channels that will<br/>appear in your TV "
                   "guide."));

    if (m_scanServices) {
        connect(m_scanServices, &VekServicesManager::scanComplete, this, &TVSetupWizardChannelsListingPage::onScanComplete);
        connect(m_scanServices, &VekServicesManager::scanFailed, this, &TVSetupWizardChannelsListingPage::onScanFailed);
    }
    connect(m_scanButton, &QPushButton::clicked, this, &TVSetupWizardChannelsListingPage::openScanWindow);
    connect(m_table, &QTableWidget::itemChanged, this, &TVSetupWizardChannelsListingPage::updateItemUserData);
    connect(m_table, &QTableWidget::itemDoubleClicked, this, &TVSetupWizardChannelsListingPage::startPreviewForChannel);
    // The queued connection lets initializePage return to the wizard before the slow service calls
    // start, so the page can appear first.
    connect(this, &TVSetupWizardChannelsListingPage::startInit, this,
            &TVSetupWizardChannelsListingPage::startInitialization, Qt::QueuedConnection);
    // The thread emits its signals from run(), outside the GUI thread, so the automatic connection
    // queues them and the slots may touch widgets.
    connect(m_statusThread.get(), &TVGuideDownloadStatusUpdateThread::updateStatus, this,
            &TVSetupWizardChannelsListingPage::updateProgressDialog);
    connect(m_progress.get(), &QProgressDialog::canceled, this,
            &TVSetupWizardChannelsListingPage::cancelProgressDialogAndFinishInitialization);
    // The thread's give-up and the user's Cancel share one slot, which lists the channels known so
    // far.
    connect(m_statusThread.get(), &TVGuideDownloadStatusUpdateThread::cancelProgressFeedBack, this,
            &TVSetupWizardChannelsListingPage::cancelProgressDialogAndFinishInitialization);
    if (m_scanScreen)
        connect(m_scanScreen, &ChannelsScanScreen::canceledScan, this, &TVSetupWizardChannelsListingPage::ignoreNextScanResult);
    connect(m_selectAll, &QCheckBox::stateChanged, this, &TVSetupWizardChannelsListingPage::selectAll);
}

TVSetupWizardChannelsListingPage::~TVSetupWizardChannelsListingPage()
{
    // A stop asked before the run begins is forgotten by the run: it is asked
    // again until the thread has ended, each wait at most one poll.
    while (m_statusThread->isRunning()) {
        m_statusThread->requestStop();
        m_statusThread->wait(TVGuideDownloadStatusUpdateThread::kPollMs / 5);
    }
}

void TVSetupWizardChannelsListingPage::buildForm()
{
    setObjectName(QStringLiteral("TVSetupWizardChannelsListingPage"));
    resize(486, 335);
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    // Held to the wizard's fixed page area rather than to the form's own
    // size, which would overflow it: the table gives way first.
    mainLayout->setContentsMargins(0, 0, 0, 0);
    m_groupBox = new QGroupBox(this);
    m_groupBox->setObjectName(QStringLiteral("groupBox"));
    mainLayout->addWidget(m_groupBox);
    auto* horizontalLayout = new QHBoxLayout(m_groupBox);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));

    auto* verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_selectAll = new QCheckBox(tr("Select All"), m_groupBox);
    m_selectAll->setObjectName(QStringLiteral("selectAllCheckBox"));
    // Ticked before the constructor connects stateChanged, so this does not run selectAll.
    m_selectAll->setChecked(true);
    m_selectAll->setTristate(false);
    verticalLayout->addWidget(m_selectAll);
    m_table = new QTableWidget(0, 2, m_groupBox);
    m_table->setObjectName(QStringLiteral("channelsTableWidget"));
    m_table->setHorizontalHeaderLabels({tr("Enable"), tr("Channel Name")});
    m_table->setMinimumSize(200, 200);
    m_table->setMaximumSize(230, 300);
    m_table->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    // With editing by the user switched off, a double-click is free to start a preview.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setDefaultSectionSize(60);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalLayout->addWidget(m_table);
    horizontalLayout->addLayout(verticalLayout);

    auto* previewLayout = new QVBoxLayout;
    previewLayout->setObjectName(QStringLiteral("previewLayout"));
    previewLayout->setSpacing(6);
    m_preview = new TVPreviewWidget(m_groupBox);
    m_preview->setObjectName(QStringLiteral("tvPreviewWidget"));
    m_preview->setFixedSize(TVPreviewWidget::kWidth, TVPreviewWidget::kHeight);
    previewLayout->addWidget(m_preview);
    m_previewLabel = new QLabel(tr("No preview in progress"), m_groupBox);
    m_previewLabel->setObjectName(QStringLiteral("previewLabel"));
    QFont bold = m_previewLabel->font();
    bold.setBold(true);
    m_previewLabel->setFont(bold);
    m_previewLabel->setAlignment(Qt::AlignCenter);
    previewLayout->addWidget(m_previewLabel);
    auto* buttonLayout = new QHBoxLayout;
    buttonLayout->setObjectName(QStringLiteral("buttonLayout"));
    buttonLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_scanButton = new QPushButton(tr("Auto Scan"), m_groupBox);
    m_scanButton->setObjectName(QStringLiteral("testChannelsButton"));
    m_scanButton->setToolTip(scanToolTip());
    buttonLayout->addWidget(m_scanButton);
    buttonLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    previewLayout->addLayout(buttonLayout);
    m_hintLabel = new QLabel(tr("An auto scan will let Kiv find more potential channels and disable the ones with no "
                                "reception.") + QLatin1Char(' ') +
                                 tr("To start a channel preview, simply double click on a channel."),
                             m_groupBox);
    m_hintLabel->setObjectName(QStringLiteral("label"));
    m_hintLabel->setWordWrap(true);
    previewLayout->addWidget(m_hintLabel);
    horizontalLayout->addLayout(previewLayout);
}

void TVSetupWizardChannelsListingPage::buildProgressDialog()
{
    m_progress = std::make_unique<QProgressDialog>(tr("Please wait while download of your TV Guide is being completed..."),
                                                   tr("Cancel"), 0, 100, this);
    m_progress->setObjectName(QStringLiteral("guideDownloadProgressDialog"));
    m_progress->setWindowTitle(tr("TV Guide Download Status"));
    m_progress->setWindowModality(Qt::ApplicationModal);
    m_progress->setMinimumDuration(0);
    m_progress->setWindowFlags(m_progress->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_progress->setFixedSize(m_progress->sizeHint());
    // A new dialog shows itself once its minimum duration has passed: it is
    // to show only while the page waits for the download.
    m_progress->reset();
    m_progress->hide();
}

bool TVSetupWizardChannelsListingPage::isAnalog() const { return m_tuner && TunerKind::isAnalog(m_tuner->type); }

// Tells whether a set-top box makes the scan pointless. This applies to an analog tuner with at
// least one listed channel; an empty table still allows a scan, as does a failed query.
bool TVSetupWizardChannelsListingPage::scanDisabledBySetTopBox() const
{
    if (!isAnalog() || m_table->rowCount() == 0)
        return false;
    try {
        return m_tvManager->hasSetTopBox();
    } catch (const KivAPIException& e) {
        logError(L"[TVSetupWizardChannelsListingPage::scanDisabledBySetTopBox] %ls", e.getMessage());
        return false;
    }
}

// Locks or unlocks the page around slow work. The state is a plain flag and not a counter: when
// calls are nested, the first setBusy(false) ends the busy state for the outer caller as well.
void TVSetupWizardChannelsListingPage::setBusy(bool busy)
{
    m_busy = busy;
    // Blocking the table's signals keeps double-clicks from starting a preview, and row changes
    // from reaching updateItemUserData, while the page is busy.
    m_table->blockSignals(busy);
    // Makes the wizard ask isComplete() again and update its Next or Finish button.
    emit completeChanged();
    QWizard* owner = wizard();
    if (owner) {
        if (QAbstractButton* back = owner->button(QWizard::BackButton))
            back->setEnabled(!busy);
        if (QAbstractButton* restart = owner->button(QWizard::CustomButton2))
            restart->setEnabled(!busy);
    }
    // With a set-top box the button is left as finishInitialization set it; otherwise the end of
    // the busy state would enable it again. Without a scan window it stays disabled.
    if (!scanDisabledBySetTopBox())
        m_scanButton->setEnabled(!busy && m_scanScreen);
    if (owner) {
        if (busy)
            owner->setCursor(Qt::WaitCursor);
        else
            owner->unsetCursor();
    }
}

void TVSetupWizardChannelsListingPage::clearTable()
{
    m_table->clearContents();
    m_table->setRowCount(0);
}

void TVSetupWizardChannelsListingPage::initializePage()
{
    // In channels-only mode this page turns on the wizard's restart button itself.
    if (m_channelsOnly && wizard())
        wizard()->setOption(QWizard::HaveCustomButton2, true);
    // The rows go before the channels, since the name items hold raw pointers to them.
    clearTable();
    m_channels.clear();
    setBusy(true);
    emit startInit();
}

// Decides whether the guide download has to be awaited. That applies when the country flag is not
// 0 and the wizard is not in channels-only mode; otherwise, or when the status is already 100, the
// channels are listed straight away.
void TVSetupWizardChannelsListingPage::startInitialization()
{
    repaint();
    if (m_isUnitedStates != 0 && !m_channelsOnly) {
        m_progress->reset();
        // A failed read leaves -1, which counts as not complete: the dialog opens at 0 and the
        // status thread goes on asking.
        int status = -1;
        try {
            status = m_tvManager->getChannelRetrievalStatus(m_mediaType);
        } catch (const KivAPIException& e) {
            logError(L"[TVSetupWizardChannelsListingPage::startInitialization] unable to read the TV Guide download status: "
                     L"%ls",
                     e.getMessage());
        }
        logDebug(L"[TVSetupWizardChannelsListingPage::startInitialization] TV Guide download status: %d", status);
        if (status != kGuideComplete) {
            const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            QRect frame = m_progress->frameGeometry();
            frame.moveCenter(area.center());
            m_progress->move(frame.topLeft());
            m_progress->setValue(std::max(status, 0));
            m_progress->show();
            // Set before the thread starts, because updateProgressDialog drops updates while no
            // wait is marked.
            m_waitingForGuide = true;
            m_statusThread->start(QThread::InheritPriority);
            // The page is released during the wait, but the application-modal dialog still keeps
            // input away from the wizard. finishInitialization makes the page busy again.
            setBusy(false);
            return;
        }
    }
    finishInitialization();
    setBusy(false);
}

// Handles one status from the thread. Queued updates may still arrive after a cancel or after the
// page was left, and these are dropped. The shown value is clamped, so -1 appears as 0, while
// completion is tested on the status itself.
void TVSetupWizardChannelsListingPage::updateProgressDialog(int status)
{
    if (!m_waitingForGuide || m_progress->wasCanceled())
        return;
    m_progress->setValue(std::max(0, std::min(status, 100)));
    if (status == kGuideComplete) {
        // Cleared before the dialog is closed and the list is read, so that a late cancel finds no
        // wait and does not list the channels twice.
        m_waitingForGuide = false;
        m_progress->reset();
        m_progress->hide();
        finishInitialization();
    }
}

void TVSetupWizardChannelsListingPage::cancelProgressDialogAndFinishInitialization()
{
    m_statusThread->requestStop();
    m_progress->reject();
    // Both the user's Cancel and the thread's give-up may arrive: one read is enough.
    if (!m_waitingForGuide)
        return;
    m_waitingForGuide = false;
    logWarn(L"[TVSetupWizardChannelsListingPage::cancelProgressDialogAndFinishInitialization] the TV Guide download did "
            L"not complete: listing the channels known so far");
    finishInitialization();
}

// Marks the tuner as configured, fetches and shows its channels, and settles the scan button. It
// is reached directly, on completion of the download, or after a cancelled wait. A failure to save
// the mark is logged and does not prevent the listing.
void TVSetupWizardChannelsListingPage::finishInitialization()
{
    setBusy(true);
    try {
        if (isAnalog())
            m_tvManager->setAnalogTunerConfigured(true);
        else
            m_tvManager->setDigitalTunerConfigured(true);
    } catch (const KivAPIException&) {
        logError(L"[TVSetupWizardChannelsListingPage::finishInitialization], unable to save the fact that tuner %ls was "
                 L"configured",
                 m_tuner ? m_tuner->type.c_str() : L"");
    }
    logInfo(L"[TVSetupWizardChannelsListingPage::finishInitialization] getting channel List");
    try {
        std::vector<TVChannel> listed = m_tvManager->getChannelList(m_login, m_mediaType);
        m_channels.clear();
        for (TVChannel& channel : listed)
            m_channels.push_back(std::make_unique<TVChannel>(std::move(channel)));
        logDebug(L"[TVSetupWizardChannelsListingPage::finishInitialization] %d channels listed",
                 static_cast<int>(m_channels.size()));
    } catch (const KivAPIException& e) {
        logError(L"[TVSetupWizardChannelsListingPage::finishInitialization] unable to get the channels of %ls: %ls",
                 m_mediaType.c_str(), e.getMessage());
        // After the message the method carries on with whatever m_channels holds, which is nothing
        // after a fresh entry to the page.
        WizardMessageBox::error(this, tr("Your channels listing is not available at the moment. Please try again later "
                                         "from Kiv Control Panel."));
    }
    logInfo(L"[TVSetupWizardChannelsListingPage::finishInitialization] inserting new channels in UI");
    clearTable();
    insertChannelsInTable();
    if (isAnalog()) {
        // This check must follow the filling of the table, because scanDisabledBySetTopBox answers
        // false while there are no rows.
        if (scanDisabledBySetTopBox()) {
            m_scanButton->setEnabled(false);
            m_scanButton->setToolTip(tr("Since you have a Set Top Box, a Channel Scan is not needed"));
        } else {
            m_scanButton->setEnabled(m_scanScreen);
            m_scanButton->setToolTip(scanToolTip());
        }
    }
    setBusy(false);
    // Unless the flag is exactly 1 or the mode is channels-only, the scan begins without a click.
    // The page has left its busy state by then.
    if (m_isUnitedStates != 1 && !m_channelsOnly)
        openScanWindow();
}

// Orders channels by major and then minor number, with an unknown major of -1 at the end: 5-1,
// 5-2, 7-0, then -1. Two unknown channels compare as equal, which std::sort needs for a consistent
// order.
bool TVSetupWizardChannelsListingPage::lessByChannelNumber(const TVChannel& a, const TVChannel& b)
{
    if (a.major == -1)
        return false;
    if (b.major == -1)
        return true;
    if (a.major != b.major)
        return a.major < b.major;
    return a.minor < b.minor;
}

// Sorts m_channels and appends a row for each one. It does not remove old rows, so callers clear
// the table first to avoid duplicates.
void TVSetupWizardChannelsListingPage::insertChannelsInTable()
{
    std::sort(m_channels.begin(), m_channels.end(),
              [](const std::unique_ptr<TVChannel>& a, const std::unique_ptr<TVChannel>& b) {
                  return lessByChannelNumber(*a, *b);
              });
    int row = m_table->rowCount();
    m_table->setRowCount(row + static_cast<int>(m_channels.size()));
    for (const auto& channel : m_channels) {
        // A quality of -1 means there is no measurement, and the channel's own enabled flag
        // decides. Otherwise the measurement wins: 35 ticks the box, while 20 or 0 leaves it empty
        // even for an enabled channel.
        const bool checked = channel->signalQuality != -1 ? channel->signalQuality > kQualityThreshold : channel->enabled;
        insertChannelRow(channel.get(), checked, row++);
    }
}

// Fills the given row, or appends a new one when the row is negative. The table takes ownership of
// the name item and the box, but the channel still belongs to m_channels.
void TVSetupWizardChannelsListingPage::insertChannelRow(TVChannel* channel, bool checked, int row)
{
    if (row < 0) {
        row = m_table->rowCount();
        m_table->insertRow(row);
    }
    m_table->setItem(row, 1, new UserDataTableWidgetItem(QString::fromStdWString(channel->name), QFont(), channel));
    auto* box = new QCheckBox;
    box->setChecked(checked);
    m_table->setCellWidget(row, 0, box);
}

// A row without a box counts as unticked.
bool TVSetupWizardChannelsListingPage::isRowChecked(int row) const
{
    auto* box = qobject_cast<QCheckBox*>(m_table->cellWidget(row, 0));
    return box && box->isChecked();
}

// Reads the channel pointer stored in the name column. The result is null for a row without such
// an item, and is borrowed from m_channels, so it must not be kept past the next rebuild.
const TVChannel* TVSetupWizardChannelsListingPage::rowChannel(int row) const
{
    auto* item = dynamic_cast<UserDataTableWidgetItem*>(m_table->item(row, 1));
    return item ? static_cast<const TVChannel*>(item->userData()) : nullptr;
}

// Gives every row a new box in the requested state; setCellWidget disposes of the old one. The
// channels' enabled flags are not touched, as validatePage reads the boxes.
void TVSetupWizardChannelsListingPage::selectAll(int state)
{
    if (state != Qt::Unchecked && state != Qt::Checked) {
        // A partial state is turned into a full tick. That change emits stateChanged again, and
        // the nested call ticks the rows.
        m_selectAll->setCheckState(Qt::Checked);
        return;
    }
    for (int row = 0; row < m_table->rowCount(); ++row) {
        auto* box = new QCheckBox;
        box->setChecked(state == Qt::Checked);
        m_table->setCellWidget(row, 0, box);
    }
}

// Copies a changed name from the table into the channel it stands for, so that validatePage saves
// the new name. Items without a channel are ignored.
void TVSetupWizardChannelsListingPage::updateItemUserData(QTableWidgetItem* item)
{
    auto* named = dynamic_cast<UserDataTableWidgetItem*>(item);
    if (!named || !named->userData())
        return;
    auto* channel = static_cast<TVChannel*>(named->userData());
    const std::wstring former = channel->name;
    channel->name = item->text().toStdWString();
    logDebug(L"[TVSetupWizardChannelsListingPage::updateItemUserData] a channel was edited: [former name = %ls], [new name "
             L"= %ls], [path = %ls]",
             former.c_str(), channel->name.c_str(), channel->path.c_str());
}

void TVSetupWizardChannelsListingPage::startPreviewForChannel(QTableWidgetItem* item)
{
    // A double-click on the check box column lands on the row's name item.
    const TVChannel* channel = item ? rowChannel(item->row()) : nullptr;
    if (!channel)
        return;
    // Opening the previewer runs an event loop, so the user could still act on the page; the busy
    // state blocks a second double-click until the attempt is over.
    setBusy(true);
    logInfo(L"[TVSetupWizardChannelsListingPage::startPreviewForChannel], starting preview for channel: %ls",
            channel->path.c_str());
    if (m_preview->openAndStartPreviewer(channel->path)) {
        m_previewLabel->setText(QString::fromStdWString(channel->name));
    } else {
        if (wizard())
            wizard()->unsetCursor();
        logError(L"[TVSetupWizardChannelsListingPage::startPreviewForChannel], could not open or start previewer to "
                 L"preview channel: %ls",
                 channel->path.c_str());
    }
    setBusy(false);
}

// Called on leaving the page in either direction, before a scan, and through the wizard's
// stopAnyPreview signal. It does not check whether a preview is running.
void TVSetupWizardChannelsListingPage::stopPreview()
{
    logDebug(L"[TVSetupWizardChannelsListingPage::stopPreview] stopping the preview");
    m_preview->stopPreviewer();
    m_previewLabel->setText(tr("No preview in progress"));
}

void TVSetupWizardChannelsListingPage::openScanWindow()
{
    // A cancel belongs to the scan it ended. Without this reset, the result of the new scan would
    // be dropped as well.
    m_ignoreNextScanResult = false;
    logDebug(L"[TVSetupWizardChannelsListingPage::openScanWindow] opening the scan window");
    // The preview is stopped first, so that it does not run alongside the scan of the tuner.
    stopPreview();
    if (!m_scanScreen || !m_tuner)
        return;
    // The wizard stays shown under the modal scan window: hiding a modal
    // dialog ends its exec(), and so the set-up run.
    m_scanScreen->openAndStartAutoScan(m_tuner->path);
}

void TVSetupWizardChannelsListingPage::ignoreNextScanResult() { m_ignoreNextScanResult = true; }

// Merges a finished scan into the list. The wizard's channels pages share one scan service, so a
// result for another tuner's path is ignored, as is one from a cancelled scan.
void TVSetupWizardChannelsListingPage::onScanComplete(const CStdString& tunerPath, ChannelHash scannedChannel)
{
    // Paths are compared exactly here (they are case-sensitive on this system).
    if (!m_tuner || tunerPath != CStdString(m_tuner->path) || m_ignoreNextScanResult)
        return;
    logInfo(L"[TVSetupWizardChannelsListingPage::onScanComplete] a scan was completed, performing matching");
    for (const auto& channel : m_channels) {
        // The hash is this method's own copy, so matched entries can be erased and the remainder
        // are new channels. With A and B listed and B and C scanned, A gets quality 0, B gets its
        // measured quality and C is added below.
        const auto found = scannedChannel.find(CStdString(channel->path));
        if (found != scannedChannel.end()) {
            channel->signalQuality = found->signalQuality;
            scannedChannel.erase(found);
        } else {
            // A listed channel that the scan did not find gets 0 rather than -1, so it comes up
            // unticked whatever its enabled flag says.
            channel->signalQuality = 0;
        }
    }
    for (const Channel& scanned : scannedChannel) {
        auto added = std::make_unique<TVChannel>();
        added->name = scanned.name;
        added->path = scanned.path;
        added->signalQuality = scanned.signalQuality;
        added->major = scanned.majorNumber;
        added->minor = scanned.minorNumber;
        added->enabled = scanned.flag;
        m_channels.push_back(std::move(added));
    }
    // The rows are rebuilt because the order may have changed. Ticks are worked out again from the
    // scan, which replaces choices the user had made by hand.
    clearTable();
    logDebug(L"[TVSetupWizardChannelsListingPage::onScanComplete] %d channels after matching",
             static_cast<int>(m_channels.size()));
    insertChannelsInTable();
}

// Reports a scan that could not run, under the same conditions as a result. The list and its ticks
// stay as they were.
void TVSetupWizardChannelsListingPage::onScanFailed(const CStdString& tunerPath, const QString& reason)
{
    if (!m_tuner || tunerPath != CStdString(m_tuner->path) || m_ignoreNextScanResult)
        return;
    WizardMessageBox::error(this, tr("The channel scan could not run.") + QStringLiteral("\n") + reason);
}

// Saves the ticked channels when the user moves on. It returns true even after a failed save: the
// user sees a message but is not held on the page.
bool TVSetupWizardChannelsListingPage::validatePage()
{
    if (wizard())
        wizard()->setCursor(Qt::WaitCursor);
    logDebug(L"[TVSetupWizardChannelsListingPage::validatePage] saving the checked channels");
    stopPreview();
    // The channels are copied in table order, so the saved list is sorted by channel number.
    std::vector<TVChannel> checked;
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (const TVChannel* channel = rowChannel(row); channel && isRowChecked(row))
            checked.push_back(*channel);
    logInfo(L"[TVSetupWizardChannelsListingPage::validatePage] importing %d checked channels in KivMedia",
            static_cast<int>(checked.size()));
    // The guide's list and the library's media are both tried: a failure of
    // one still leaves the other with the channels.
    bool saved = true;
    try {
        m_tvManager->setChannelList(m_mediaType, checked);
    } catch (const KivAPIException& e) {
        logError(L"[TVSetupWizardChannelsListingPage::validatePage] unable to save the channels of %ls: %ls",
                 m_mediaType.c_str(), e.getMessage());
        saved = false;
    }
    // The library is optional; without one, just the guide's list is saved.
    if (m_library) {
        try {
            m_library->addChannels(m_mediaType, checked);
        } catch (const KivAPIException& e) {
            logError(L"[TVSetupWizardChannelsListingPage::validatePage] unable to add the channels of %ls to the library: %ls",
                     m_mediaType.c_str(), e.getMessage());
            saved = false;
        }
    }
    if (saved) {
        logDebug(L"[TVSetupWizardChannelsListingPage::validatePage] successfully saved channels in Kiv Media");
    } else {
        // The wait cursor is removed before the message box opens, as the box stays until the user
        // answers it.
        if (wizard())
            wizard()->unsetCursor();
        WizardMessageBox::error(this, tr("An error occured while saving your channels listing. If some of your channels "
                                         "are missing, please redo the TV Setup."));
    }
    if (wizard())
        wizard()->unsetCursor();
    return true;
}

// Runs when the user goes back from this page and abandons a pending wait for the guide.
void TVSetupWizardChannelsListingPage::cleanupPage()
{
    // Cleared first, so that an update or give-up already queued by the thread cannot start a
    // listing on a page that was left.
    m_waitingForGuide = false;
    m_statusThread->requestStop();
    m_progress->reset();
    logDebug(L"[TVSetupWizardChannelsListingPage::cleanupPage] going back");
    stopPreview();
    // Going back from the digital channels leads to that tuner's first page, where skipping is
    // possible, so the Skip button is shown again.
    if (!isAnalog() && wizard())
        wizard()->setOption(QWizard::HaveCustomButton1, true);
}
