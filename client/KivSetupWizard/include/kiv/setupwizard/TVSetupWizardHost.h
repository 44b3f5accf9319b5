#pragma once
// What the TV set-up wizard needs of the set-up run that started it: the
// close question (which also ends the run when confirmed) and a fresh start
// of the TV set-up for "Restart configuration". The setup wizard's
// controller provides both; the wizard borrows it.

class QCloseEvent;
class QWidget;

class TVSetupWizardHost {
public:
    virtual ~TVSetupWizardHost() = default;

    /// Asks before closing when askConfirmation is set and accepts or
    /// ignores event accordingly.
    virtual void cleanupOnCloseEvent(QCloseEvent* event, QWidget* wizard, bool askConfirmation) = 0;
    /// Runs the TV set-up again (its checks, then a new wizard); true when a
    /// wizard was started.
    virtual bool launchTVSetupWizard(bool forceFullConfiguration, bool finishReadsNext) = 0;
};
