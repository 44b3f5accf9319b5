#include "kiv/setupwizard/AccountSetupWizard.h"

#include "kiv/setupwizard/AccountSetupWizardCreateAccountPage.h"
#include "kiv/setupwizard/AccountSetupWizardIndexingPage.h"
#include "kiv/setupwizard/AccountSetupWizardMediaSourcesPage.h"
#include "kiv/setupwizard/WizardController.h"

#include "kiv/controlpanel/ControlPanelResources.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QIcon>
#include <QLayout>
#include <QMessageBox>

AccountSetupWizard::AccountSetupWizard(WizardController* controller, SetupWizardVekCtl* busEndpoint, UserAccountInfo* account,
                                       KivAPI* api, KivManager* manager, MediaManager* mediaInterface,
                                       KivStreamerInterface* streamerInterface, QWidget* parent)
    : QWizard(parent), m_controller(controller)
{
    // The pages use the control panel's widgets and their pictures.
    kiv::controlpanel::initResources();
    setWindowTitle(tr("Kiv Account Setup Wizard"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/resources/Tessaro.ico")));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::CustomizeWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Every forward step reads the same.
    setButtonText(CommitButton, buttonText(NextButton));
    setButtonText(FinishButton, buttonText(NextButton));
    setOption(NoCancelButton, true);
    setButtonText(CustomButton1, tr("Skip"));
    // QWizard gives the first page no way back; this one leads to the language page.
    setButtonText(CustomButton2, buttonText(BackButton));
    setOption(HaveCustomButton2, true);
    setWizardStyle(ModernStyle);

    // Page 2 first: page 1 hands it the media sources controller.
    m_indexingPage =
        new AccountSetupWizardIndexingPage(controller, busEndpoint, account, api, mediaInterface, manager, streamerInterface, this);
    m_accountPage = new AccountSetupWizardCreateAccountPage(account, api, this);
    m_mediaSourcesPage = new AccountSetupWizardMediaSourcesPage(m_indexingPage, account, manager, mediaInterface, this);
    setPage(kAccountPage, m_accountPage);
    setPage(kMediaSourcesPage, m_mediaSourcesPage);
    setPage(kIndexingPage, m_indexingPage);

    setTitleFormat(Qt::AutoText);
    connect(this, &QWizard::customButtonClicked, this, &AccountSetupWizard::skipIndexing);
    connect(this, &QWizard::customButtonClicked, this, [this](int button) {
        if (button != CustomButton2)
            return;
        m_backToLanguage = true;
        done(QDialog::Rejected);
    });
    connect(this, &QWizard::currentIdChanged, this, &AccountSetupWizard::showBackButtonOf);
    showBackButtonOf(kAccountPage);
    activateWindow();
    raise();
}

void AccountSetupWizard::accountAddedToLibrary()
{
    if (m_controller)
        m_controller->setAccountAdded();
}

void AccountSetupWizard::showBackButtonOf(int pageId)
{
    // A layout of one's own shows every button it lists: each page lists
    // what it shows (the last one Skip and no Back).
    switch (pageId) {
    case kAccountPage:
        setButtonLayout({Stretch, CustomButton2, NextButton, CommitButton, FinishButton});
        break;
    case kIndexingPage:
        setButtonLayout({Stretch, CustomButton1, NextButton, CommitButton, FinishButton});
        break;
    default:
        setButtonLayout({Stretch, BackButton, NextButton, CommitButton, FinishButton});
        break;
    }
}

void AccountSetupWizard::shutdownIndexing() { m_indexingPage->shutdown(); }

void AccountSetupWizard::skipIndexing(int button)
{
    if (button != CustomButton1)
        return;
    m_indexingPage->shutdown();
    QMessageBox::warning(this, tr("Warning"),
                         tr("Indexing was skipped. Your local media might not be available.\n"
                            "You can update them later from Kiv Control Panel."));
    done(1);
}

void AccountSetupWizard::showEvent(QShowEvent* event)
{
    QWizard::showEvent(event);
    // Fixed at the first show, once the first page is in and laid out:
    // before that the hint holds no page, and the pages would be cut.
    if (m_sizeFixed)
        return;
    m_sizeFixed = true;
    if (layout())
        layout()->activate();
    setFixedSize(sizeHint().expandedTo(minimumSizeHint()));
}

void AccountSetupWizard::closeEvent(QCloseEvent* event)
{
    if (m_controller)
        m_controller->cleanupOnCloseEvent(event, this, m_closeConfirmation);
    else
        event->accept();
}
