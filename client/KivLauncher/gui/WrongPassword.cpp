#include "kiv/launcher/gui/WrongPassword.h"

WrongPassword::WrongPassword(const QString& login) : QDialog(nullptr)
{
    setupUi(this);
    this->login->setText(login);
}

QString WrongPassword::getPassword() const { return password->text(); }

void WrongPassword::clearPassword()
{
    // The field's own copy is overwritten before it is let go.
    password->setText(QString(password->text().size(), QLatin1Char(' ')));
    password->clear();
}
