#pragma once
// The account set-up of a first run: a three-page wizard (the account, the
// media sources, the first start and indexing) without Cancel; the Skip
// button shows only on the last page, and closing goes through the wizard
// controller, which may ask first and undoes the set-up. Back on the first
// page ends the wizard, rejected, so that the language page shows again.

#include <QWizard>

class AccountSetupWizardCreateAccountPage;
class AccountSetupWizardIndexingPage;
class AccountSetupWizardMediaSourcesPage;
class KivAPI;
class KivManager;
class KivStreamerInterface;
class MediaManager;
class SetupWizardVekCtl;
class UserAccountInfo;
class WizardController;

class AccountSetupWizard : public QWizard {
    Q_OBJECT
public:
    enum PageId { kAccountPage = 0, kMediaSourcesPage = 1, kIndexingPage = 2 };

    /// Every pointer is borrowed from the controller, which outlives the wizard.
    AccountSetupWizard(WizardController* controller, SetupWizardVekCtl* busEndpoint, UserAccountInfo* account, KivAPI* api,
                       KivManager* manager, MediaManager* mediaInterface, KivStreamerInterface* streamerInterface,
                       QWidget* parent = nullptr);

    /// False: the next close happens without the quit question.
    void setCloseConfirmation(bool ask) { m_closeConfirmation = ask; }
    bool closeConfirmation() const { return m_closeConfirmation; }
    /// Whether the last validation of page 0 ran on its create-account tab.
    bool isAccountCreated() const { return m_accountCreated; }
    void setAccountCreated(bool created) { m_accountCreated = created; }
    /// Page 0 made the account in the local library: the controller learns it.
    void accountAddedToLibrary();
    /// Whether the wizard ended by Back on its first page.
    bool wentBackToLanguage() const { return m_backToLanguage; }
    /// Stops the last page's sequence and, when it runs, the indexing.
    void shutdownIndexing();

    AccountSetupWizardCreateAccountPage* accountPage() const { return m_accountPage; }
    AccountSetupWizardMediaSourcesPage* mediaSourcesPage() const { return m_mediaSourcesPage; }
    AccountSetupWizardIndexingPage* indexingPage() const { return m_indexingPage; }

public slots:
    /// The Skip button (custom button 1): stops what runs, warns, accepts.
    void skipIndexing(int button);

protected:
    void closeEvent(QCloseEvent* event) override;
    /// The buttons of the page: the first page's Back (custom button 2)
    /// stands where Back stands on the second; the last has Skip, no Back.
    void showBackButtonOf(int pageId);
    void showEvent(QShowEvent* event) override;

private:
    WizardController* m_controller{nullptr};
    AccountSetupWizardCreateAccountPage* m_accountPage{nullptr};
    AccountSetupWizardMediaSourcesPage* m_mediaSourcesPage{nullptr};
    AccountSetupWizardIndexingPage* m_indexingPage{nullptr};
    bool m_closeConfirmation{true};
    bool m_accountCreated{false};
    bool m_sizeFixed{false};
    bool m_backToLanguage{false};
};
