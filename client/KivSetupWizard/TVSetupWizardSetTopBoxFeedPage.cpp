/*
 * Lets the user find the feed on which the set top box reaches the analog tuner, by trying each
 * one in a live preview. Entry queues startInitialization(), which checks the button of the stored
 * feed; checking a button runs testSelectedFeed(), which opens the preview if needed and tests the
 * feed. A successful test sets m_feedValue, the value validatePage() stores before it goes on to
 * the infra-red set-up. Leaving the page in either direction stops the preview, so the next test
 * has to open it again.
 */
#include "kiv/setupwizard/TVSetupWizardSetTopBoxFeedPage.h"
#include "kiv/setupwizard/TVPreviewWidget.h"
#include "kiv/setupwizard/WizardMessageBox.h"
#include "kiv/setupwizard/WizardWaitCursor.h"

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/TVManager.h"
#include "kiv/launcher/TunerInfo.h"

#include "kiv/foundation/CBBLog.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWizard>

namespace {

/// What the infra-red configuration answers.
enum IRConfigResult { IRSkip = 0, IRBack = 1, IRCancel = 2 };

} // namespace

TVSetupWizardSetTopBoxFeedPage::TVSetupWizardSetTopBoxFeedPage(TVManager* tvManager, KivManager* kivManager,
                                                               const TunerInfo* analogTuner, QWidget* parent)
    : QWizardPage(parent), m_analogTuner(analogTuner), m_tvManager(tvManager), m_kivManager(kivManager)
{
    // Has to come first: the connections below use the buttons it creates.
    buildForm();
    setTitle(tr("Configuring your <span style=\"font-size:13px;\">ANALOG</span> Tuner"));
    for (QRadioButton* button : {m_channel2, m_channel3, m_channel4, m_composite, m_sVideo})
        connect(button, &QRadioButton::toggled, this, &TVSetupWizardSetTopBoxFeedPage::testSelectedFeed);
    // Queued for the same reason as on a slow page load: the wizard can show the page before the
    // preview is opened and the feed tested.
    connect(this, &TVSetupWizardSetTopBoxFeedPage::startInit, this, &TVSetupWizardSetTopBoxFeedPage::startInitialization,
            Qt::QueuedConnection);
}

void TVSetupWizardSetTopBoxFeedPage::buildForm()
{
    setObjectName(QStringLiteral("TVSetupWizardSetTopBoxFeedPage"));
    setTitle(tr("Configuring your Analog tuner"));
    setSubTitle(tr("Set Top Box feed selection"));
    auto* pageLayout = new QHBoxLayout(this);
    pageLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_groupBox = new QGroupBox(this);
    m_groupBox->setObjectName(QStringLiteral("groupBox"));
    pageLayout->addWidget(m_groupBox);

    auto* groupBoxLayout = new QVBoxLayout(m_groupBox);
    groupBoxLayout->setObjectName(QStringLiteral("groupBoxLayout"));
    groupBoxLayout->setSpacing(12);
    groupBoxLayout->setContentsMargins(15, 0, 15, 0);
    // This expanding spacer and its twin at the bottom share the spare height, which keeps the
    // content vertically centred.
    groupBoxLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_messageLabel = new QLabel(m_groupBox);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setTextFormat(Qt::RichText);
    m_messageLabel->setText(tr("Try different feeds until a channel is correctly displayed. Please wait a little bit after "
                               "selecting a feed: the process to get images can take several seconds"));
    groupBoxLayout->addWidget(m_messageLabel);

    auto* playerAndFeedsLayout = new QHBoxLayout;
    playerAndFeedsLayout->setObjectName(QStringLiteral("playerAndFeedsLayout"));
    playerAndFeedsLayout->setSpacing(15);
    playerAndFeedsLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* feedsLayout = new QVBoxLayout;
    feedsLayout->setObjectName(QStringLiteral("feedsLayout"));
    feedsLayout->setSpacing(3);
    // The buttons all have the group box as parent, which makes them exclusive: checking one
    // unchecks the previous one. They appear in the order of the calls below.
    auto radio = [&](const char* name, const QString& text) {
        auto* button = new QRadioButton(text, m_groupBox);
        button->setObjectName(QLatin1String(name));
        feedsLayout->addWidget(button);
        return button;
    };
    m_channel2 = radio("channel2RadioButton", tr("Channel 2"));
    m_channel3 = radio("channel3RadioButton", tr("Channel 3"));
    m_channel4 = radio("channel4RadioButton", tr("Channel 4"));
    m_composite = radio("compositeRadioButton", tr("Composite"));
    m_sVideo = radio("sVideoRadioButton", tr("S-Video"));
    playerAndFeedsLayout->addLayout(feedsLayout);
    m_preview = new TVPreviewWidget(m_groupBox);
    m_preview->setObjectName(QStringLiteral("tvPreviewWidget"));
    // A fixed size keeps the layout from stretching the picture; the spacers on both sides take up
    // the spare width.
    m_preview->setFixedSize(TVPreviewWidget::kWidth, TVPreviewWidget::kHeight);
    playerAndFeedsLayout->addWidget(m_preview);
    playerAndFeedsLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    groupBoxLayout->addLayout(playerAndFeedsLayout);
    groupBoxLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void TVSetupWizardSetTopBoxFeedPage::initializePage() { emit startInit(); }

void TVSetupWizardSetTopBoxFeedPage::startInitialization()
{
    repaint();
    // Stays at -1 when the read fails. That matches no case below, so no button is chosen and no
    // test is started.
    int stored = -1;
    try {
        stored = m_tvManager->getTuningChannel();
    } catch (const KivAPIException& e) {
        logError(L"[TVSetupWizardSetTopBoxFeedPage::startInitialization], unable to read the tuning channel: %ls",
                 e.getMessage());
    }
    QRadioButton* chosen = nullptr;
    // Reverses the coding used for m_feedValue in testSelectedFeed(): 2 to 4 are channel numbers,
    // 1 is composite and 0 is S-Video.
    switch (stored) {
    case 2: chosen = m_channel2; break;
    case 3: chosen = m_channel3; break;
    case 4: chosen = m_channel4; break;
    case 1: chosen = m_composite; break;
    case 0: chosen = m_sVideo; break;
    default: break;
    }
    // A button already chosen on an earlier visit sends no toggled signal:
    // the feed is tested again for this visit's preview.
    if (chosen && chosen->isChecked())
        testSelectedFeed(true);
    else if (chosen)
        chosen->setChecked(true);
}

void TVSetupWizardSetTopBoxFeedPage::testSelectedFeed(bool checked)
{
    // Changing from one button to another sends toggled twice, once for the button switched off.
    // Only the one switched on starts a test.
    if (!checked)
        return;
    // Blocks further input while the test runs; both the early return and the end of the method
    // have to undo it.
    setBusy(true);
    const std::wstring path = m_analogTuner ? m_analogTuner->path : std::wstring();
    // The preview is opened once per visit and reused when another feed is picked. After a failed
    // start the flag stays false, so the next selection tries again.
    if (!m_previewStarted) {
        if (!m_preview->openAndStartPreviewer(path)) {
            logError(L"[TVSetupWizardSetTopBoxFeedPage::testSelectedFeed], an error occured while opening or starting "
                     L"previewer");
            setBusy(false);
            return;
        }
        m_previewStarted = true;
    }
    // These starting values are those for channel 2, which is why that button has no branch below.
    // A direct input has no channel and passes -1: channel 3 gives feed 2 with channel 3,
    // composite gives feed 1 with -1, and S-Video gives feed 0 with -1.
    int feed = 2, channelNumber = 2;
    if (m_channel3->isChecked()) {
        channelNumber = 3;
    } else if (m_channel4->isChecked()) {
        channelNumber = 4;
    } else if (m_composite->isChecked()) {
        feed = 1;
        channelNumber = -1;
    } else if (m_sVideo->isChecked()) {
        feed = 0;
        channelNumber = -1;
    }
    try {
        m_tvManager->testSetTopBoxFeed(path, feed, channelNumber);
        logDebug(L"[TVSetupWizardSetTopBoxFeedPage::testSelectedFeed], feed %d, channelNumber: %d was correctly tested",
                 feed, channelNumber);
        // Packs feed and channel into one number: S-Video gives 0, composite 1 and channel 3 gives
        // 3. The two ranges do not overlap because the channels start at 2. When the test throws,
        // the value of the last successful test is kept.
        m_feedValue = feed < 2 ? feed : channelNumber;
    } catch (const KivAPIException& e) {
        logError(L"[TVSetupWizardSetTopBoxFeedPage::testSelectedFeed], an error occured while telling \t\t\t\t\t\t kiv what "
                 L"set top box feed should be tested: feed %d, channelNumber: %d, exception message: %ls",
                 feed, channelNumber, e.getMessage());
    }
    setBusy(false);
}

void TVSetupWizardSetTopBoxFeedPage::setBusy(bool busy)
{
    m_busy = busy;
    // Makes the wizard ask isComplete() again. Back does not depend on that answer, so it is
    // disabled separately below.
    emit completeChanged();
    if (QWizard* owner = wizard()) {
        if (QAbstractButton* back = owner->button(QWizard::BackButton))
            back->setEnabled(!busy);
        if (busy)
            owner->setCursor(Qt::WaitCursor);
        else
            owner->unsetCursor();
    }
    // Disabled buttons keep the user from starting a second test during the first.
    for (QRadioButton* button : {m_channel2, m_channel3, m_channel4, m_composite, m_sVideo})
        button->setEnabled(!busy);
    // The caller is about to block the event loop, so the new state has to be painted now to be
    // seen.
    repaint();
}

void TVSetupWizardSetTopBoxFeedPage::stopPreview()
{
    m_preview->stopPreviewer();
    // Must be reset along with stopping, or the next test would skip opening the preview.
    m_previewStarted = false;
    setBusy(false);
}

void TVSetupWizardSetTopBoxFeedPage::cleanupPage() { stopPreview(); }

bool TVSetupWizardSetTopBoxFeedPage::validatePage()
{
    m_preview->stopPreviewer();
    m_previewStarted = false;
    setBusy(false);
    {
        // The inner block ends the wait cursor before the messages and the infra-red step that
        // follow.
        WizardWaitCursor waiting(wizard());
        try {
            // Stores the feed last tested successfully, which is not necessarily the button now
            // checked if its test failed.
            m_tvManager->setSetTopBoxFeed(m_feedValue);
        } catch (const KivAPIException& e) {
            logError(L"[TVSetupWizardSetTopBoxFeedPage::validatePage], error while setting setTopBoxFeed registry: "
                     L"exception message %ls",
                     e.getMessage());
            waiting.release();
            WizardMessageBox::error(this, tr("Unable to validate your settings"));
            return false;
        }
    }
    const QString irError = tr("An error occured while starting IR Configuration.\nYou might not be able to change "
                               "channels with your remote control.\nPlease try again later.");
    // On these systems Media Center handles the infra-red set-up, so the user is only reminded of
    // it and the configuration step below is not run.
    if (m_tvManager->isVistaPremiumOrUltimate() || m_tvManager->isWindows7MediaCenterEdition()) {
        QMessageBox::information(this, tr("Information"),
                                 tr("If you want to use an IR remote control,\nplease make sure that you configured it in "
                                    "Media Center."));
        try {
            m_kivManager->startKivIR();
        } catch (const KivAPIException& e) {
            logError(L"[TVSetupWizardSetTopBoxFeedPage::validatePage], error while starting KivIR: %ls", e.getMessage());
            // The feed is already stored, so a failed start is reported but does not hold up the
            // set-up.
            WizardMessageBox::error(this, irError);
        }
        return true;
    }
    // The wizard stays shown during the step: hiding a modal dialog ends its
    // exec(), and so the whole set-up run. Without an infra-red program the
    // step answers "skip" at once.
    int answer = IRSkip;
    try {
        answer = m_kivManager ? m_kivManager->launchIRConfig(true) : IRSkip;
    } catch (const KivAPIException& e) {
        logError(L"[TVSetupWizardSetTopBoxFeedPage::validatePage], IRConfig failed: %ls", e.getMessage());
        // Matches none of the IRConfigResult values, so an exception ends up in the default branch
        // with its error message.
        answer = -1;
    }
    switch (answer) {
    case IRSkip:
        logDebug(L"[TVSetupWizardSetTopBoxFeedPage::validatePage], user pressed SKIP during IR Config, skipping");
        return true;
    case IRBack:
        logDebug(L"[TVSetupWizardSetTopBoxFeedPage::validatePage], user pressed BACK on first screen of IR Config");
        // The only infra-red answer that keeps the wizard on this page. The preview is already
        // stopped by now; picking another feed opens it again.
        return false;
    case IRCancel:
        logDebug(L"[TVSetupWizardSetTopBoxFeedPage::validatePage], user pressed CANCEL during IR Config, skipping the end "
                 L"of the IR config");
        // Cancel ends only the infra-red step; the wizard moves on as it does for skip.
        return true;
    default:
        logError(L"[TVSetupWizardSetTopBoxFeedPage::validatePage], error while starting IRConfig");
        WizardMessageBox::error(this, irError);
        return true;
    }
}
