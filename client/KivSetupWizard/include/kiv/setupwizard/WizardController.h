#pragma once
// The owner of one setup run, as far as the account wizard needs it: it is
// told when the account has been registered and which launcher the run
// started, and it handles the wizards' close events (the quit question,
// stopping the first indexing, undoing the set-up of a cancelled account).
// The objects it hands to the wizards are borrowed here; the program's own
// controller owns them.

#include <QObject>

#include <atomic>
#include <cstdint>

class AccountSetupWizard;
class KivManager;
class QCloseEvent;
class QWidget;
class UserAccountInfo;

class WizardController : public QObject {
    Q_OBJECT
public:
    /// manager and account are not owned and must outlive the controller.
    WizardController(KivManager* manager, UserAccountInfo* account, QObject* parent = nullptr);

    /// The account is in the local library now (called from the wizard's worker).
    void setAccountAdded() { m_accountAdded = true; }
    bool isAccountAdded() const { return m_accountAdded; }
    /// The launcher started for this run, as two 32-bit words (0 and 0: by name).
    void setStartedProcess(uint32_t low, uint32_t high);
    /// The user confirmed leaving a wizard: no further wizard starts.
    bool isSetupCancelled() const { return m_setupCancelled; }

    /// The TV set-up runs on its own: closing its wizard asks about the TV set-up.
    void setTVSetupAlone(bool alone) { m_tvSetupAlone = alone; }
    /// The whole set-up's account wizard, whose indexing stops whichever
    /// wizard of the run is closed (not owned; null when none).
    void setAccountWizard(AccountSetupWizard* wizard) { m_accountWizard = wizard; }

    /// Asks "Are you sure…" when askConfirmation is set and ignores the event
    /// unless Yes is chosen; else stops the account wizard's indexing, undoes
    /// the set-up when wizard is the account wizard, and accepts.
    void cleanupOnCloseEvent(QCloseEvent* event, QWidget* wizard, bool askConfirmation);

private:
    KivManager* m_manager{nullptr};
    UserAccountInfo* m_account{nullptr};
    // Written by the wizard's worker thread, read on the GUI thread.
    std::atomic<bool> m_accountAdded{false};
    std::atomic<int64_t> m_startedProcess{0};
    bool m_setupCancelled{false};
    bool m_tvSetupAlone{false};
    AccountSetupWizard* m_accountWizard{nullptr};
};
