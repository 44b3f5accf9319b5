#pragma once
// The dialog that asks for the correct password of a login that the web
// service refused: the login, not editable, and a password field whose
// characters are hidden. Accepted with OK, rejected with Cancel or by
// closing; it keeps nothing but its widgets.

#include "ui_WrongPassword.h"

#include <QDialog>
#include <QString>

class WrongPassword : public QDialog, public Ui::WrongPassword {
    Q_OBJECT

public:
    explicit WrongPassword(const QString& login);

    /// The text typed into the password field.
    QString getPassword() const;
    /// Overwrites and empties the password field (after its text was used).
    void clearPassword();
};
