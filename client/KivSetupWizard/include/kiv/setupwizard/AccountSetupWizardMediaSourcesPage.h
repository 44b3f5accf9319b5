#pragma once
// Page 1 of the account set-up: where the library looks for videos,
// pictures, music and documents, as a simple list or as the table with
// per-folder media types. The page only sets the widgets up and remembers
// which view the user left it in; the folders stay in the controller until
// page 2 writes them, once the system runs for the new account.

#include <QWizardPage>

class AccountSetupWizardIndexingPage;
class AreTable;
class KivManager;
class MediaManager;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class UserAccountInfo;
class WizardMediaSourcesController;

class AccountSetupWizardMediaSourcesPage : public QWizardPage {
    Q_OBJECT
public:
    enum Tab { kSimpleTab = 0, kAdvancedTab = 1 };

    /// Everything but the controller is borrowed; the controller is the page's.
    AccountSetupWizardMediaSourcesPage(AccountSetupWizardIndexingPage* indexingPage, UserAccountInfo* account,
                                       KivManager* manager, MediaManager* mediaInterface, QWidget* parent);

    /// Stores the view the user leaves in ("advanced" of the control panel); always true.
    bool validatePage() override;

    WizardMediaSourcesController* controller() const { return m_controller; }
    QTabWidget* tabWidget() const { return m_tabWidget; }
    QListWidget* arList() const { return m_arList; }
    AreTable* areTable() const { return m_areTable; }
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* removeButton() const { return m_removeButton; }
    QCheckBox* iTunesCheckBox() const { return m_iTunes; }

private:
    void buildForm();

    QTabWidget* m_tabWidget{nullptr};
    QPushButton* m_addButton{nullptr};
    QPushButton* m_removeButton{nullptr};
    QListWidget* m_arList{nullptr};
    QLabel* m_labelUri{nullptr};
    QPushButton* m_addUriButton{nullptr};
    QCheckBox* m_iTunes{nullptr};
    AreTable* m_areTable{nullptr};
    WizardMediaSourcesController* m_controller{nullptr};
};
