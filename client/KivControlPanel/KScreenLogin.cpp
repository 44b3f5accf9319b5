#include "kiv/controlpanel/KScreenLogin.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KHomePage.h"
#include "kiv/controlpanel/KPasswordField.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/SessionManager.h"
#include "kiv/foundation/ResultCodes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

KScreenLogin* KScreenLogin::instance()
{
    static KScreenLogin* screen = new KScreenLogin();
    return screen;
}

KScreenLogin::KScreenLogin() : KContent(nullptr)
{
    setName(QString());
    setupForm();
    connect(m_connect, &QPushButton::clicked, this, &KScreenLogin::slot_loadSession);
    connect(m_password, &QLineEdit::returnPressed, this, &KScreenLogin::slot_loadSession);
}

void KScreenLogin::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Login"));
    resize(526, 421);
    setStyleSheet(QStringLiteral("QWidget#kivLogo { background-image: url(:/icons/img/KivIconHD.png); "
                                 "background-repeat: no-repeat; background-position: center; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(9);
    auto* group = new QGroupBox(QString(), this);
    group->setObjectName(QStringLiteral("LoginGroup"));
    group->setMinimumSize(0, 0);
    group->setAlignment(Qt::AlignCenter);
    layout->addWidget(group);

    auto* inner = new QVBoxLayout(group);
    inner->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* logoRow = new QHBoxLayout();
    logoRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    logoRow->setContentsMargins(0, 0, 0, 20);
    auto* logo = new QWidget(group);
    logo->setObjectName(QStringLiteral("kivLogo"));
    logo->setMinimumSize(129, 129);
    logo->setAttribute(Qt::WA_StyledBackground, true);
    logoRow->addWidget(logo);
    inner->addLayout(logoRow);

    auto* form = new QFormLayout();
    form->setObjectName(QStringLiteral("formLayout"));
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setHorizontalSpacing(50);
    form->setVerticalSpacing(15);
    auto* loginLabel = new QLabel(tr("Login"), group);
    loginLabel->setObjectName(QStringLiteral("label_login"));
    m_login = new QComboBox(group);
    m_login->setObjectName(QStringLiteral("comboBox_login"));
    m_login->setAccessibleDescription(tr("Select the account you want to connect to"));
    form->addRow(loginLabel, m_login);
    auto* passwordLabel = new QLabel(tr("Password"), group);
    passwordLabel->setObjectName(QStringLiteral("label_password"));
    m_password = new KPasswordField(group);
    m_password->setObjectName(QStringLiteral("lineEdit_password"));
    m_password->setFocusPolicy(Qt::WheelFocus);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setAccessibleDescription(tr("Enter the account password"));
    form->addRow(passwordLabel, m_password);
    inner->addLayout(form);

    auto* actions = new QHBoxLayout();
    actions->setObjectName(QStringLiteral("horizontalLayout_4"));
    actions->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_rememberMe = new QCheckBox(tr("Remember Me"), group);
    m_rememberMe->setObjectName(QStringLiteral("checkBox_rememberMe"));
    m_rememberMe->setAccessibleName(tr("remember account"));
    m_rememberMe->setAccessibleDescription(tr("tells if the control panel should skip this screen next time"));
    m_connect = new QPushButton(tr("OK"), group);
    m_connect->setObjectName(QStringLiteral("button_connect"));
    m_connect->setAccessibleName(tr("connect"));
    m_connect->setAccessibleDescription(tr("connect  to your account"));
    m_connect->setDefault(true);
    actions->addWidget(m_rememberMe);
    actions->addWidget(m_connect);
    inner->addLayout(actions);
    inner->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void KScreenLogin::updateController()
{
    std::list<UserAccount> accounts;
    try {
        accounts = getController()->getKivAPI()->listAccounts();
    } catch (const KivAPIException& error) {
        PopupManager::critical(nullptr, tr("Error"), tr("Cannot retrieve users from kiv, ") + tr("an error occured."));
        logError(L"[KScreenLogin::updateController] Cannot retrieve user list : %ls", error.getMessage());
        return;
    }
    m_login->clear();
    m_password->clear();
    for (const UserAccount& account : accounts)
        m_login->addItem(QString::fromStdWString(account.getLogin()));
    try {
        const std::unique_ptr<UserAccount> last = getController()->getSessionManager()->readLastSession();
        if (last) {
            // A remembered login that is gone selects nothing.
            m_login->setCurrentIndex(m_login->findText(QString::fromStdWString(last->getLogin()), Qt::MatchExactly | Qt::MatchCaseSensitive));
            m_rememberMe->setChecked(last->getRememberMe());
        } else {
            m_rememberMe->setChecked(true);
        }
    } catch (const KivAPIException& error) {
        logError(L"[KScreenLogin::updateController] Couldn't get the last user in session : %ls", error.getMessage());
        m_rememberMe->setChecked(true);
    }
    if (getNavigator())
        getNavigator()->hideTitleBar();
}

bool KScreenLogin::commitChanges()
{
    if (getNavigator())
        getNavigator()->showTitleBar();
    return true;
}

void KScreenLogin::showEvent(QShowEvent* event)
{
    activateWindow();
    m_password->setFocus(Qt::OtherFocusReason);
    KContent::showEvent(event);
}

void KScreenLogin::slot_loadSession()
{
    PopupManager::waitingStart(tr("Authentication in progress..."));
    disableChildren();
    const QString password = m_password->text();
    const QString login = m_login->currentText();
    const bool rememberMe = m_rememberMe->isChecked();
    try {
        getController()->getSessionManager()->login(login.toStdWString(), password.toStdWString(), rememberMe);
        KHomePage* home = KHomePage::instance();
        home->setNavigator(getNavigator());
        home->setController(getController());
        getNavigator()->loadNextScreen(home, true, true);
    } catch (const KivAPIException& error) {
        PopupManager::waitingStop();
        if (error.getCode() == VEK_R_ACCESSDENIED) {
            PopupManager::critical(nullptr, tr("Error"), tr("Invalid password"));
            logError(L"[KScreenLogin::slot_loadSession] User entered a wrong password");
            m_password->clear();
            QTimer::singleShot(0, m_password, [this] { m_password->setFocus(); });
        } else if (error.getCode() == VEK_R_INVALIDPARAMETER) {
            PopupManager::critical(nullptr, tr("Error"), tr("Password field is empty!"));
            logError(L"[KScreenLogin::slot_loadSession] User didn't enter a password");
            QTimer::singleShot(0, m_password, [this] { m_password->setFocus(); });
        } else {
            PopupManager::critical(nullptr, tr("Error"), tr("Cannot authenticate, ") + tr("an error occured."));
            logError(L"[KScreenLogin::slot_loadSession] Cannot start session : %ls", error.getMessage());
        }
    }
    restoreChildren();
    PopupManager::waitingStop();
}
