#pragma once
// Page 0 of the account set-up: create an account at the maker's web service
// or log in to an existing one. Next follows whether the current tab's fields
// are filled; the rules (matching passwords, an e-mail's shape) and the web
// calls run when Next is pressed, and each refusal names its field. With no
// web service set (read when the page is made) the page says so, and the
// account is made in this computer's library, or checked against it.

#include <QWizardPage>

class KPasswordField;
class KivAPI;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRegularExpressionValidator;
class QTabWidget;
class UserAccountInfo;

class AccountSetupWizardCreateAccountPage : public QWizardPage {
    Q_OBJECT
public:
    enum Tab { kCreateTab = 0, kLogInTab = 1 };

    /// account and api are borrowed from the wizard.
    AccountSetupWizardCreateAccountPage(UserAccountInfo* account, KivAPI* api, QWidget* parent = nullptr);
    ~AccountSetupWizardCreateAccountPage() override;

    bool isComplete() const override;
    /// Runs the current tab's procedure; a second call while one runs gives false.
    bool validatePage() override;

    // Where the user retypes after a refusal.
    void clearCreateAccountPasswords();
    void clearLogInPassword();
    void selectCreateAccountLogin();
    void selectLogInLogin();

    QTabWidget* tabWidget() const { return m_tabWidget; }
    QLineEdit* caLoginLineEdit() const { return m_caLogin; }
    QLineEdit* caEmailLineEdit() const { return m_caEmail; }
    KPasswordField* caPasswordLineEdit() const { return m_caPassword; }
    KPasswordField* caConfirmPasswordLineEdit() const { return m_caConfirm; }
    QCheckBox* checkBoxOptIn() const { return m_optIn; }
    QLineEdit* liLoginLineEdit() const { return m_liLogin; }
    KPasswordField* liPasswordLineEdit() const { return m_liPassword; }
    /// Whether the page works without a web service.
    bool isLocal() const { return m_local; }

private:
    void buildForm();
    QWidget* buildCreateTab();
    QWidget* buildLogInTab();
    QLabel* linkLabel(const char* objectName, const QString& text, const QString& path);
    bool createAccountValidationProcedure();
    bool logInValidationProcedure();
    // Without a web service: the account made in the library, or checked there.
    bool libraryAccountProcedure();
    bool libraryLogInProcedure();
    /// Closes the wizard without the quit question.
    void closeWizard();

    QTabWidget* m_tabWidget{nullptr};
    QLineEdit* m_caLogin{nullptr};
    QLineEdit* m_caEmail{nullptr};
    KPasswordField* m_caPassword{nullptr};
    KPasswordField* m_caConfirm{nullptr};
    QCheckBox* m_optIn{nullptr};
    QLineEdit* m_liLogin{nullptr};
    KPasswordField* m_liPassword{nullptr};

    bool m_validating{false};
    QRegularExpressionValidator* m_emailValidator{nullptr};
    UserAccountInfo* m_account{nullptr};
    KivAPI* m_api{nullptr};
    /// No web service is set: the account lives in the library only.
    bool m_local{false};
};
