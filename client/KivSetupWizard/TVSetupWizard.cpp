/*
 * Assembles the TV setup wizard and steers the user through it. The constructor adds just the
 * pages that the given tuners, the country flag and the channels-only mode call for, and nextId
 * picks the route among them, digital tuner first and analog second. Skip, restart, Escape and the
 * close button are handled here too, with restart and closing passed to the host when there is
 * one. Page ids used by nextId must match the pages added by the constructor, so the two have to
 * be changed together.
 */
#include "kiv/setupwizard/TVSetupWizard.h"
#include "kiv/setupwizard/ChannelsScanScreen.h"
#include "kiv/setupwizard/TVPreviewWidget.h"
#include "kiv/setupwizard/TVSetupWizardChannelsListingPage.h"
#include "kiv/setupwizard/TVSetupWizardHaveSetTopBoxPage.h"
#include "kiv/setupwizard/TVSetupWizardHost.h"
#include "kiv/setupwizard/TVSetupWizardProviderSelectionPage.h"
#include "kiv/setupwizard/TVSetupWizardSetTopBoxFeedPage.h"
#include "kiv/setupwizard/TVSetupWizardTunerDetectedPage.h"
#include "kiv/setupwizard/TVSetupWizardTunerSourceTypePage.h"

#include "kiv/foundation/CBBLog.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>

TVSetupWizard::TVSetupWizard(TVSetupWizardHost* host, VekServicesManager* scanServices, TVManager* tvManager,
                             KivManager* kivManager, int isUnitedStates, const std::wstring& login,
                             const TunerInfo* digitalTuner, const TunerInfo* analogTuner, bool channelsOnly,
                             bool finishReadsNext, QWidget* parent)
    : QWizard(parent), m_login(login), m_channelsOnly(channelsOnly), m_digitalTuner(digitalTuner),
      m_analogTuner(analogTuner), m_isUnitedStates(isUnitedStates), m_tvManager(tvManager), m_kivManager(kivManager),
      m_host(host), m_scanServices(scanServices)
{
    // The scan window takes the live picture into its own layout, and so owns it.
    if (m_scanServices && m_tvManager)
        m_scanScreen = std::make_unique<ChannelsScanScreen>(*m_tvManager, *m_scanServices, *new TVPreviewWidget);
    // The window manager may offer resizing whatever the hints say: the size is fixed here.
    setFixedSize(540, 460);
    setWindowTitle(tr("Kiv TV Setup Wizard"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/resources/Tessaro.ico")));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::CustomizeWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    activateWindow();
    raise();
    if (finishReadsNext)
        setButtonText(QWizard::FinishButton, buttonText(QWizard::NextButton));
    // This replaces the whole option set, which leaves both custom buttons hidden until their
    // options are switched on; the texts below can be set beforehand.
    setOptions(QWizard::NoBackButtonOnStartPage | QWizard::NoCancelButton);
    setButtonText(QWizard::CustomButton1, tr("Skip"));
    setButtonText(QWizard::CustomButton2, tr("Restart configuration"));
    setOption(QWizard::NoDefaultButton, false);
    setWizardStyle(QWizard::ModernStyle);

    // The flag is an int, and just the value 1 selects the provider pages; any other value takes
    // the tuner-detected pages.
    const bool unitedStates = m_isUnitedStates == 1;
    auto addProviderPage = [this](int id, const TunerInfo* tuner) {
        auto* page = new TVSetupWizardProviderSelectionPage(m_tvManager, tuner);
        connect(page, &TVSetupWizardProviderSelectionPage::skipWizard, this, &TVSetupWizard::skipWholeWizard);
        setPage(id, page);
    };
    auto addPreviewPage = [this](int id, QWizardPage* page) {
        // The page arrives as a plain QWizardPage, which has no stopPreview of its own. The string
        // form of connect looks the slot up at run time, so a page passed here must declare it as
        // a slot under that exact name.
        connect(this, SIGNAL(stopAnyPreview()), page, SLOT(stopPreview()));
        setPage(id, page);
    };
    // A digital tuner brings a first page and a channels page. In channels-only mode the channels
    // page stands alone.
    if (m_digitalTuner) {
        if (!m_channelsOnly) {
            if (unitedStates)
                addProviderPage(DigitalProvider, m_digitalTuner);
            else
                setPage(DigitalTunerDetected, new TVSetupWizardTunerDetectedPage(m_tvManager, m_isUnitedStates, m_digitalTuner));
        }
        addPreviewPage(DigitalChannels, new TVSetupWizardChannelsListingPage(m_tvManager, m_scanServices, m_scanScreen.get(),
                                                                             m_isUnitedStates, m_digitalTuner, m_login,
                                                                             m_channelsOnly));
    }
    // The analog tuner also needs the set-top box questions, and outside the United States flow
    // the source type page, before its channels page.
    if (m_analogTuner) {
        if (!m_channelsOnly) {
            if (unitedStates) {
                addProviderPage(AnalogProvider, m_analogTuner);
            } else {
                setPage(AnalogTunerDetected, new TVSetupWizardTunerDetectedPage(m_tvManager, m_isUnitedStates, m_analogTuner));
                setPage(TunerSourceType, new TVSetupWizardTunerSourceTypePage(m_tvManager));
            }
            setPage(HaveSetTopBox, new TVSetupWizardHaveSetTopBoxPage(m_tvManager, m_kivManager));
            addPreviewPage(SetTopBoxFeed, new TVSetupWizardSetTopBoxFeedPage(m_tvManager, m_kivManager, m_analogTuner));
        }
        addPreviewPage(AnalogChannels, new TVSetupWizardChannelsListingPage(m_tvManager, m_scanServices, m_scanScreen.get(),
                                                                            m_isUnitedStates, m_analogTuner, m_login,
                                                                            m_channelsOnly));
    }
    setTitleFormat(Qt::AutoText);
    connect(this, &QWizard::customButtonClicked, this, &TVSetupWizard::callCorrespondingMethod);
}

// Defined here, where ChannelsScanScreen is a complete type, as its owning pointer needs in order
// to delete it.
TVSetupWizard::~TVSetupWizard() = default;

void TVSetupWizard::setChannelLibrary(const TVChannelLibrary* library)
{
    for (const int id : {DigitalChannels, AnalogChannels})
        if (auto* channels = qobject_cast<TVSetupWizardChannelsListingPage*>(page(id)))
            channels->setChannelLibrary(library);
}

// Gives the id of the page after the current one, or -1 at the end. For example, an analog tuner
// outside the United States flow goes AnalogTunerDetected, HaveSetTopBox, then TunerSourceType
// without a box or SetTopBoxFeed with one, and ends with AnalogChannels.
int TVSetupWizard::nextId() const
{
    const bool unitedStates = m_isUnitedStates == 1;
    switch (currentId()) {
    case DigitalTunerDetected:
        // m_skipping is true just during the next() call made by skip(), which then passes over
        // the digital channels to the analog tuner.
        return m_skipping ? AnalogTunerDetected : DigitalChannels;
    case DigitalProvider:
        return m_skipping ? AnalogProvider : DigitalChannels;
    case DigitalChannels:
        if (!m_analogTuner)
            return -1;
        // Only the channels are set: the analog tuner has its channels page alone.
        if (m_channelsOnly)
            return AnalogChannels;
        return unitedStates ? AnalogProvider : AnalogTunerDetected;
    case AnalogTunerDetected:
    case AnalogProvider:
        return HaveSetTopBox;
    case HaveSetTopBox:
        if (field(QStringLiteral("haveSetTopBox")).toBool())
            return SetTopBoxFeed;
        return unitedStates ? AnalogChannels : TunerSourceType;
    case SetTopBoxFeed:
    case TunerSourceType:
        return AnalogChannels;
    default:
        return -1;
    }
}

// Finds the page that Back leads to: with a history of 1, 4, 6 it returns 4. A null wizard or a
// history of fewer than two pages gives -1.
int TVSetupWizard::backTarget(const QWizard* wizard)
{
    // During Back the history still ends with the page being left.
    const QList<int> visited = wizard ? wizard->visitedIds() : QList<int>();
    return visited.size() >= 2 ? visited.at(visited.size() - 2) : -1;
}

void TVSetupWizard::skipWholeWizard() { done(QDialog::Accepted); }

void TVSetupWizard::callCorrespondingMethod(int clickedCustomButton)
{
    if (clickedCustomButton == QWizard::CustomButton1)
        skip();
    else if (clickedCustomButton == QWizard::CustomButton2)
        restart();
}

void TVSetupWizard::skip()
{
    const int id = currentId();
    const bool analogFirstPage = id == AnalogTunerDetected || id == AnalogProvider;
    const bool digitalFirstPage = id == DigitalTunerDetected || id == DigitalProvider;
    // Skipping from the analog first page, or from the digital one when no analog tuner follows,
    // leaves nothing to configure, so the wizard ends as accepted.
    if (analogFirstPage || (digitalFirstPage && !m_analogTuner)) {
        done(QDialog::Accepted);
        return;
    }
    // The flag redirects nextId for this one step. It is cleared right afterwards, because QWizard
    // also calls nextId outside of skipping.
    m_skipping = true;
    next();
    m_skipping = false;
}

void TVSetupWizard::restart()
{
    // Previews are stopped and this window is hidden before the host launches the new wizard. The
    // old dialog is finished after that call returns.
    emit stopAnyPreview();
    hide();
    if (m_host)
        m_host->launchTVSetupWizard(true, false);
    done(QDialog::Accepted);
}

void TVSetupWizard::closeEvent(QCloseEvent* event)
{
    logDebug(L"[TVSetupWizard::closeEvent] received a close Event.");
    const int id = currentId();
    // While one of these pages reports itself incomplete, for instance during work, the close is
    // refused and the wizard stays open. Otherwise the host receives the event and decides on it.
    if ((id == SetTopBoxFeed || id == DigitalChannels || id == AnalogChannels) && currentPage() && !currentPage()->isComplete()) {
        event->ignore();
        logDebug(L"[TVSetupWizard::closeEvent] ignoring close Event.");
        return;
    }
    logDebug(L"[TVSetupWizard::closeEvent] calling WizardController::cleanupOnCloseEvent");
    if (m_host)
        m_host->cleanupOnCloseEvent(event, this, true);
}

void TVSetupWizard::keyPressEvent(QKeyEvent* event)
{
    // Escape would reject the dialog past the busy pages' refusal and the
    // question: it goes the way of the close button instead.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWizard::keyPressEvent(event);
}
