#include "kiv/setupwizard/WizardController.h"

#include "kiv/setupwizard/AccountSetupWizard.h"
#include "kiv/setupwizard/UserAccountInfo.h"

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivManager.h"

#include "kiv/foundation/CBBLog.h"

#include <QCloseEvent>
#include <QMessageBox>

WizardController::WizardController(KivManager* manager, UserAccountInfo* account, QObject* parent)
    : QObject(parent), m_manager(manager), m_account(account)
{
}

void WizardController::setStartedProcess(uint32_t low, uint32_t high)
{
    m_startedProcess = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

void WizardController::cleanupOnCloseEvent(QCloseEvent* event, QWidget* wizard, bool askConfirmation)
{
    logInfo(L"[WizardController::cleanupOnCloseEvent] processing close event");
    if (askConfirmation) {
        logDebug(L"[WizardController::cleanupOnCloseEvent] asking for confirmation");
        const bool tvAlone = m_tvSetupAlone && wizard && wizard->objectName() == QLatin1String("tvSetupWizard");
        const QString question = tvAlone ? tr("Are you sure you want to quit Kiv TV Setup Wizard?")
                                         : tr("Are you sure you want to quit Kiv Setup Wizard?");
        const auto answer = QMessageBox::critical(wizard, tr("Confirmation"), question, QMessageBox::Yes | QMessageBox::Cancel,
                                                  QMessageBox::Yes);
        if (answer != QMessageBox::Yes) {
            logInfo(L"[WizardController::cleanupOnCloseEvent] close event denied, ignoring");
            event->ignore();
            return;
        }
    }
    logInfo(L"[WizardController::cleanupOnCloseEvent] close event confirmed");
    m_setupCancelled = true;
    if (m_accountWizard)
        m_accountWizard->shutdownIndexing();
    else if (auto* accountWizard = qobject_cast<AccountSetupWizard*>(wizard))
        accountWizard->shutdownIndexing();
    if (wizard && wizard->objectName() == QLatin1String("accountSetupWizard")) {
        logInfo(L"[WizardController::cleanupOnCloseEvent] cancelling setup");
        try {
            if (m_manager)
                m_manager->cancelSetup(m_accountAdded, m_account ? m_account->getLogin() : std::wstring(), m_startedProcess);
        } catch (const KivAPIException& e) {
            logError(L"[WizardController::cleanupOnCloseEvent] error occurred while canceling setup, exception message: %ls",
                     e.getMessage());
        }
        // Nothing needs the clear-text password once the set-up is given up.
        if (m_account)
            m_account->forgetPassword();
    }
    logDebug(L"[WizardController::cleanupOnCloseEvent] closing");
    event->accept();
}
