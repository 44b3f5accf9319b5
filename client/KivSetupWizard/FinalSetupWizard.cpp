/*
 * Shows the closing page of the setup in a fixed-size wizard of one page, with no validation or
 * stored result of its own.
 */
#include "kiv/setupwizard/FinalSetupWizard.h"
#include "kiv/setupwizard/FinalSetupWizardKivSetupCompletePage.h"

#include <QIcon>

FinalSetupWizard::FinalSetupWizard(QWidget* parent) : QWizard(parent)
{
    setObjectName(QStringLiteral("finalSetupWizard"));
    setWindowTitle(tr("Kiv Setup Wizard"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/resources/Tessaro.ico")));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::CustomizeWindowHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The single page is the last one, so Finish is the button on show, and it reads as Close.
    // There is no Cancel beside it, since nothing is left to call off.
    setButtonText(QWizard::FinishButton, tr("Close"));
    setOption(QWizard::NoCancelButton, true);
    setOption(QWizard::NoBackButtonOnLastPage, true);
    setWizardStyle(QWizard::ModernStyle);
    addPage(new FinalSetupWizardKivSetupCompletePage(this));
    setTitleFormat(Qt::AutoText);
    // Taken once the page is in: a size fixed before would cut the page.
    setFixedSize(sizeHint());
    activateWindow();
    raise();
}
