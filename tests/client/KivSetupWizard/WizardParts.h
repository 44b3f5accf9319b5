#pragma once
// What the account wizard borrows from the program, made for one test: the
// wizard's satellite (connected or not), the account record, the facades
// over the satellite with the module host looked for in bin, the controller
// (without a manager: undoing a cancelled set-up would look for a launcher by
// name, and another test's could be found),
// and the wizard itself.

#include "kiv/setupwizard/AccountSetupWizard.h"
#include "kiv/setupwizard/AccountSetupWizardCreateAccountPage.h"
#include "kiv/setupwizard/AccountSetupWizardIndexingPage.h"
#include "kiv/setupwizard/AccountSetupWizardMediaSourcesPage.h"
#include "kiv/setupwizard/SetupWizardVekCtl.h"
#include "kiv/setupwizard/UserAccountInfo.h"
#include "kiv/setupwizard/VekServicesManager.h"
#include "kiv/setupwizard/WizardController.h"

#include "kiv/controlpanel/MediaManager.h"
#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/KivStreamerInterface.h"

#include <memory>
#include <string>

struct WizardParts {
    explicit WizardParts(const std::string& bin)
        : satellite(&services), api(&satellite, bin), manager(&satellite, bin), media(&satellite), streamer(&satellite),
          controller(nullptr, &account)
    {
        wizard = std::make_unique<AccountSetupWizard>(&controller, &satellite, &account, &api, &manager, &media, &streamer);
        wizard->setObjectName(QStringLiteral("accountSetupWizard"));
    }
    ~WizardParts()
    {
        wizard.reset();
        satellite.Disconnect();
    }
    AccountSetupWizardCreateAccountPage* accountPage() const { return wizard->accountPage(); }
    AccountSetupWizardMediaSourcesPage* sourcesPage() const { return wizard->mediaSourcesPage(); }
    AccountSetupWizardIndexingPage* indexingPage() const { return wizard->indexingPage(); }

    VekServicesManager services;
    SetupWizardVekCtl satellite;
    UserAccountInfo account;
    KivAPI api;
    KivManager manager;
    MediaManager media;
    KivStreamerInterface streamer;
    WizardController controller;
    std::unique_ptr<AccountSetupWizard> wizard;
};
