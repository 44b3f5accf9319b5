/*
 * Builds the wizard page on which a user creates an account or logs in, and checks the input when
 * the user moves forward. isComplete decides from the filled fields whether the forward button is
 * enabled. validatePage then runs one of four procedures, chosen by the open tab and by whether a
 * web service is set. Each procedure writes the typed values into the shared account object, hands
 * that object to the API, and on a refusal shows a message and returns false, which keeps the
 * wizard on this page. The library procedures also mark the account as held by the library and
 * drop its password once the API has accepted it.
 */
#include "kiv/setupwizard/AccountSetupWizardCreateAccountPage.h"

#include "kiv/setupwizard/AccountSetupWizard.h"
#include "kiv/setupwizard/UserAccountInfo.h"

#include "kiv/controlpanel/KPasswordField.h"
#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/WebInterface.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

/// The wait cursor of one validation; every way out takes it away.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so this push needs exactly one matching
    // restoreOverrideCursor.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { restore(); }
    // Called before a message box opens, so that the box is not shown under the wait cursor. The
    // destructor calls it again on the way out, which the flag turns into a no-op.
    void restore()
    {
        // A second pop could take away an override cursor that other code has set.
        if (m_shown)
            QApplication::restoreOverrideCursor();
        m_shown = false;
    }

private:
    // True while this object's cursor is still on Qt's stack.
    bool m_shown{true};
};

// Installs a form layout on parent. The left and right margins become 10; the top and bottom ones
// keep the style's values.
QFormLayout* formLayout(QWidget* parent)
{
    auto* layout = new QFormLayout(parent);
    layout->setVerticalSpacing(12);
    QMargins margins = layout->contentsMargins();
    margins.setLeft(10);
    margins.setRight(10);
    layout->setContentsMargins(margins);
    return layout;
}

QLabel* fieldLabel(const char* objectName, const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setBuddy(buddy);
    return label;
}

// Edit is QLineEdit or KPasswordField. Returning the exact type lets the caller store the result
// in its member without a cast.
template <typename Edit>
Edit* makeEdit(const char* objectName, QWidget* parent)
{
    auto* edit = new Edit(parent);
    edit->setObjectName(QLatin1String(objectName));
    return edit;
}

} // namespace

// Whether a web service is set is read once, here. The form's hidden fields and the choice of
// procedure both rest on m_local, so they agree for the page's whole life.
AccountSetupWizardCreateAccountPage::AccountSetupWizardCreateAccountPage(UserAccountInfo* account, KivAPI* api, QWidget* parent)
    : QWizardPage(parent), m_account(account), m_api(api), m_local(!WebInterface::isServiceSet())
{
    // Has to come first: the connections below use the widgets that it creates.
    buildForm();
    // The casts give the list a single element type. textEdited reports typing but not clear(), so
    // code that empties a field has to have completeChanged emitted in another way; validatePage
    // does this at its end.
    for (QLineEdit* edit : {static_cast<QLineEdit*>(m_caPassword), static_cast<QLineEdit*>(m_caConfirm), m_caLogin, m_caEmail,
                            m_liLogin, static_cast<QLineEdit*>(m_liPassword)})
        connect(edit, &QLineEdit::textEdited, this, &QWizardPage::completeChanged);
    // The two tabs require different fields, so switching tabs can change the answer of
    // isComplete.
    connect(m_tabWidget, &QTabWidget::currentChanged, this, &QWizardPage::completeChanged);
    m_emailValidator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^\\S+@\\S+\\.\\S+$")), nullptr);
}

AccountSetupWizardCreateAccountPage::~AccountSetupWizardCreateAccountPage() { delete m_emailValidator; }

// Creates every widget of the page. The tab builders have to run before the tab order is set,
// because that step needs the fields and links they make.
void AccountSetupWizardCreateAccountPage::buildForm()
{
    setObjectName(QStringLiteral("AccountSetupWizardCreateAccountPage"));
    // The form's size: the wizard takes its own size from its pages' hints.
    setMinimumSize(469, 312);
    setTitle(tr("Access your Kiv Account"));
    setSubTitle(tr("Create an account or log in to an existing account to access your media"));
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    if (m_local) {
        auto* note = new QLabel(tr("No web service is set: the account is kept only in this computer's library. "
                                   "Players on your local network use it; nothing is sent outside this computer, "
                                   "so no e-mail address is needed and a forgotten password cannot be sent to you."),
                                this);
        note->setObjectName(QStringLiteral("localAccountLabel"));
        note->setWordWrap(true);
        mainLayout->addWidget(note);
    }
    m_tabWidget = new QTabWidget(this);
    m_tabWidget->setObjectName(QStringLiteral("tabWidget"));
    // The order of these addTab calls fixes the index of each tab, which isComplete and
    // validatePage compare with kCreateTab. addTab also takes ownership of the widgets, which the
    // builders create without a parent.
    m_tabWidget->addTab(buildCreateTab(), tr("Create Account"));
    m_tabWidget->addTab(buildLogInTab(), tr("Log in"));
    m_tabWidget->setCurrentIndex(kCreateTab);
    mainLayout->addWidget(m_tabWidget);

    // Each call places its second widget right after its first, so the calls form one chain and
    // must stay in this order.
    setTabOrder(m_caLogin, m_caEmail);
    setTabOrder(m_caEmail, m_caPassword);
    setTabOrder(m_caPassword, m_caConfirm);
    setTabOrder(m_caConfirm, m_tabWidget);
    setTabOrder(m_tabWidget, m_liLogin);
    setTabOrder(m_liLogin, m_liPassword);
    // No member keeps the two link labels, so they are found by object name. The names must match
    // those given in buildLogInTab.
    setTabOrder(m_liPassword, findChild<QLabel*>(QStringLiteral("forgotLoginLabel")));
    setTabOrder(findChild<QLabel*>(QStringLiteral("forgotLoginLabel")), findChild<QLabel*>(QStringLiteral("forgotPasswordLabel")));
}

// Returns a tab without a parent; the caller hands it to the tab widget.
QWidget* AccountSetupWizardCreateAccountPage::buildCreateTab()
{
    auto* tab = new QWidget();
    tab->setObjectName(QStringLiteral("createAccountTab"));
    auto* tabLayout = new QVBoxLayout(tab);
    auto* group = new QGroupBox(tab);
    group->setObjectName(QStringLiteral("groupBox"));
    tabLayout->addWidget(group);
    QFormLayout* form = formLayout(group);
    auto* heading = new QLabel(tr("<strong>Create a new Account</strong>"), group);
    heading->setObjectName(QStringLiteral("label"));
    form->addRow(heading);
    m_caLogin = makeEdit<QLineEdit>("caLoginLineEdit", group);
    form->addRow(fieldLabel("caLoginLabel", tr("Login:"), m_caLogin, group), m_caLogin);
    m_caEmail = makeEdit<QLineEdit>("caEmailLineEdit", group);
    // Kept in a variable, unlike the other labels, because it may have to be hidden below.
    QLabel* emailLabel = fieldLabel("caEmailLabel", tr("Email:"), m_caEmail, group);
    form->addRow(emailLabel, m_caEmail);
    m_caPassword = makeEdit<KPasswordField>("caPasswordLineEdit", group);
    form->addRow(fieldLabel("caPasswordLabel", tr("Password:"), m_caPassword, group), m_caPassword);
    m_caConfirm = makeEdit<KPasswordField>("caConfirmPasswordLineEdit", group);
    form->addRow(fieldLabel("caConfirmPasswordLabel", tr("Confirm Password:"), m_caConfirm, group), m_caConfirm);
    m_optIn = new QCheckBox(group);
    m_optIn->setObjectName(QStringLiteral("checkBoxOptIn"));
    // Consent is given, never assumed.
    m_optIn->setChecked(false);
    auto* optInText = new QLabel(tr("Inform me of software updates, special offers and new products from Kiv."), group);
    optInText->setObjectName(QStringLiteral("label_2"));
    optInText->setWordWrap(true);
    // The box goes into the label column and its text into the field column, since a check box's
    // own text would not wrap.
    form->addRow(m_optIn, optInText);
    if (m_local) {
        // Without a web service nothing would use the address or the consent.
        for (QWidget* unused : {static_cast<QWidget*>(emailLabel), static_cast<QWidget*>(m_caEmail),
                                static_cast<QWidget*>(m_optIn), static_cast<QWidget*>(optInText)})
            unused->hide();
    }
    return tab;
}

QWidget* AccountSetupWizardCreateAccountPage::buildLogInTab()
{
    auto* tab = new QWidget();
    tab->setObjectName(QStringLiteral("logInTab"));
    auto* tabLayout = new QVBoxLayout(tab);
    auto* group = new QGroupBox(tab);
    group->setObjectName(QStringLiteral("groupBox_2"));
    tabLayout->addWidget(group);
    QFormLayout* form = formLayout(group);
    auto* title = new QLabel(tr("<strong>Log in to an existing account</strong>"), group);
    title->setObjectName(QStringLiteral("titleLabel"));
    form->addRow(title);
    auto* subTitle = new QLabel(tr("Please enter your Kiv login and password"), group);
    subTitle->setObjectName(QStringLiteral("subTitleLabel"));
    form->addRow(subTitle);
    m_liLogin = makeEdit<QLineEdit>("liLoginLineEdit", group);
    form->addRow(fieldLabel("liLoginLabel", tr("Login:"), m_liLogin, group), m_liLogin);
    QLabel* forgotLogin = linkLabel("forgotLoginLabel", tr("Forgot your login?"), QStringLiteral("/kiv/html/forgotLogin.html"));
    // The empty label puts the link in the field column, below the login field.
    form->addRow(QString(), forgotLogin);
    m_liPassword = makeEdit<KPasswordField>("liPasswordLineEdit", group);
    form->addRow(fieldLabel("liPasswordLabel", tr("Password:"), m_liPassword, group), m_liPassword);
    QLabel* forgotPassword =
        linkLabel("forgotPasswordLabel", tr("Forgot your password?"), QStringLiteral("/kiv/html/forgotPassword.html"));
    form->addRow(QString(), forgotPassword);
    if (m_local) {
        // The links lead to the web service, and there is none.
        forgotLogin->hide();
        forgotPassword->hide();
    }
    return tab;
}

// Makes a label that shows text as a link to path on the portal. Qt opens the link itself, so no
// slot is needed.
QLabel* AccountSetupWizardCreateAccountPage::linkLabel(const char* objectName, const QString& text, const QString& path)
{
    // The portal's host is the installation's setting the web calls use too.
    std::wstring host;
    CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"portalserver", host);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(QString::fromStdWString(host));
    url.setPath(path);
    url.setQuery(QStringLiteral("lang=en"));
    // The page is only the first parent; adding the label to the form moves it under the group
    // box.
    auto* label = new QLabel(this);
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::RichText);
    // The address is percent-encoded and then HTML-escaped, so a quote or an ampersand in it
    // cannot end the href attribute early. Both values go into one arg call on purpose: with two
    // chained calls, a sequence such as "%20" in the address could be taken for a placeholder by
    // the second.
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped()));
    label->setOpenExternalLinks(true);
    // Lets the Tab key reach the label, which the tab order set in buildForm counts on.
    label->setFocusPolicy(Qt::StrongFocus);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return label;
}

// Tests only that the fields of the open tab are filled; matching passwords and the form of the
// address are left to validatePage.
bool AccountSetupWizardCreateAccountPage::isComplete() const
{
    if (m_tabWidget->currentIndex() != kCreateTab)
        return !m_liLogin->text().isEmpty() && !m_liPassword->text().isEmpty();
    // The e-mail field is hidden without a web service, so requiring it would block the page for
    // good. With login and both passwords filled but no address, the result is true when m_local
    // is set and false otherwise.
    return !m_caLogin->text().isEmpty() && (m_local || !m_caEmail->text().isEmpty()) && !m_caPassword->text().isEmpty() &&
           !m_caConfirm->text().isEmpty();
}

// QWizard calls this on a forward step, and false keeps the page open.
bool AccountSetupWizardCreateAccountPage::validatePage()
{
    // The procedures open message boxes, which run their own event loop. A call that arrives
    // during one is turned down here instead of starting a second request.
    if (m_validating)
        return false;
    m_validating = true;
    // Read once before the procedure runs, so the choice below and the report to the wizard speak
    // of the same tab.
    const bool onCreateTab = m_tabWidget->currentIndex() == kCreateTab;
    bool valid = false;
    if (!onCreateTab) {
        logDebug(L"[AccountSetupWizardCreateAccountPage::validatePage] starting log in validation procedure");
        valid = m_local ? libraryLogInProcedure() : logInValidationProcedure();
    } else if (m_local) {
        logDebug(L"[AccountSetupWizardCreateAccountPage::validatePage] starting library account procedure");
        valid = libraryAccountProcedure();
    } else {
        logDebug(L"[AccountSetupWizardCreateAccountPage::validatePage] starting create account validation procedure");
        valid = createAccountValidationProcedure();
    }
    // Passes on which tab was used, whatever the procedure returned; valid plays no part in it.
    if (auto* accountWizard = qobject_cast<AccountSetupWizard*>(wizard()))
        accountWizard->setAccountCreated(onCreateTab);
    // A refusal may have emptied password fields through clear(), which emits no textEdited.
    // Without this signal the forward button would stay enabled: after a wrong password, for
    // instance, m_liPassword is empty and isComplete is now false.
    emit completeChanged();
    m_validating = false;
    return valid;
}

// Creates the account through the web service. The two checks that need no service come first, and
// the account object is left untouched until both have passed.
bool AccountSetupWizardCreateAccountPage::createAccountValidationProcedure()
{
    WaitCursor cursor;
    if (m_caPassword->text() != m_caConfirm->text()) {
        logInfo(L"[AccountSetupWizardCreateAccountPage::createAccountValidationProcedure] password and confirm password mismatch");
        cursor.restore();
        QMessageBox::information(this, tr("Error"), tr("Password and confirmation password do not match"));
        m_caConfirm->clear();
        m_caPassword->clear();
        m_caPassword->setFocus(Qt::OtherFocusReason);
        return false;
    }
    // validate takes its text and position by non-const reference, so both have to be variables.
    QString email = m_caEmail->text();
    int position = 0;
    if (m_emailValidator->validate(email, position) != QValidator::Acceptable) {
        logInfo(L"[AccountSetupWizardCreateAccountPage::createAccountValidationProcedure] invalid email");
        cursor.restore();
        QMessageBox::information(this, tr("Error"), tr("Please enter a valid email"));
        m_caEmail->setFocus(Qt::OtherFocusReason);
        m_caEmail->selectAll();
        return false;
    }
    m_account->setAccountLogin(m_caLogin->text().toStdWString());
    m_account->setAccountPassword(m_caPassword->text().toStdWString());
    // The same account object serves every attempt, so an address from an earlier try has to go
    // before the new one is added.
    m_account->clearEmails();
    m_account->addEmail(email.toStdWString());
    m_account->setOptIn(m_optIn->isChecked());
    logDebug(L"[AccountSetupWizardCreateAccountPage::createAccountValidationProcedure] creating account");
    // Each refusal: the box with the service's text, then the field to retype.
    auto refuse = [&](const KivAPIException& e, bool selectLogin) {
        logError(L"[AccountSetupWizardCreateAccountPage::createAccountValidationProcedure] %ls", e.getMessage());
        cursor.restore();
        QMessageBox::critical(this, tr("Error"), QString::fromWCharArray(e.getMessage()));
        clearCreateAccountPasswords();
        // Clearing moves the focus to the password field, so the login must be selected afterwards
        // to end up with the focus.
        if (selectLogin)
            selectCreateAccountLogin();
        return false;
    };
    // The specific exceptions derive from KivAPIException, so its handler has to stay last or it
    // would catch them too.
    try {
        m_api->createAccount(*m_account);
    } catch (const KivAPIInvalidParameterException& e) {
        return refuse(e, true);
    } catch (const KivAPIAlreadyExistingException& e) {
        return refuse(e, true);
    } catch (const KivAPIException& e) {
        return refuse(e, false);
    }
    logDebug(L"[AccountSetupWizardCreateAccountPage::createAccountValidationProcedure] create Account Validation Procedure succedeed");
    return true;
}

// Creates the account in this computer's library without the web service. There is no address
// check, because the field is hidden in this mode.
bool AccountSetupWizardCreateAccountPage::libraryAccountProcedure()
{
    WaitCursor cursor;
    if (m_caPassword->text() != m_caConfirm->text()) {
        logInfo(L"[AccountSetupWizardCreateAccountPage::libraryAccountProcedure] password and confirm password mismatch");
        cursor.restore();
        QMessageBox::information(this, tr("Error"), tr("Password and confirmation password do not match"));
        clearCreateAccountPasswords();
        return false;
    }
    m_account->setAccountLogin(m_caLogin->text().toStdWString());
    m_account->setAccountPassword(m_caPassword->text().toStdWString());
    // The account object is shared and may hold earlier values; a library account is registered
    // with no address and no consent.
    m_account->clearEmails();
    m_account->setOptIn(false);
    // The library's own road of a new account: it keeps only the digest.
    try {
        m_api->addUserAccount(*m_account);
    } catch (const KivAPIException& e) {
        logError(L"[AccountSetupWizardCreateAccountPage::libraryAccountProcedure] %ls", e.getMessage());
        cursor.restore();
        // The exception's text can be empty. Its first character is then the terminator, and the
        // general sentence is shown instead of a blank box.
        QMessageBox::critical(this, tr("Error"),
                              e.getMessage()[0] ? QString::fromWCharArray(e.getMessage())
                                                : tr("Your account could not be registered on this computer."));
        clearCreateAccountPasswords();
        return false;
    }
    // Reached only after addUserAccount has returned without an exception. The password must not
    // be forgotten earlier, since that call takes it from the account object.
    m_account->setInLibrary(true);
    m_account->forgetPassword();
    // Lets the wizard tell its controller that this run added an account. libraryLogInProcedure
    // makes no such call, because it adds nothing.
    if (auto* accountWizard = qobject_cast<AccountSetupWizard*>(wizard()))
        accountWizard->accountAddedToLibrary();
    logDebug(L"[AccountSetupWizardCreateAccountPage::libraryAccountProcedure] the account is in the library");
    return true;
}

// Checks login and password against the library. An exception means the question could not be
// answered, false means that the library does not accept the pair; both end with an empty password
// field, but with different messages.
bool AccountSetupWizardCreateAccountPage::libraryLogInProcedure()
{
    WaitCursor cursor;
    m_account->setAccountLogin(m_liLogin->text().toStdWString());
    m_account->setAccountPassword(m_liPassword->text().toStdWString());
    bool known = false;
    try {
        known = m_api->isLibraryAccount(*m_account);
    } catch (const KivAPIException& e) {
        logError(L"[AccountSetupWizardCreateAccountPage::libraryLogInProcedure] %ls", e.getMessage());
        cursor.restore();
        QMessageBox::critical(this, tr("Error"), QString::fromWCharArray(e.getMessage()));
        clearLogInPassword();
        return false;
    }
    if (!known) {
        logError(L"[AccountSetupWizardCreateAccountPage::libraryLogInProcedure] Invalid login or password.");
        cursor.restore();
        QMessageBox::critical(this, tr("Error"), tr("Invalid login or password"));
        clearLogInPassword();
        return false;
    }
    // The library holds it already: nothing later registers it again.
    m_account->setInLibrary(true);
    // The check above was the last step here that needs the password.
    m_account->forgetPassword();
    logDebug(L"[AccountSetupWizardCreateAccountPage::libraryLogInProcedure] the library holds the account");
    return true;
}

// Logs in through the web service in two steps: checkValidLogin must pass before
// isAccountAvailable is asked. Each kind of failure decides how much the user has to type again.
bool AccountSetupWizardCreateAccountPage::logInValidationProcedure()
{
    WaitCursor cursor;
    m_account->setAccountLogin(m_liLogin->text().toStdWString());
    m_account->setAccountPassword(m_liPassword->text().toStdWString());
    // What follows the message box. None leaves both fields as typed, so that after a failed
    // connection, for example, the user can simply try again.
    enum class Action { None, ClearPassword, ClearPasswordSelectLogin, CloseWizard };
    // format must hold exactly one %ls, which receives the exception's message.
    auto refuse = [&](const KivAPIException& e, const wchar_t* format, Action action) {
        logError(format, e.getMessage());
        cursor.restore();
        QMessageBox::critical(this, tr("Error"), QString::fromWCharArray(e.getMessage()));
        // Runs after the box has been closed, so with CloseWizard the user has read the reason
        // before the wizard goes away.
        switch (action) {
        case Action::None:
            break;
        case Action::ClearPassword:
            clearLogInPassword();
            break;
        case Action::ClearPasswordSelectLogin:
            // This order matters: the first call focuses the password field, the second moves the
            // focus on to the login.
            clearLogInPassword();
            selectLogInLogin();
            break;
        case Action::CloseWizard:
            closeWizard();
            break;
        }
        return false;
    };
    const wchar_t* const plain = L"[AccountSetupWizardCreateAccountPage::logInValidationProcedure] %ls";
    logDebug(L"[AccountSetupWizardCreateAccountPage::logInValidationProcedure] checking valid login");
    // As in the create procedure, the base class is caught last. An inactivated account also
    // selects the login, so that another one can be typed over it.
    try {
        m_api->checkValidLogin(*m_account);
    } catch (const KivAPIInvalidParameterException& e) {
        return refuse(e, plain, Action::None);
    } catch (const KivAPIAccessDeniedException& e) {
        return refuse(e, plain, Action::ClearPassword);
    } catch (const KivAPIInactivatedAccountException& e) {
        return refuse(e, plain, Action::ClearPasswordSelectLogin);
    } catch (const KivAPIException& e) {
        return refuse(e, plain, Action::ClearPassword);
    }
    logDebug(L"[AccountSetupWizardCreateAccountPage::logInValidationProcedure] verifying if Account is available");
    bool available = false;
    // A re-install answer ends the wizard, while an invalid parameter or a failed connection
    // leaves the fields alone.
    try {
        available = m_api->isAccountAvailable(*m_account);
    } catch (const KivAPIReInstallException& e) {
        return refuse(e, L"[AccountSetupWizardCreateAccountPage::logInValidationProcedure], exception message: %ls", Action::CloseWizard);
    } catch (const KivAPIInvalidParameterException& e) {
        return refuse(e, plain, Action::None);
    } catch (const KivAPIConnectionFailedException& e) {
        return refuse(e, plain, Action::None);
    } catch (const KivAPIException& e) {
        // The already-running answer and every other failure: retype the password.
        return refuse(e, plain, Action::ClearPassword);
    }
    // Every exception has returned by now, so false here is the service's own answer and is
    // reported as a wrong login or password.
    if (!available) {
        logError(L"[AccountSetupWizardCreateAccountPage::logInValidationProcedure] Invalid login or password.");
        cursor.restore();
        QMessageBox::critical(this, tr("Error"), tr("Invalid login or password"));
        clearLogInPassword();
        return false;
    }
    logDebug(L"[AccountSetupWizardCreateAccountPage::logInValidationProcedure] login validation procedure succeeded");
    return true;
}

// Closes the wizard without asking the user. Does nothing when the page does not sit in an
// AccountSetupWizard.
void AccountSetupWizardCreateAccountPage::closeWizard()
{
    if (auto* accountWizard = qobject_cast<AccountSetupWizard*>(wizard())) {
        // Must precede close(): the wizard's closeEvent hands this setting to the controller.
        accountWizard->setCloseConfirmation(false);
        accountWizard->close();
    }
}

// Empties both fields, so the password is typed and confirmed afresh, starting in the first one.
// The forward button follows only when validatePage emits completeChanged.
void AccountSetupWizardCreateAccountPage::clearCreateAccountPasswords()
{
    m_caConfirm->clear();
    m_caPassword->clear();
    m_caPassword->setFocus(Qt::OtherFocusReason);
}

void AccountSetupWizardCreateAccountPage::clearLogInPassword()
{
    m_liPassword->clear();
    m_liPassword->setFocus(Qt::OtherFocusReason);
}

void AccountSetupWizardCreateAccountPage::selectCreateAccountLogin()
{
    // The whole login is selected, so the next key typed replaces it while the old text stays
    // readable until then.
    m_caLogin->setFocus(Qt::OtherFocusReason);
    m_caLogin->selectAll();
}

void AccountSetupWizardCreateAccountPage::selectLogInLogin()
{
    m_liLogin->setFocus(Qt::OtherFocusReason);
    m_liLogin->selectAll();
}
