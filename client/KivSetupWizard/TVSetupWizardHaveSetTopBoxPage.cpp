/*
 * Asks whether the user has a set top box and stores the answer through the TV manager. The stored
 * answer is preselected on entry, and Next saves the new one before any infra-red clean-up. A
 * failure reported in either step keeps the user on the page.
 */
#include "kiv/setupwizard/TVSetupWizardHaveSetTopBoxPage.h"
#include "kiv/setupwizard/TVQuestionForm.h"
#include "kiv/setupwizard/WizardMessageBox.h"
#include "kiv/setupwizard/WizardWaitCursor.h"

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/TVManager.h"

#include "kiv/foundation/CBBLog.h"

#include <QRadioButton>
#include <QWizard>

TVSetupWizardHaveSetTopBoxPage::TVSetupWizardHaveSetTopBoxPage(TVManager* tvManager, KivManager* kivManager,
                                                               QWidget* parent)
    : QWizardPage(parent), m_tvManager(tvManager), m_kivManager(kivManager)
{
    setObjectName(QStringLiteral("TVSetupWizardHaveSetTopBoxPage"));
    TVQuestionForm form(this, QStringLiteral("mainLayout"), 130, tr("Do you have a Set Top Box ?"),
                        QStringLiteral("yesRadioButton"), tr("Yes"), QStringLiteral("noRadioButton"), tr("No"));
    m_yes = form.first;
    m_no = form.second;
    setTitle(tr("Configuring your <span style=\"font-size:13px;\">ANALOG</span> Tuner"));
    setSubTitle(tr("Set top box configuration"));
    // The field follows the checked state of the Yes button, so field("haveSetTopBox") is true for
    // Yes and false for No.
    registerField(QStringLiteral("haveSetTopBox"), m_yes);
}

void TVSetupWizardHaveSetTopBoxPage::initializePage()
{
    if (m_tvManager->hasSetTopBox())
        m_yes->setChecked(true);
    else
        m_no->setChecked(true);
}

bool TVSetupWizardHaveSetTopBoxPage::validatePage()
{
    WizardWaitCursor cursor(wizard());
    const bool hasSetTopBox = m_yes->isChecked();
    try {
        m_tvManager->setHasSetTopBox(hasSetTopBox);
    } catch (const KivAPIException& e) {
        logError(L"[TVSetupWizardHaveSetTopBoxPage::validatePage], error while setting hasSetTopBox registry: exception message %ls",
                 e.getMessage());
        // Ends the wait cursor before the message box opens instead of at the end of the scope.
        cursor.release();
        WizardMessageBox::error(this, tr("Unable to validate your settings"));
        return false;
    }
    // Where the system's own TV program drives the set-top box, its
    // infra-red configuration is not ours to clear. Without an infra-red
    // program the clean-up answers 0 (nothing to clear) and the page moves on.
    if (!hasSetTopBox && !m_tvManager->isVistaPremiumOrUltimate() && !m_tvManager->isWindows7MediaCenterEdition() &&
        m_kivManager->launchIRConfig(false) != 0) {
        // The answer is already stored at this point; pressing Next again repeats both steps. For
        // example, No with a result of 1 stops here, while No with 0 moves on.
        logError(L"[TVSetupWizardHaveSetTopBoxPage::validatePage], error while cleaning IR config");
        cursor.release();
        WizardMessageBox::error(this, tr("Unable to validate your settings"));
        return false;
    }
    return true;
}

void TVSetupWizardHaveSetTopBoxPage::cleanupPage()
{
    if (wizard())
        wizard()->setOption(QWizard::HaveCustomButton1, true);
}
