/*
 * Runs a channel scan on one tuner behind a modal window with a preview picture, a growing channel
 * table and a progress bar. openAndStartAutoScan starts the previewer, then the scan, and blocks
 * in exec(); meanwhile signals of VekServicesManager drive onScanUpdate and, at the end,
 * onScanComplete, which hides the window and so lets exec() return. Cancelling takes a detour: the
 * button closes the window, closeEvent asks the user, and stopAutoScan stops the scan. m_starting,
 * set through setBusy, bars closing while a start or a stop is under way.
 */
#include "kiv/setupwizard/ChannelsScanScreen.h"
#include "kiv/setupwizard/ScanPreview.h"
#include "kiv/setupwizard/VekServicesManager.h"

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/TVManager.h"

#include "kiv/foundation/CBBLog.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
constexpr int kPreviewWidth = 240;
constexpr int kPreviewHeight = 180;
constexpr int kQualityColumnWidth = 104;
} // namespace

ChannelsScanScreen::ChannelsScanScreen(const TVManager& tv, VekServicesManager& services, ScanPreview& preview,
                                       QWidget* parent)
    : QDialog(parent), m_tv(tv), m_services(services), m_preview(preview)
{
    // Has to come first: the calls below use the table and the button that it creates.
    buildForm();
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowMinimizeButtonHint);
    m_channelsTableWidget->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_channelsTableWidget->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_channelsTableWidget->setColumnWidth(1, kQualityColumnWidth);
    // Goes through closeEvent, so the button and the title bar's close box meet the same
    // m_starting check and the same question.
    connect(m_stopAutoScanButton, &QPushButton::clicked, this, &QWidget::close);
    // With the screen as receiver, a signal emitted on another thread is queued to the thread that
    // owns the widgets, and both links end when the screen is destroyed.
    connect(&m_services, &VekServicesManager::updateScanner, this, &ChannelsScanScreen::onScanUpdate);
    connect(&m_services, &VekServicesManager::scanComplete, this, [this] { onScanComplete(); });
}

void ChannelsScanScreen::buildForm()
{
    setObjectName(QStringLiteral("ChannelsScanScreen"));
    setWindowTitle(tr("Channels Scan"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/resources/Tessaro.ico")));
    setModal(true);
    resize(486, 360);

    auto* dialogLayout = new QVBoxLayout(this);
    // Ties the window to its layout's size hint, so the user cannot resize it.
    dialogLayout->setSizeConstraint(QLayout::SetFixedSize);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setTextFormat(Qt::RichText);
    m_titleLabel->setText(tr("<b>Channels Scan</b>"));
    dialogLayout->addWidget(m_titleLabel);
    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setText(tr("Please wait while Kiv is scanning your channels. This might take several minutes..."));
    dialogLayout->addWidget(m_messageLabel);

    m_groupBox = new QGroupBox(this);
    m_groupBox->setObjectName(QStringLiteral("groupBox"));
    dialogLayout->addWidget(m_groupBox);
    auto* mainLayout = new QHBoxLayout(m_groupBox);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    m_previewLayout = new QVBoxLayout;
    m_previewLayout->setObjectName(QStringLiteral("previewLayout"));
    mainLayout->addLayout(m_previewLayout);
    QWidget* picture = m_preview.widget();
    if (!picture) {
        // Until a live picture is given, a dark area of its size keeps the
        // screen's shape.
        auto* placeholder = new QLabel(m_groupBox);
        // A plain child widget does not paint its Window colour by itself; without this the black
        // set below would not show.
        placeholder->setAutoFillBackground(true);
        QPalette dark = placeholder->palette();
        dark.setColor(QPalette::Window, Qt::black);
        placeholder->setPalette(dark);
        picture = placeholder;
    }
    // The group box becomes the parent of the picture, even of one supplied by m_preview, and Qt
    // deletes children together with their parent.
    picture->setParent(m_groupBox);
    picture->setObjectName(QStringLiteral("tvPreviewWidget"));
    picture->setFixedSize(kPreviewWidth, kPreviewHeight);
    m_previewLayout->addWidget(picture);
    m_previewLayout->addStretch(1);

    m_channelsTableWidget = new QTableWidget(0, 2, m_groupBox);
    m_channelsTableWidget->setObjectName(QStringLiteral("channelsTableWidget"));
    m_channelsTableWidget->setHorizontalHeaderLabels({tr("Channel Name"), tr("Signal Quality")});
    m_channelsTableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_channelsTableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    m_channelsTableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    // There is no sideways scrolling, so both columns must fit: at the minimum width of 210, the
    // fixed 104 for quality leaves at most 106 pixels for the name, and longer names are cut.
    m_channelsTableWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_channelsTableWidget->setWordWrap(false);
    m_channelsTableWidget->verticalHeader()->setVisible(false);
    m_channelsTableWidget->setMinimumSize(210, kPreviewHeight);
    mainLayout->addWidget(m_channelsTableWidget, 1);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    dialogLayout->addWidget(m_progressBar);
    auto* stopAutoScanLayout = new QHBoxLayout;
    stopAutoScanLayout->setObjectName(QStringLiteral("stopAutoScanLayout"));
    stopAutoScanLayout->addStretch(1);
    m_stopAutoScanButton = new QPushButton(tr("Cancel Auto Scan"), this);
    m_stopAutoScanButton->setObjectName(QStringLiteral("stopAutoScanButton"));
    // QDialog would otherwise let Enter press this button, and a stray key would start a
    // cancellation.
    m_stopAutoScanButton->setAutoDefault(false);
    stopAutoScanLayout->addWidget(m_stopAutoScanButton);
    dialogLayout->addLayout(stopAutoScanLayout);
}

// Keeps three things in step: the flag closeEvent checks, the wait cursor and the cancel button.
// Set m_starting here rather than directly, or the button and the flag will disagree.
void ChannelsScanScreen::setBusy(bool busy)
{
    m_starting = busy;
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
    m_stopAutoScanButton->setEnabled(!busy);
}

// Blocks until the screen is hidden. True says that the scan was started, not that it ran to its
// end: a cancelled scan returns true as well. False means that the previewer or the scan could not
// start, and by then the screen is hidden again.
bool ChannelsScanScreen::openAndStartAutoScan(const std::wstring& tunerPath)
{
    logInfo(L"[ChannelsScanScreen::openAndStartAutoScan], opening channel scan screen, opening previewer and starting "
            L"TV scan");
    // Kept for stopAutoScan, which must name the same tuner.
    m_tunerPath = tunerPath;
    clearScreen();
    // Set before the window appears, so that a close event arriving during the start is ignored.
    // open() then shows the window without blocking, which leaves the start to go on below.
    setBusy(true);
    open();

    // This failure is only logged and returned, with no message box, unlike a failed scan start
    // below; telling the user is left to the caller.
    if (!m_preview.openAndStartPreviewer(tunerPath)) {
        logError(L"[ChannelsScanScreen::openAndStartAutoScan], could not open or start previewer for scan preview, "
                 L"tunerPath: %ls",
                 tunerPath.c_str());
        // Serves as the common clean-up, so stopPreviewer is also called after an opening that
        // failed.
        onScanComplete();
        hide();
        return false;
    }
    logInfo(L"[ChannelsScanScreen::openAndStartAutoScan], opened and started previewer successfully, going to "
            L"startTVScan");
    try {
        m_tv.startTVScan(tunerPath);
    } catch (const KivAPIException& error) {
        logError(L"[ChannelsScanScreen::openAndStartAutoScan], error while starting TV Scan, exception message: %ls",
                 error.getMessage());
        QMessageBox::critical(this, tr("Error"), tr("An error occured while starting TV Scan."), QMessageBox::Ok);
        onScanComplete();
        return false;
    }
    logDebug(L"[ChannelsScanScreen::openAndStartAutoScan], successfully called startTVScan");
    // From here on the user may cancel, as there is now a scan to stop.
    setBusy(false);
    // A preview that runs an event loop while it opens may already have
    // delivered the scan's end, which hid the screen: waiting then would
    // never return.
    if (isVisible())
        exec();
    return true;
}

void ChannelsScanScreen::clearScreen()
{
    m_channelsTableWidget->clearContents();
    m_channelsTableWidget->setRowCount(0);
    m_channelsTableWidget->repaint();
    m_progressBar->reset();
    // With minimum and maximum both 0, QProgressBar shows a busy animation instead of a
    // percentage, until the first update brings a total.
    m_progressBar->setMaximum(0);
}

void ChannelsScanScreen::onScanUpdate(int currentChannelIndex, int totalChannels, Channel newChannel)
{
    logDebug(L"[ChannelsScanScreen::onScanUpdate], updating progress bar status, [totalChannels = %d], "
             L"[currentChannelIndex = %d]",
             totalChannels, currentChannelIndex);
    // The maximum grows but does not shrink during a scan. From 0, an update of 10 out of 40 sets
    // it to 40 and shows 25%; a later total of 35 would leave it at 40. clearScreen sets it back
    // for the next scan.
    if (m_progressBar->maximum() < totalChannels)
        m_progressBar->setMaximum(totalChannels);
    m_progressBar->setValue(currentChannelIndex);
    // A quality of 0 means that this step found nothing to list; the bar has already moved, and no
    // row is added.
    if (newChannel.signalQuality == 0) {
        logDebug(L"[ChannelsScanScreen::onScanUpdate], signal quality = 0, just update progress bar");
        return;
    }
    logDebug(L"[ChannelsScanScreen::onScanUpdate], adding new channel: [name = %ls], [signalQuality = %d]",
             newChannel.name.c_str(), newChannel.signalQuality);
    // Appends in order of arrival, without looking for a name already listed. The table takes
    // ownership of the items.
    const int row = m_channelsTableWidget->rowCount();
    m_channelsTableWidget->insertRow(row);
    m_channelsTableWidget->setItem(row, 0, new QTableWidgetItem(QString::fromStdWString(newChannel.name)));
    m_channelsTableWidget->setItem(row, 1, new QTableWidgetItem(QString::number(newChannel.signalQuality)));
}

// The common end of a scan: reached from the scanComplete signal, from both failed starts and from
// a failed stop. Hiding the window is what ends the exec() in openAndStartAutoScan.
void ChannelsScanScreen::onScanComplete()
{
    logInfo(L"[ChannelsScanScreen::onScanComplete] scan complete, stopping and closing previewer");
    m_preview.stopPreviewer();
    logDebug(L"[ChannelsScanScreen::onScanComplete] hiding channel Scan Screen.");
    hide();
    logDebug(L"[ChannelsScanScreen::onScanComplete] reactivating UI.");
    setBusy(false);
}

// After a successful stop the screen stays visible and busy: it is the scanComplete signal that
// then hides it and clears the busy state.
void ChannelsScanScreen::stopAutoScan()
{
    setBusy(true);
    logInfo(L"[ChannelsScanScreen::stopAutoScan] stopping channel scan");
    try {
        m_tv.stopTVScan(m_tunerPath);
        emit canceledScan();
    } catch (const KivAPIException& error) {
        logError(L"[ChannelsScanScreen::stopAutoScan] error while calling stopTVScan, exception message: %ls",
                 error.getMessage());
        // A stop that failed gives no reason to expect that signal, so the screen is closed from
        // here; otherwise it would stay up with its button disabled.
        onScanComplete();
    }
}

void ChannelsScanScreen::closeEvent(QCloseEvent* event)
{
    // The screen goes only through onScanComplete, never through a close.
    event->ignore();
    // Also true after a confirmed cancellation, since stopAutoScan sets it through setBusy, so a
    // second close does not ask again while the scan winds down.
    if (m_starting) {
        logDebug(L"[ChannelsScanScreen::closeEvent] channel scan screen received a close event while starting. "
                 L"Ignoring it");
        return;
    }
    logDebug(L"[ChannelsScanScreen::closeEvent] channel scan screen received an acceptable close event.");
    logDebug(L"[ChannelsScanScreen::closeEvent] asking for confirmation");
    const auto answer =
        QMessageBox::critical(this, tr("Confirmation"), tr("Are you sure you want to stop channels detection?"),
                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        logInfo(L"[ChannelsScanScreen::closeEvent] close event confirmed");
        stopAutoScan();
    } else {
        logDebug(L"[ChannelsScanScreen::closeEvent] user canceled, close event ignored");
    }
}

// QDialog's own handler would turn Escape into reject(), which hides the window and ends exec()
// while the scan goes on. Other keys go straight to QWidget's handler, which also passes over
// QDialog's treatment of Enter.
void ChannelsScanScreen::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChannelsScanScreen::showEvent(QShowEvent* event)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres within the area free of taskbars: in 1920 by 1040 at the origin, a 500 by 400
        // frame gets its top left corner at (710, 320). Without a primary screen the position is
        // left alone.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}
