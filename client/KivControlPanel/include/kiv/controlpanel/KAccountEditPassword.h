#pragma once
// The "My Profile" page: the user in session changes their password, first on
// the web service, then in the local media library; the remembered session
// is then renewed with the new password. Without a web service (the
// embedded default) the library alone holds the account: the old password
// is checked against its digest there and the library's password changed.

#include "kiv/controlpanel/KContent.h"

class KPasswordField;
class QLineEdit;
class QPushButton;

class KAccountEditPassword : public KContent {
    Q_OBJECT
public:
    /// The process-wide page, created on first use.
    static KAccountEditPassword* instance();
    KAccountEditPassword();

    /// Empties the new, confirmation and old password fields.
    void clearFields();

public slots:
    void slot_modifyPassword();

private:
    void setupForm();
    /// The first of the checks that fails: its message shown and logged; true when all pass.
    bool checkFields();
    /// The change itself: on the web service and then in the library, or in
    /// the library alone without a web service. A wrong old password is
    /// KivAPIAccessDeniedException.
    void changePassword(const std::wstring& login, const std::wstring& oldPassword, const std::wstring& newPassword);

    KPasswordField* m_oldPassword{nullptr};
    KPasswordField* m_newPassword{nullptr};
    QLineEdit* m_confirm{nullptr};
    QPushButton* m_modify{nullptr};
};
