#pragma once
// One run of the program: it owns the run's bus satellite and client
// objects and runs the wizards one after another as modal dialogs, the
// whole set-up (account, country and TV, final, then the portal page for a
// new account) or the TV set-up of one user alone. It is also the TV
// wizard's host: closing it and restarting its configuration come back here.

#include "kiv/setupwizard/SetupWizardVekCtl.h"
#include "kiv/setupwizard/TVChannelLibrary.h"
#include "kiv/setupwizard/TVSetupWizardHost.h"
#include "kiv/setupwizard/UserAccountInfo.h"
#include "kiv/setupwizard/VekServicesManager.h"
#include "kiv/setupwizard/WizardController.h"

#include "kiv/controlpanel/MediaManager.h"
#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/KivStreamerInterface.h"
#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/TVManager.h"
#include "kiv/launcher/TunerInfo.h"

#include <memory>
#include <string>
#include <vector>

class AccountSetupWizard;
class ApplicationMessageHandler;
class TVSetupWizard;

/// The run's client objects, made before the controller that lends them out.
struct SetupWizardParts {
    /// programFolder: where the module host and the launcher are; empty:
    /// found as every program of the installation.
    explicit SetupWizardParts(const std::string& programFolder)
        : webClient(&satellite, programFolder), kivManager(&satellite, programFolder)
    {
    }
    SetupWizardParts(const SetupWizardParts&) = delete;
    SetupWizardParts& operator=(const SetupWizardParts&) = delete;

    VekServicesManager scanServices;
    SetupWizardVekCtl satellite{&scanServices};
    UserAccountInfo account;
    KivAPI webClient;
    KivManager kivManager;
    MediaManager api{&satellite};
    RegistryInterface registry;
    KivStreamerInterface webcams{&satellite};
    TVManager tvManager{&satellite};
    TVChannelLibrary channelLibrary{&satellite};
};

class SetupWizardController : private SetupWizardParts, public WizardController, public TVSetupWizardHost {
public:
    /// tunerType: "", "digital" or "analog"; login: the user of a TV set-up
    /// alone. messages may be null (nothing to raise on a later start).
    SetupWizardController(bool wholeWizard, bool launchTVWizard, const std::wstring& tunerType, bool finishReadsNext,
                          const std::wstring& login, ApplicationMessageHandler* messages,
                          const std::string& programFolder = std::string());
    ~SetupWizardController() override;

    /// Runs the wizards; true when the account wizard or a TV wizard showed.
    /// When the account wizard went back to the language page nothing
    /// follows it (wentBackToLanguage).
    bool init();
    bool wentBackToLanguage() const;
    bool launchTVSetupWizard(bool forceFullConfiguration, bool finishReadsNext) override;
    void cleanupOnCloseEvent(QCloseEvent* event, QWidget* wizard, bool askConfirmation) override;
    /// Writes the portal page and opens it; false when either fails.
    bool redirectToNimbo();
    /// The same for login: "firstimeurl" with login in, written and opened.
    static bool redirectToPortal(const std::wstring& login);

    /// Where the portal page goes: the data folder.
    static QString redirectPagePath();
    const std::wstring& login() const { return m_login; }
    AccountSetupWizard* accountWizard() const { return m_accountWizard.get(); }

private:
    void launchAccountSetupWizard();
    std::unique_ptr<TunerInfo> findTuner(const wchar_t* mediaType, const wchar_t* failure);
    /// Whether a running guide download (of a single-tuner run) lets the TV
    /// wizard start; it may cancel it after asking.
    bool guideDownloadAllows();
    void setActivationWindow(QWidget* window);

    bool m_wholeWizard;
    bool m_launchTVWizard;
    std::wstring m_tunerType;
    bool m_finishReadsNext;
    std::wstring m_login;
    ApplicationMessageHandler* m_messages;
    std::unique_ptr<AccountSetupWizard> m_accountWizard;
    std::unique_ptr<TVSetupWizard> m_tvWizard;
    // A restart makes a new TV wizard from inside the running one, which
    // still returns through its own exec: it is kept until the run ends.
    std::vector<std::unique_ptr<TVSetupWizard>> m_replacedTVWizards;
    std::unique_ptr<TunerInfo> m_digitalTuner;
    std::unique_ptr<TunerInfo> m_analogTuner;
    std::vector<std::unique_ptr<TunerInfo>> m_replacedTuners;
};
