/*
 * Lets the user register an existing web account, create a new one, or add an account to this
 * computer's library when no web service is set. updateController() decides between service and
 * library mode and resets the form, and the radio buttons then switch its two halves through
 * setMode(). slot_addUser() builds a UserAccount from the active half and passes it to one of
 * three add methods, which show their own errors and return whether the account was added. After a
 * success the media sources page receives the new login and is handed to the navigator.
 */
#include "kiv/controlpanel/KAccountAdd.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KMediaSourcesLocalNetwork.h"
#include "kiv/controlpanel/KPasswordField.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/UserAccount.h"
#include "kiv/launcher/WebInterface.h"
#include "kiv/launcher/WebcamManager.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString connectionLost()
{
    return QObject::tr("Internet connectivity is lost. Try again once after connection is back");
}

} // namespace

KAccountAdd* KAccountAdd::instance()
{
    // Built on the first call and kept from then on, so the fields survive between visits and
    // updateController() has to reset them.
    static KAccountAdd* page = new KAccountAdd();
    return page;
}

KAccountAdd::KAccountAdd() : KContent(nullptr)
{
    setName(tr("Add Account"));
    setupForm();
    connect(m_add, &QPushButton::clicked, this, &KAccountAdd::slot_addUser);
    // Enter in one of these six fields acts like the Add button. The casts give the mixed
    // QLineEdit and KPasswordField pointers one type, without which the list's type could not be
    // deduced.
    for (QLineEdit* edit : {m_login, static_cast<QLineEdit*>(m_password), m_newLogin, m_newEmail,
                            static_cast<QLineEdit*>(m_newPassword), static_cast<QLineEdit*>(m_newPasswordConfirm)})
        connect(edit, &QLineEdit::returnPressed, this, &KAccountAdd::slot_addUser);
    connect(m_radioNew, &QRadioButton::clicked, this, &KAccountAdd::slot_radioNewChecked);
    connect(m_radioExisting, &QRadioButton::clicked, this, &KAccountAdd::slot_radioExistingChecked);
    // Qt calls slots in the order they were connected, so these focus lambdas must come after the
    // two mode slots: setMode() enables the field first, and a disabled widget cannot take the
    // focus.
    connect(m_radioExisting, &QRadioButton::clicked, m_login, [this] { m_login->setFocus(); });
    connect(m_radioNew, &QRadioButton::clicked, m_newLogin, [this] { m_newLogin->setFocus(); });
}

void KAccountAdd::setupForm()
{
    setObjectName(QStringLiteral("AccountAdd"));
    resize(448, 409);
    setAccessibleName(tr("Add an account"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("group_existing"));
    auto* form = new QFormLayout(group);
    form->setObjectName(QStringLiteral("formLayout_2"));
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const QMargins margins = form->contentsMargins();
    form->setContentsMargins(20, margins.top(), margins.right(), 10);

    const auto label = [group](const char* name, const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, group);
        l->setObjectName(QLatin1String(name));
        l->setBuddy(buddy);
        return l;
    };
    const auto lineEdit = [group](const char* name) {
        auto* e = new QLineEdit(group);
        e->setObjectName(QLatin1String(name));
        return e;
    };
    const auto passwordField = [group](const char* name) {
        auto* e = new KPasswordField(group);
        e->setObjectName(QLatin1String(name));
        e->setEchoMode(QLineEdit::Password);
        return e;
    };

    // Both radio buttons share one parent, so Qt makes them exclusive without a button group.
    m_radioExisting = new QRadioButton(tr("Existing Account"), group);
    m_radioExisting->setObjectName(QStringLiteral("radio_existing"));
    m_radioExisting->setChecked(true);
    m_radioExisting->setAccessibleName(tr("Add existing account"));
    form->addRow(m_radioExisting);
    m_login = lineEdit("lineEdit_login");
    form->addRow(label("label_login", tr("Login :"), m_login), m_login);
    m_password = passwordField("lineEdit_password");
    form->addRow(label("label_password", tr("Password :"), m_password), m_password);

    m_radioNew = new QRadioButton(tr("New Account"), group);
    m_radioNew->setObjectName(QStringLiteral("radio_new"));
    m_radioNew->setAccessibleName(tr("Add new account"));
    form->addRow(m_radioNew);
    m_newLogin = lineEdit("lineEdit_new_login");
    form->addRow(label("label_new_login", tr("Login :"), m_newLogin), m_newLogin);
    m_newEmail = lineEdit("lineEdit_new_email");
    form->addRow(label("label_new_email", tr("Email :"), m_newEmail), m_newEmail);
    m_newPassword = passwordField("lineEdit_new_password");
    form->addRow(label("label_new_password", tr("Password :"), m_newPassword), m_newPassword);
    m_newPasswordConfirm = passwordField("lineEdit_new_passwordConfirm");
    form->addRow(label("label_new_confirmPassword", tr("Confirm Password : "), m_newPasswordConfirm), m_newPasswordConfirm);

    auto* optIn = new QHBoxLayout();
    optIn->setObjectName(QStringLiteral("horizontalLayout"));
    optIn->setContentsMargins(0, 0, 0, 0);
    m_optIn = new QCheckBox(group);
    m_optIn->setObjectName(QStringLiteral("checkBoxOptIn"));
    m_optIn->setChecked(true);
    m_optIn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_informMe = new QLabel(tr("Inform me of software updates, special offers and new products from Kiv."), group);
    m_informMe->setObjectName(QStringLiteral("labelInformMe"));
    m_informMe->setWordWrap(true);
    QFont small = m_informMe->font();
    small.setPointSize(7);
    m_informMe->setFont(small);
    optIn->addWidget(m_optIn);
    optIn->addWidget(m_informMe, 1);
    form->addRow(optIn);

    m_localNote = new QLabel(tr("No web service is set: the account is kept in this computer's library only."), group);
    m_localNote->setObjectName(QStringLiteral("localAccountLabel"));
    m_localNote->setWordWrap(true);
    m_localNote->setVisible(false);
    form->addRow(m_localNote);

    m_add = new QPushButton(tr("Add"), group);
    m_add->setObjectName(QStringLiteral("button_add"));
    m_add->setDefault(true);
    form->addRow(m_add);
    layout->addWidget(group);

    // Each call places the second widget right after the first, so the chain has to be built from
    // the first field to the last.
    setTabOrder(m_radioExisting, m_login);
    setTabOrder(m_login, m_password);
    setTabOrder(m_password, m_radioNew);
    setTabOrder(m_radioNew, m_newLogin);
    setTabOrder(m_newLogin, m_newEmail);
    setTabOrder(m_newEmail, m_newPassword);
    setTabOrder(m_newPassword, m_newPasswordConfirm);
    setTabOrder(m_newPasswordConfirm, m_optIn);
    setTabOrder(m_optIn, m_add);
}

bool KAccountAdd::isValidEmail(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\S+@\\S+\\.\\S+$"));
    const QString trimmed = text.trimmed();
    return trimmed.size() <= kMaxEmailLength && pattern.match(trimmed).hasMatch();
}

// Enables the half of the form in use and disables the other. It reads m_local, so
// updateController() must set that before calling here.
void KAccountAdd::setMode(bool newAccount)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{m_newLogin, m_newPassword, m_newPasswordConfirm})
        widget->setEnabled(newAccount);
    // Without a web service nothing would use the address or the consent.
    for (QWidget* widget : std::initializer_list<QWidget*>{m_newEmail, m_optIn, m_informMe})
        widget->setEnabled(newAccount && !m_local);
    m_login->setEnabled(!newAccount);
    m_password->setEnabled(!newAccount);
}

void KAccountAdd::updateController()
{
    // The page outlives a visit, and UniqueConnection keeps repeated calls from stacking up, so
    // one back request runs leavePage() once.
    if (getNavigator())
        connect(getNavigator(), &KScreenNavigator::goBackRequested, this, &KContent::leavePage, Qt::UniqueConnection);
    // An existing account is one of the web service: without one there is
    // nothing to check it against, and the library's own accounts are listed already.
    m_local = !WebInterface::isServiceSet();
    m_radioExisting->setEnabled(!m_local);
    m_localNote->setVisible(m_local);
    (m_local ? m_radioNew : m_radioExisting)->setChecked(true);
    for (QLineEdit* edit : {m_login, static_cast<QLineEdit*>(m_password), m_newLogin, m_newEmail,
                            static_cast<QLineEdit*>(m_newPassword), static_cast<QLineEdit*>(m_newPasswordConfirm)})
        edit->clear();
    // setChecked() does not emit clicked(), so the mode slots have not run and the fields must be
    // switched here. Without a service m_local is true and the new-account half is enabled; with
    // one it is the existing half.
    setMode(m_local);
    if (m_local)
        focusLater(m_newLogin);
}

void KAccountAdd::slot_radioNewChecked() { setMode(true); }

void KAccountAdd::slot_radioExistingChecked() { setMode(false); }

// Sets the focus on a later pass of the event loop, because slot_addUser() has not yet called
// restoreChildren() when the add methods ask for it. If the widget is destroyed before that, Qt
// drops the call.
void KAccountAdd::focusLater(QWidget* widget)
{
    QTimer::singleShot(0, widget, [widget] { widget->setFocus(); });
}

// The popup gets text, while where and detail go to the log, so the user need not see the
// technical reason. The caller still has to return false itself.
void KAccountAdd::refuse(const QString& text, const wchar_t* where, const std::wstring& detail)
{
    PopupManager::critical(this, QObject::tr("Error"), text);
    logError(L"[KAccountAdd::%ls] %ls", where, detail.c_str());
}

void KAccountAdd::refuse(const KivAPIException& e, const wchar_t* where)
{
    refuse(QString::fromWCharArray(e.getMessage()), where, e.getMessage());
}

// Chooses the add method from the radio choice and m_local. The branches set added instead of
// returning, so they all reach the two closing calls that undo disableChildren() and
// waitingStart().
void KAccountAdd::slot_addUser()
{
    disableChildren();
    PopupManager::waitingStart(QObject::tr("Adding user..."));
    UserAccount account;
    bool added = false;
    if (m_radioExisting->isChecked() && !m_local) {
        account = UserAccount(m_login->text().toStdWString(), m_password->text().toStdWString());
        added = addExistingUser(account);
    } else if (m_newPasswordConfirm->text() != m_newPassword->text()) {
        // Compared before either kind of new account is built: "abc" against "abd" clears both
        // password fields and leaves added false, so no API call is made.
        PopupManager::critical(this, QObject::tr("Error"), QObject::tr("Password and confirmation password do not match"));
        logError(L"[KAccountAdd::slot_addUser] User enter different passwords");
        m_newPassword->clear();
        m_newPasswordConfirm->clear();
        focusLater(m_newPassword);
    } else if (m_local) {
        account = UserAccount(m_newLogin->text().toStdWString(), m_newPassword->text().toStdWString());
        added = addLibraryUser(account);
    } else {
        account = UserAccount(m_newLogin->text().toStdWString(), m_newPassword->text().toStdWString(),
                              m_newEmail->text().trimmed().toStdWString());
        account.setTellMe(m_optIn->isChecked());
        added = addNewUser(account);
    }
    if (added) {
        const std::wstring login = account.getLogin();
        // The account has been added by now, so a webcam failure is logged and does not stop the
        // move to the next page.
        try {
            if (WebcamManager* webcams = getController() ? getController()->getWebcamManager() : nullptr)
                webcams->detectWebcams(login);
        } catch (const KivAPIException& e) {
            logError(L"[KAccountAdd::slot_addUser] %ls", e.getMessage());
        }
        KMediaSourcesLocalNetwork* sources = KMediaSourcesLocalNetwork::instance();
        sources->setNavigator(getNavigator());
        sources->setController(getController());
        sources->setNewUserLogin(new std::wstring(login));
        if (getNavigator())
            getNavigator()->loadPreviousScreenWithIntermediate(sources);
    }
    restoreChildren();
    PopupManager::waitingStop();
}

// Refuses empty fields without touching the API, then checks the login, asks whether the account
// is available and adds it, in that order. A step runs only if the one before it passed, and true
// means that addUserAccount() returned normally.
bool KAccountAdd::addExistingUser(UserAccount& account)
{
    const wchar_t* where = L"addExistingUser";
    if (account.getLogin().empty()) {
        refuse(QObject::tr("Please enter a login and password"), where, L"empty login");
        focusLater(m_login);
        return false;
    }
    if (account.getPassword().empty()) {
        refuse(QObject::tr("Password field is empty!"), where, L"empty password");
        focusLater(m_password);
        return false;
    }
    KivAPI* api = getController() ? getController()->getKivAPI() : nullptr;
    if (!api)
        return false;
    const auto clearFields = [this] {
        m_login->clear();
        m_password->clear();
    };
    try {
        api->checkValidLogin(account);
    } catch (const KivAPIConnectionFailedException& e) {
        // The typed login and password stay, since a lost connection says nothing about them and
        // the user can try again. Other errors from this check clear both.
        refuse(connectionLost(), where, e.getMessage());
        return false;
    } catch (const KivAPIException& e) {
        refuse(e, where);
        clearFields();
        return false;
    }
    // A false answer and KivAPIAlreadyExistingException lead to the same refusal. The lambda
    // returns false so that both places can return its result directly.
    const auto alreadyRunning = [&] {
        refuse(QObject::tr("Account already running on another computer"), where,
               L"Cannot add account " + account.getLogin() + L", account is already connected");
        clearFields();
        return false;
    };
    try {
        if (!api->isAccountAvailable(account))
            return alreadyRunning();
    } catch (const KivAPIAlreadyExistingException&) {
        return alreadyRunning();
    } catch (const KivAPIException& e) {
        refuse(QString::fromWCharArray(e.getMessage()), where, std::wstring(L" ") + e.getMessage());
        clearFields();
        return false;
    }
    try {
        api->addUserAccount(account);
        return true;
    } catch (const KivAPIException& e) {
        refuse(e, where);
        clearFields();
        return false;
    }
}

// Creates the account first and adds it second. What is cleared after a failed creation follows
// the error: a lost connection or an invalid parameter keeps the fields for correction, a taken
// login clears the login and passwords but keeps the email, and other errors clear just the
// passwords.
bool KAccountAdd::addNewUser(UserAccount& account)
{
    const wchar_t* where = L"addNewUser";
    if (!isValidEmail(QString::fromStdWString(account.getDefaultEmail()))) {
        refuse(QObject::tr("Please enter a valid email"), where, L"User entered a wrong email : " + account.getDefaultEmail());
        focusLater(m_newEmail);
        return false;
    }
    KivAPI* api = getController() ? getController()->getKivAPI() : nullptr;
    if (!api)
        return false;
    const auto clearPasswords = [this] {
        m_newPassword->clear();
        m_newPasswordConfirm->clear();
    };
    try {
        api->createAccount(account);
    } catch (const KivAPIConnectionFailedException& e) {
        refuse(connectionLost(), where, e.getMessage());
        return false;
    } catch (const KivAPIInvalidParameterException& e) {
        refuse(e, where);
        return false;
    } catch (const KivAPIAlreadyExistingException& e) {
        refuse(QObject::tr("Cannot create account : account already existing!"), where,
               std::wstring(L"User entered an already existing account : ") + e.getMessage());
        m_newLogin->clear();
        focusLater(m_newLogin);
        clearPasswords();
        return false;
    } catch (const KivAPIException& e) {
        refuse(e, where);
        clearPasswords();
        return false;
    }
    try {
        api->addUserAccount(account);
        return true;
    } catch (const KivAPIException& e) {
        refuse(e, where);
        // Reached after createAccount() succeeded; this failure empties all four new-account
        // fields.
        m_newLogin->clear();
        focusLater(m_newLogin);
        clearPasswords();
        m_newEmail->clear();
        return false;
    }
}

// Needs neither an email nor the createAccount() step, because no web service is involved; a login
// and a password are enough.
bool KAccountAdd::addLibraryUser(UserAccount& account)
{
    const wchar_t* where = L"addLibraryUser";
    if (account.getLogin().empty() || account.getPassword().empty()) {
        refuse(QObject::tr("Please enter a login and password"), where, L"empty login or password");
        // The focus goes to the first empty field: the login if both are empty, the password if
        // only that is missing. The cast gives the two branches a common pointer type.
        focusLater(account.getLogin().empty() ? m_newLogin : static_cast<QWidget*>(m_newPassword));
        return false;
    }
    KivAPI* api = getController() ? getController()->getKivAPI() : nullptr;
    if (!api)
        return false;
    // The setup wizard's road without a web service: the library keeps the
    // account and only its password's digest.
    try {
        api->addUserAccount(account);
        return true;
    } catch (const KivAPIException& e) {
        // An exception with an empty message gets a general text so that the popup is not blank;
        // the log receives the message as it is.
        refuse(e.getMessage()[0] ? QString::fromWCharArray(e.getMessage())
                                 : QObject::tr("Your account could not be registered on this computer."),
               where, e.getMessage());
        // The login stays and gets the focus, so it can be corrected, but the passwords must be
        // typed again.
        m_newPassword->clear();
        m_newPasswordConfirm->clear();
        focusLater(m_newLogin);
        return false;
    }
}
