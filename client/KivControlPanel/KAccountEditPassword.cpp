/*
 * Changes the password of the logged-in user from a form with the old password, the new one and
 * its confirmation. slot_modifyPassword() runs the whole sequence: checkFields() tests the input,
 * changePassword() goes to the web service or to the local library, and the session then logs in
 * again with the new password before the previous screen returns. Failures of the change arrive as
 * exceptions and become popups in the slot. The back button is disabled while the change runs.
 */
#include "kiv/controlpanel/KAccountEditPassword.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KPasswordField.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/MediaManager.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/SessionManager.h"
#include "kiv/launcher/WebInterface.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const wchar_t* const kWhere = L"[KAccountEditPassword::slot_modifyPassword]";

} // namespace

KAccountEditPassword* KAccountEditPassword::instance()
{
    static KAccountEditPassword* page = new KAccountEditPassword();
    return page;
}

KAccountEditPassword::KAccountEditPassword() : KContent(nullptr)
{
    setName(tr("My Profile"));
    setupForm();
    connect(m_modify, &QPushButton::clicked, this, &KAccountEditPassword::slot_modifyPassword);
    for (QLineEdit* edit : {static_cast<QLineEdit*>(m_newPassword), m_confirm, static_cast<QLineEdit*>(m_oldPassword)})
        connect(edit, &QLineEdit::returnPressed, this, &KAccountEditPassword::slot_modifyPassword);
}

void KAccountEditPassword::setupForm()
{
    setObjectName(QStringLiteral("AccountEditPassword"));
    resize(406, 339);
    setAccessibleName(tr("edit account information"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* group = new QGroupBox(tr("Password"), this);
    group->setObjectName(QStringLiteral("password"));
    group->setAccessibleName(tr("password"));
    auto* form = new QFormLayout(group);
    form->setObjectName(QStringLiteral("formLayout"));
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(30);
    // Takes a QLineEdit pointer so that the two KPasswordField inputs and the plain confirm field
    // share one setup; the echo mode set here is what hides the text of the confirm field.
    const auto row = [group, form](const char* labelName, const QString& text, QLineEdit* field, const char* fieldName,
                                   const QString& accessible) {
        field->setObjectName(QLatin1String(fieldName));
        field->setEchoMode(QLineEdit::Password);
        field->setAccessibleName(accessible);
        auto* label = new QLabel(text, group);
        label->setObjectName(QLatin1String(labelName));
        label->setBuddy(field);
        form->addRow(label, field);
    };
    m_oldPassword = new KPasswordField(group);
    row("label_oldPassword", tr("Old Password :"), m_oldPassword, "lineEdit_oldPassword", tr("old"));
    m_newPassword = new KPasswordField(group);
    row("label_newPassword", tr("New Password :"), m_newPassword, "lineEdit_newPassword", tr("new"));
    m_confirm = new QLineEdit(group);
    row("label_confirm", tr("Confirm new Password :"), m_confirm, "lineEdit_newPassword_2", tr("confirm new"));
    auto* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_modify = new QPushButton(tr("Change Password !"), group);
    m_modify->setObjectName(QStringLiteral("button_modify"));
    m_modify->setDefault(true);
    m_modify->setAccessibleName(tr("Change password"));
    buttons->addWidget(m_modify);
    form->addRow(buttons);
    layout->addWidget(group);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// The page instance lives on between visits, so typed passwords would still be there the next time
// if nothing cleared them.
void KAccountEditPassword::clearFields()
{
    m_newPassword->clear();
    m_confirm->clear();
    m_oldPassword->clear();
}

// Evaluates five tests and reports the first that fails, so the order of the rows decides the
// message. Empty fields come before the comparisons: with all three empty, the old and new texts
// are equal too, yet the user is told about the empty old password.
bool KAccountEditPassword::checkFields()
{
    const struct {
        bool failed;
        // QT_TR_NOOP only marks the text for the translation tools; tr(check.text) looks up the
        // translation when the popup is shown.
        const char* text;
        const wchar_t* line;
    } checks[] = {
        {m_oldPassword->text().isEmpty(), QT_TR_NOOP("Password field is empty!"), L"User didn't fill the old password field"},
        {m_newPassword->text().isEmpty(), QT_TR_NOOP("New password empty!"), L"User didn't fill the new password field"},
        {m_confirm->text().isEmpty(), QT_TR_NOOP("Confirm password field is empty!"), L"User didn't fill the confirm password field"},
        {m_oldPassword->text() == m_newPassword->text(), QT_TR_NOOP("The old and new passwords are the same!"),
         L"User entered same old and new passwords"},
        {m_newPassword->text() != m_confirm->text(), QT_TR_NOOP("Password and confirmation password do not match"),
         L"User entered different new passwords"},
    };
    for (const auto& check : checks) {
        if (!check.failed)
            continue;
        PopupManager::critical(this, tr("Error"), tr(check.text));
        logError(L"%ls %ls", kWhere, check.line);
        // The mismatch row is recognised by its index, so the 4 has to follow if rows are added or
        // moved. After the other failures the typed text stays.
        if (check.text == checks[4].text) {
            m_newPassword->clear();
            m_confirm->clear();
        }
        return false;
    }
    return true;
}

// Reports failure by exception instead of a return value. The controller must not be null, which
// slot_modifyPassword() checks before calling.
void KAccountEditPassword::changePassword(const std::wstring& login, const std::wstring& oldPassword,
                                          const std::wstring& newPassword)
{
    ControlPanelController* controller = getController();
    if (WebInterface::isServiceSet()) {
        controller->getKivAPI()->changePassword(UserAccount(login), oldPassword, newPassword);
        return;
    }
    // The library's digest stands where the web service's check would: the
    // same comparison as the login screen's, so a wrong old password is
    // refused before anything changes.
    UserAccount typed(login);
    // The stored value is a digest, so the typed password has to be digested as well or a correct
    // one would not match.
    typed.setStoredPassword(SessionManager::passwordDigest(oldPassword));
    controller->getSessionManager()->checkValidLoginWithEncryptedPassword(typed);
    controller->getMediaManager()->changePassword(login, newPassword);
}

void KAccountEditPassword::slot_modifyPassword()
{
    disableChildren();
    ControlPanelController* controller = getController();
    KScreenNavigator* navigator = getNavigator();
    // A failed check has already shown its popup, so the slot goes straight on to
    // restoreChildren().
    if (checkFields() && controller) {
        const std::wstring oldPassword = m_oldPassword->text().toStdWString();
        const std::wstring newPassword = m_newPassword->text().toStdWString();
        try {
            PopupManager::waitingStart(tr("Update in progress..."));
            SessionManager* session = controller->getSessionManager();
            // The login comes from the session, not from the form, so the page cannot change
            // another user's password.
            const UserAccount user(session->getLogin());
            if (navigator)
                navigator->disableBackButton();
            changePassword(user.getLogin(), oldPassword, newPassword);
            PopupManager::waitingStop();
            PopupManager::information(this, QString(), tr("Password correctly changed"));
            logInfo(L"%ls Password correctly changed", kWhere);
            // The password has changed by now. Without this inner block a login error would reach
            // the outer handlers and the user would be told that the change failed; it is logged
            // instead and the page closes as usual.
            try {
                // Gives the session the new password and passes on the current remember-me
                // setting.
                session->login(user.getLogin(), newPassword, RegistryInterface().isRememberMe());
            } catch (const KivAPIException& e) {
                logError(L"%ls An error occured while updating the session : %ls", kWhere, e.getMessage());
            }
            if (navigator) {
                navigator->loadPreviousScreen();
                navigator->enableBackButton();
            }
            m_modify->setEnabled(true);
            clearFields();
        } catch (const KivAPIAccessDeniedException&) {
            // Denied access is taken as a wrong old password and gets a fixed text, while other
            // API errors show their own message.
            PopupManager::critical(this, tr("Error"), tr("Invalid password"));
            logError(L"%ls User entered a wrong password", kWhere);
            m_modify->setEnabled(true);
            if (navigator)
                navigator->enableBackButton();
            clearFields();
        } catch (const KivAPIException& e) {
            PopupManager::critical(this, tr("Error"), QString::fromWCharArray(e.getMessage()));
            logError(L"%ls %ls", kWhere, e.getMessage());
            m_modify->setEnabled(true);
            if (navigator)
                navigator->enableBackButton();
            clearFields();
        }
    }
    restoreChildren();
}
