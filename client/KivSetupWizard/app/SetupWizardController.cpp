#include "kiv/setupwizard/app/SetupWizardController.h"

#include "kiv/setupwizard/app/ApplicationMessageHandler.h"
#include "kiv/setupwizard/app/RedirectPage.h"

#include "kiv/setupwizard/AccountSetupWizard.h"
#include "kiv/setupwizard/CountryWizard.h"
#include "kiv/setupwizard/FinalSetupWizard.h"
#include "kiv/setupwizard/TVRecordingCheck.h"
#include "kiv/setupwizard/TVSetupWizard.h"

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/WebInterface.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"

#include <QDesktopServices>
#include <QIcon>
#include <QMessageBox>
#include <QUrl>

#include <stdexcept>

namespace {

/// The TV checks' boxes: no parent, fixed size, the product's icon.
int showBox(QMessageBox::Icon icon, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton, bool withIcon = true)
{
    QMessageBox box(icon, title, text, buttons, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    if (withIcon)
        box.setWindowIcon(QIcon(QStringLiteral(":/icons/resources/Tessaro.ico")));
    box.setDefaultButton(defaultButton);
    return box.exec();
}

} // namespace

SetupWizardController::SetupWizardController(bool wholeWizard, bool launchTVWizard, const std::wstring& tunerType,
                                             bool finishReadsNext, const std::wstring& login,
                                             ApplicationMessageHandler* messages, const std::string& programFolder)
    : SetupWizardParts(programFolder), WizardController(&kivManager, &account), m_wholeWizard(wholeWizard), m_launchTVWizard(launchTVWizard),
      m_tunerType(tunerType), m_finishReadsNext(finishReadsNext), m_login(login), m_messages(messages)
{
    setTVSetupAlone(!wholeWizard);
}

SetupWizardController::~SetupWizardController()
{
    // The wizards go before the objects they borrow; the satellite leaves
    // the bus with the parts.
    m_accountWizard.reset();
    m_tvWizard.reset();
    m_replacedTVWizards.clear();
    m_replacedTuners.clear();
    satellite.Disconnect();
}

void SetupWizardController::setActivationWindow(QWidget* window)
{
    if (m_messages)
        m_messages->setActivationWindow(window);
}

bool SetupWizardController::init()
{
    bool started = false;
    bool redirect = false;
    if (m_wholeWizard) {
        launchAccountSetupWizard();
        started = true;
        // Back to the language page: nothing of the set-up follows yet.
        if (m_accountWizard->wentBackToLanguage())
            return started;
        // The portal page is the web service's: an account kept only in the
        // library has none.
        redirect = m_accountWizard->isAccountCreated() && !isSetupCancelled() && WebInterface::isServiceSet();
    } else {
        satellite.connectToVek(L"WizardController");
    }
    if (!isSetupCancelled() && m_launchTVWizard && launchTVSetupWizard(false, m_finishReadsNext))
        started = true;
    if (m_wholeWizard && !isSetupCancelled()) {
        FinalSetupWizard finalWizard;
        setActivationWindow(&finalWizard);
        finalWizard.exec();
        setActivationWindow(nullptr);
    }
    // Taken before the TV set-up: closing that one keeps the portal page.
    if (redirect)
        redirectToNimbo();
    return started;
}

bool SetupWizardController::wentBackToLanguage() const
{
    return m_accountWizard && m_accountWizard->wentBackToLanguage();
}

void SetupWizardController::launchAccountSetupWizard()
{
    try {
        registry.setRunKeyAutoStart(true);
        logDebug(L"[WizardController::launchAccountSetupWizard] successfully enabled auto start");
    } catch (const KivAPIException& e) {
        logError(L"[WizardController::launchAccountSetupWizard] error while enabling auto start, exception msg: %ls.", e.getMessage());
    }
    try {
        api.setAutoIndexingTask(true);
        logDebug(L"[WizardController::launchAccountSetupWizard] successfully enabled auto indexing");
    } catch (const KivAPIException& e) {
        logError(L"[WizardController::launchAccountSetupWizard] error while enabling auto indexing, exception msg: %ls.",
                 e.getMessage());
    }
    m_accountWizard = std::make_unique<AccountSetupWizard>(this, &satellite, &account, &webClient, &kivManager, &api, &webcams);
    m_accountWizard->setObjectName(QStringLiteral("accountSetupWizard"));
    setAccountWizard(m_accountWizard.get());
    logDebug(L"[WizardController::launchAccountSetupWizard] setting new Account Setup Wizard as activation window");
    setActivationWindow(m_accountWizard.get());
    m_accountWizard->activateWindow();
    logInfo(L"[AccountSetupWizard::launchAccountSetupWizard] starting Account Setup Wizard.");
    m_accountWizard->exec();
    logInfo(L"[AccountSetupWizard::launchAccountSetupWizard] Account Setup Wizard finished.");
    logDebug(L"[WizardController::launchAccountSetupWizard] unsetting Account Setup Wizard as activation window");
    setActivationWindow(nullptr);
}

std::unique_ptr<TunerInfo> SetupWizardController::findTuner(const wchar_t* mediaType, const wchar_t* failure)
{
    try {
        std::wstring name, path;
        tvManager.getTuner(m_login, mediaType, name, path);
        if (!path.empty())
            return std::make_unique<TunerInfo>(name, path, mediaType);
    } catch (const KivAPIException& e) {
        logWarn(failure, e.getMessage());
    }
    return nullptr;
}

bool SetupWizardController::guideDownloadAllows()
{
    std::wstring mediaType = L"tv.channel.analog";
    if (m_tunerType == L"digital")
        mediaType = tvManager.isUnitedStates() ? L"tv.channel.atsc" : L"tv.channel.dvbt";
    int status = 100;
    try {
        logDebug(L"[WizardController::launchTVSetupWizard], trying to retrieve TV Guide DL Status");
        status = tvManager.getChannelRetrievalStatus(mediaType);
        logDebug(L"[WizardController::launchTVSetupWizard], successfully retrieved TV Guide DL Status: %d", status);
    } catch (const KivAPINotFoundException& e) {
        logDebug(L"[WizardController::launchTVSetupWizard] error while retrieved TV Guide DL Status: no config file, exception message: %ls.",
                 e.getMessage());
        status = 100;
    } catch (const KivAPIException& e) {
        logError(L"[WizardController::launchTVSetupWizard] error while retrieved TV Guide DL Status, Skipping TV Wizard, exception message: %ls.",
                 e.getMessage());
        showBox(QMessageBox::Critical, tr("Error"),
                tr("An error occurred while checking whether a TV Guide Setup was in progress.\nKiv TV Setup Wizard will be "
                   "skipped. Please, try again later."),
                QMessageBox::Ok, QMessageBox::Ok);
        return false;
    }
    if (status == 100)
        return true;
    logInfo(L"[WizardController::launchTVSetupWizard], TV Guide download in progress for channels media type: %ls", mediaType.c_str());
    const int answer = showBox(QMessageBox::Warning, tr("Warning"),
                               tr("A TV Guide setup is in progress. You must cancel it to start TV wizard again.\n Are you sure "
                                  "you want to cancel your TV Guide setup?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        logInfo(L"[WizardController::launchTVSetupWizard], not cancelling TV Guide download. not starting TV wizard.");
        return false;
    }
    try {
        tvManager.cancelTVGuideSetup(mediaType);
        logWarn(L"[WizardController::launchTVSetupWizard] successfully canceled TV Guide DL");
    } catch (const KivAPIException& e) {
        logError(L"[WizardController::launchTVSetupWizard] error occurred while trying cancel TV Guide DL, not starting TV wizard, exception message: %ls",
                 e.getMessage());
        showBox(QMessageBox::Critical, tr("Error"), tr("TV Guide Setup could not be cancelled.\nPlease try again later."),
                QMessageBox::Ok, QMessageBox::Ok, false);
        return false;
    }
    return true;
}

bool SetupWizardController::launchTVSetupWizard(bool forceFullConfiguration, bool finishReadsNext)
{
    tvManager.removeRequireTVSetting();
    if (!account.getLogin().empty())
        m_login = account.getLogin();

    {
        CountryWizard countryWizard(tvManager, m_login);
        logInfo(L"[WizardController::launchTVSetupWizard] starting Country Wizard.");
        setActivationWindow(&countryWizard);
        const int result = countryWizard.exec();
        setActivationWindow(nullptr);
        if (result == QDialog::Rejected) {
            logInfo(L"[WizardController::launchTVSetupWizard] Country Wizard canceled, returning.");
            return false;
        }
        logInfo(L"[WizardController::launchTVSetupWizard] Country Wizard finished.");
        if (countryWizard.isSkipped()) {
            logInfo(L"[WizardController::launchTVSetupWizard] Country Wizard has been skipped.");
            return false;
        }
    }

    satellite.connectToVek(L"WizardController");
    const bool isUnitedStates = tvManager.isUnitedStates();

    // A TV wizard that restarts its configuration still uses its tuners
    // until it has closed: they are kept with it.
    m_replacedTuners.push_back(std::move(m_digitalTuner));
    m_replacedTuners.push_back(std::move(m_analogTuner));
    if (m_tunerType.empty() || m_tunerType == L"digital") {
        m_digitalTuner = findTuner(L"device.tv.atsc", L"[WizardController::launchTVSetupWizard] error occurred while trying to get ATSC digital tuner, exception message: %ls");
        if (!m_digitalTuner)
            m_digitalTuner = findTuner(L"device.tv.dvbt", L"[WizardController::launchTVSetupWizard] error occurred while trying to get DVBT digital tuner, exception message: %ls");
        if (m_digitalTuner)
            logInfo(L"[WizardController::launchTVSetupWizard] intantiated digital tuner");
    }
    if (m_tunerType.empty() || m_tunerType == L"analog") {
        m_analogTuner = findTuner(L"device.tv.analog", L"[WizardController::launchTVSetupWizard] error occurred while trying to get analog tuner, exception message: %ls");
        if (m_analogTuner)
            logInfo(L"[WizardController::launchTVSetupWizard] intantiated analog tuner");
    }
    if (!m_digitalTuner && !m_analogTuner) {
        logInfo(L"[WizardController::launchTVSetupWizard] no tuner instance -> not launching TV Wizard.");
        return false;
    }
    if (!TVRecordingCheck::allowsTVSetup(tvManager, m_login))
        return false;

    bool channelsOnly = false;
    if (!m_tunerType.empty()) {
        if (!guideDownloadAllows())
            return false;
        if (!forceFullConfiguration)
            channelsOnly = m_tunerType == L"analog" ? tvManager.isAnalogTunerConfigured() : tvManager.isDigitalTunerConfigured();
        logInfo(L"[WizardController::launchTVSetupWizard] launching TV Setup Wizard for %ls tuner, in %ls mode", m_tunerType.c_str(),
                channelsOnly ? L"channels" : L"full configuration");
    } else {
        logInfo(L"[WizardController::launchTVSetupWizard] launching whole TV Setup Wizard");
    }

    if (m_tvWizard)
        m_replacedTVWizards.push_back(std::move(m_tvWizard));
    m_tvWizard = std::make_unique<TVSetupWizard>(this, &scanServices, &tvManager, &kivManager, isUnitedStates ? 1 : 0, m_login,
                                                 m_digitalTuner.get(), m_analogTuner.get(), channelsOnly, finishReadsNext);
    m_tvWizard->setObjectName(QStringLiteral("tvSetupWizard"));
    m_tvWizard->setChannelLibrary(&channelLibrary);
    TVSetupWizard* wizard = m_tvWizard.get();
    logDebug(L"[WizardController::launchTVSetupWizard] setting new TV Setup Wizard as activation window");
    setActivationWindow(wizard);
    wizard->activateWindow();
    logInfo(L"[WizardController::launchTVSetupWizard] starting TV Setup Wizard");
    wizard->exec();
    logInfo(L"[WizardController::launchTVSetupWizard] TV Setup Wizard finished");
    logDebug(L"[WizardController::launchTVSetupWizard] unsetting TV Setup Wizard as activation window");
    setActivationWindow(nullptr);
    return true;
}

void SetupWizardController::cleanupOnCloseEvent(QCloseEvent* event, QWidget* wizard, bool askConfirmation)
{
    WizardController::cleanupOnCloseEvent(event, wizard, askConfirmation);
}

QString SetupWizardController::redirectPagePath()
{
    return QString::fromStdWString(CFileTools::getDataFolder()) + QStringLiteral("/redirect_kiv.html");
}

bool SetupWizardController::redirectToNimbo() { return redirectToPortal(account.getLogin()); }

bool SetupWizardController::redirectToPortal(const std::wstring& login)
{
    logDebug(L"[WizardController::redirectToNimbo] Redirection to Nimbo needed. Creating redirection file");
    std::wstring firstTimeUrl;
    CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"firstimeurl", firstTimeUrl);
    if (firstTimeUrl.empty()) {
        logError(L"[WizardController::redirectToNimbo] error reading firsttimeurl registry. Redirection file won't be created and redirection to Nimbo won't take place");
        return false;
    }
    const QString url = RedirectPage::portalUrl(QString::fromStdWString(firstTimeUrl), QString::fromStdWString(login));
    if (url.isEmpty()) {
        logError(L"[WizardController::redirectToNimbo] firsttimeurl is no http or https address. Redirection file won't be created and redirection to Nimbo won't take place");
        return false;
    }
    QString path;
    try {
        path = redirectPagePath();
    } catch (const std::exception&) {
        // No data folder: the page cannot be written.
    }
    if (path.isEmpty() || !RedirectPage::write(path, url)) {
        logError(L"[WizardController::redirectToNimbo] Nimbo redirection file was not created. Not redirecting to Nimbo");
        return false;
    }
    logDebug(L"[WizardController::redirectToNimbo] successfully created redirection file. Redirecting to Nimbo");
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    if (opened)
        logInfo(L"[WizardController::redirectToNimbo] Redirecting to Nimbo succeeded");
    else
        logError(L"[WizardController::redirectToNimbo] Redirecting to Nimbo failed");
    return opened;
}
