#include "kiv/setupwizard/WizardMessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>

void WizardMessageBox::error(QWidget* parent, const QString& text)
{
    QMessageBox::critical(parent, QCoreApplication::translate("WizardMessageBox", "Error"), text, QMessageBox::Ok);
}

void WizardMessageBox::warning(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, QCoreApplication::translate("WizardMessageBox", "Warning"), text, QMessageBox::Ok);
}
