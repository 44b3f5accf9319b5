#pragma once
// The "Add Account" page: adds an account that exists on the web service
// (checked there and with the service link first) or creates a new one there
// first; then webcams are looked for and the media sources page opens for the
// new user in this page's place. Without a web service (the embedded
// default) only a new account can be made, in this computer's library alone,
// as the setup wizard makes it: a login and a password, no e-mail.

#include "kiv/controlpanel/KContent.h"

#include <string>

class KivAPIException;
class KPasswordField;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class UserAccount;

class KAccountAdd : public KContent {
    Q_OBJECT
public:
    /// Longest e-mail address accepted.
    static constexpr int kMaxEmailLength = 254;

    /// The process-wide page, created on first use.
    static KAccountAdd* instance();
    KAccountAdd();

    /// Starts in the existing-account mode with every field empty; without a
    /// web service in the new-account mode, the existing one unavailable.
    void updateController() override;

    /// Whether text (trimmed) reads as an e-mail address: something, "@",
    /// something, a dot, something, without blanks, at most kMaxEmailLength.
    static bool isValidEmail(const QString& text);

public slots:
    void slot_addUser();
    void slot_radioNewChecked();
    void slot_radioExistingChecked();

private:
    void setupForm();
    void setMode(bool newAccount);
    bool addExistingUser(UserAccount& account);
    bool addNewUser(UserAccount& account);
    /// The new account in the library alone (no web service).
    bool addLibraryUser(UserAccount& account);
    /// The error box with text and the ERROR line.
    void refuse(const QString& text, const wchar_t* where, const std::wstring& detail);
    /// The error box with the exception's own message, and the ERROR line.
    void refuse(const KivAPIException& e, const wchar_t* where);
    void focusLater(QWidget* widget);

    QRadioButton* m_radioExisting{nullptr};
    QLineEdit* m_login{nullptr};
    KPasswordField* m_password{nullptr};
    QRadioButton* m_radioNew{nullptr};
    QLineEdit* m_newLogin{nullptr};
    QLineEdit* m_newEmail{nullptr};
    KPasswordField* m_newPassword{nullptr};
    KPasswordField* m_newPasswordConfirm{nullptr};
    QCheckBox* m_optIn{nullptr};
    QLabel* m_informMe{nullptr};
    QPushButton* m_add{nullptr};
    QLabel* m_localNote{nullptr};
    /// No web service is set: read at each opening of the page.
    bool m_local{false};
};
