/*
 * Lets the user enter a zip code, fetches the TV providers for it and stores the one selected.
 * Entry queues startInitialization(), which restores the saved zip code and passes the saved
 * provider to listProviders(). That method fills the list and sets m_zip and m_noProvider, from
 * which isComplete() decides whether Next is available. validatePage() then saves the zip code and
 * provider, unless the user is skipping or there is no provider to save.
 */
#include "kiv/setupwizard/TVSetupWizardProviderSelectionPage.h"
#include "kiv/setupwizard/ProviderListWidgetItem.h"
#include "kiv/setupwizard/TVSetupWizard.h"
#include "kiv/setupwizard/TunerKind.h"
#include "kiv/setupwizard/WizardMessageBox.h"
#include "kiv/setupwizard/WizardWaitCursor.h"

#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/TVManager.h"
#include "kiv/launcher/TunerInfo.h"

#include "kiv/foundation/CBBLog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

TVSetupWizardProviderSelectionPage::TVSetupWizardProviderSelectionPage(TVManager* tvManager, const TunerInfo* tuner,
                                                                       QWidget* parent)
    : QWizardPage(parent), m_tvManager(tvManager), m_mediaType(TunerKind::channelsMediaType(tuner ? tuner->type : L""))
{
    setObjectName(QStringLiteral("TVSetupWizardProviderSelectionPage"));
    resize(420, 250);
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setObjectName(QStringLiteral("groupBoxLayout"));
    groupLayout->setSpacing(15);

    auto* zipLayout = new QHBoxLayout;
    zipLayout->setObjectName(QStringLiteral("zipCodeLayout"));
    zipLayout->setSpacing(15);
    auto* zipLabel = new QLabel(tr("Please enter your ZIP Code:"), group);
    zipLabel->setObjectName(QStringLiteral("zipCodeLabel"));
    m_zipCode = new QLineEdit(group);
    m_zipCode->setObjectName(QStringLiteral("zipCodeLineEdit"));
    zipLabel->setBuddy(m_zipCode);
    m_getProviders = new QPushButton(tr("Get List"), group);
    m_getProviders->setObjectName(QStringLiteral("getProvidersButton"));
    m_getProviders->setMaximumHeight(20);
    // Return in the zip code field asks for the list, not for the next page.
    m_getProviders->setAutoDefault(false);
    zipLayout->addWidget(zipLabel);
    zipLayout->addWidget(m_zipCode);
    zipLayout->addWidget(m_getProviders);
    groupLayout->addLayout(zipLayout);

    auto* providersLayout = new QVBoxLayout;
    providersLayout->setObjectName(QStringLiteral("providersLayout"));
    providersLayout->setSpacing(3);
    auto* selectLabel = new QLabel(tr("Select your TV provider for this tuner:"), group);
    selectLabel->setObjectName(QStringLiteral("selectProviderLabel"));
    m_providers = new QListWidget(group);
    m_providers->setObjectName(QStringLiteral("providersListWidget"));
    selectLabel->setBuddy(m_providers);
    providersLayout->addWidget(selectLabel);
    providersLayout->addWidget(m_providers);
    groupLayout->addLayout(providersLayout);
    mainLayout->addWidget(group);

    const bool analog = tuner && TunerKind::isAnalog(tuner->type);
    setTitle(analog ? tr("Configuring your <span style=\"font-size:13px;\">ANALOG</span> Tuner")
                    : tr("Configuring your <span style=\"font-size:13px;\">DIGITAL</span> Tuner"));
    setSubTitle(tr("TV Provider selection"));

    connect(m_zipCode, &QLineEdit::returnPressed, this, &TVSetupWizardProviderSelectionPage::getProvidersList);
    connect(m_getProviders, &QPushButton::clicked, this, &TVSetupWizardProviderSelectionPage::getProvidersList);
    // Selecting a provider changes the result of isComplete(), so the wizard has to be told to ask
    // again.
    connect(m_providers, &QListWidget::itemSelectionChanged, this, &QWizardPage::completeChanged);
    // Queued, so that initializePage() returns and the page can be shown before the provider
    // lookup blocks the event loop.
    connect(this, &TVSetupWizardProviderSelectionPage::startInit, this,
            &TVSetupWizardProviderSelectionPage::startInitialization, Qt::QueuedConnection);
}

QString TVSetupWizardProviderSelectionPage::guideUnavailableText()
{
    return tr("TV Guide unavailable right now. Please try again later from Kiv Control Panel.\n In the meantime, you can continue TV configuration and use Auto Scan functionality from upcoming Channels Listing screen.");
}

void TVSetupWizardProviderSelectionPage::initializePage()
{
    m_zipCode->clear();
    m_providers->clear();
    emit startInit();
}

void TVSetupWizardProviderSelectionPage::startInitialization()
{
    if (wizard())
        wizard()->setOption(QWizard::HaveCustomButton1, true);
    WizardWaitCursor cursor(wizard());
    // Paints the page at once, because no paint event is handled while the calls below run.
    repaint();
    std::wstring zip;
    TVProvider saved;
    try {
        m_tvManager->getProviderAndZip(m_mediaType, zip, saved);
    } catch (const KivAPIException& e) {
        // A failed lookup is only logged. If zip is still empty, the page simply waits for the
        // user to type one.
        logWarn(L"[TVSetupWizardProviderSelectionPage::initializePage], an error occurred while getting provider and zip, exception message: %ls",
                e.getMessage());
    }
    if (!zip.empty()) {
        m_zipCode->setText(QString::fromStdWString(zip));
        // listProviders() sets its own wait cursor, so this one is given up first.
        cursor.release();
        listProviders(saved.identifier);
    }
}

void TVSetupWizardProviderSelectionPage::noProvider(bool canGoOn)
{
    // Forgets the zip code of the failed request. With canGoOn true, isComplete() answers true
    // without a selection; with false, the empty m_zip keeps Next disabled until a new request
    // succeeds.
    m_zip.clear();
    m_noProvider = canGoOn;
    emit completeChanged();
}

void TVSetupWizardProviderSelectionPage::listProviders(const std::wstring& selectedProviderId)
{
    WizardWaitCursor cursor(wizard());
    m_providers->clear();
    const QString typed = m_zipCode->text().trimmed();
    // Keeps the zip code the list is requested for. validatePage() saves this value and not the
    // text of the field: if the list was fetched for 10001 and the field is then edited to 90210
    // without a new request, 10001 is saved along with its provider.
    m_zip = typed.toStdWString();
    // Drops the permission to go on left by an earlier failed request. With the list now empty
    // too, the signal below disables Next until there is a new result.
    m_noProvider = false;
    emit completeChanged();

    // A zip code is digits: anything else is refused as an empty one is,
    // before any request.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    std::vector<TVProvider> providers;
    try {
        // Only the characters are checked, not the length: " 10001 " passes because it was
        // trimmed, while "1000A", "10001-1234" and an empty field are refused.
        if (!digits.match(typed).hasMatch())
            throw KivAPIInvalidParameterException();
        providers = m_tvManager->getProviders(m_mediaType, m_zip);
    } catch (const KivAPIInvalidParameterException& e) {
        logError(L"[TVSetupWizardProviderSelectionPage::getProvidersList], zipCode is empty or not a number, exception msg: %ls",
                 e.getMessage());
        // The user can correct this, so Next stays disabled, unlike in the two cases below, where
        // the set-up may continue without a provider.
        noProvider(false);
        cursor.release();
        WizardMessageBox::warning(this, tr("Please enter a zip Code"));
        return;
    } catch (const KivAPIException& e) {
        logError(L"[TVSetupWizardProviderSelectionPage::getProvidersList], an error occurred while getting providers list, exception message: %ls",
                 e.getMessage());
        noProvider(true);
        cursor.release();
        WizardMessageBox::error(this, guideUnavailableText());
        return;
    }
    if (providers.empty()) {
        logDebug(L"[TVSetupWizardProviderSelectionPage::getProvidersList], providers list is empty");
        // An empty answer is not an error: the user can either try another zip code or go on
        // without a provider.
        noProvider(true);
        cursor.release();
        WizardMessageBox::warning(this, tr("No provider was found for this Zip Code. Please verify the entered Zip Code and select a Provider\nor continue TV configuration and use Auto Scan functionality from upcoming Channels Listing screen."));
        return;
    }
    const QString selected = QString::fromStdWString(selectedProviderId);
    for (const TVProvider& provider : providers) {
        // The list widget takes ownership of the item in addItem().
        auto* item = new ProviderListWidgetItem(provider);
        m_providers->addItem(item);
        // Identifiers are compared without regard to case, so a saved "abc1" selects "ABC1". The
        // check for an empty selection keeps a request without a saved provider from matching one
        // whose identifier is empty. If several match, the last becomes current.
        if (!selected.isEmpty() && QString::fromStdWString(provider.identifier).compare(selected, Qt::CaseInsensitive) == 0)
            m_providers->setCurrentItem(item);
    }
}

bool TVSetupWizardProviderSelectionPage::isComplete() const
{
    // Set when the guide failed or knew no provider; requiring a selection then would block the
    // set-up.
    if (m_noProvider)
        return true;
    return m_providers->currentItem() != nullptr && !m_zip.empty();
}

bool TVSetupWizardProviderSelectionPage::validatePage()
{
    WizardWaitCursor cursor(wizard());
    const auto* owner = qobject_cast<const TVSetupWizard*>(wizard());
    // With any other kind of wizard the cast gives null and the page is treated as not skipped.
    const bool skipping = owner && owner->isSkipping();
    // The cast relies on the list holding nothing but ProviderListWidgetItem objects, as
    // listProviders() adds them. Another item type in this list would break it.
    const auto* item = static_cast<const ProviderListWidgetItem*>(m_providers->currentItem());
    if (!skipping && !m_noProvider && item) {
        try {
            m_tvManager->setProviderAndZip(m_mediaType, m_zip, item->provider());
        } catch (const KivAPIInvalidParameterException& e) {
            logError(L"[TVSetupWizardProviderSelectionPage::validatePage], zipCode is empty, exception msg: %ls", e.getMessage());
            cursor.release();
            WizardMessageBox::warning(this, tr("Please enter a zip Code"));
            // An invalid zip code can be corrected on this page, so the user is kept here.
            return false;
        } catch (const KivAPIException& e) {
            logError(L"[TVSetupWizardProviderSelectionPage::validatePage], an error occurred while setting provider and zip code, exception message: %ls",
                     e.getMessage());
            cursor.release();
            // There is no return after this message: the page still validates, and the user can go
            // on to the channels listing and scan there, as the text says.
            WizardMessageBox::error(this, guideUnavailableText());
        }
    }
    // The custom button belongs to this step, so it is switched off on the way forward, whether
    // the provider was saved, skipped or unavailable.
    if (wizard())
        wizard()->setOption(QWizard::HaveCustomButton1, false);
    return true;
}

void TVSetupWizardProviderSelectionPage::cleanupPage()
{
    // Going back to another digital provider page leaves the button on, since
    // startInitialization() switches it on for that step; any other target loses it.
    if (wizard() && TVSetupWizard::backTarget(wizard()) != TVSetupWizard::DigitalProvider)
        wizard()->setOption(QWizard::HaveCustomButton1, false);
}
