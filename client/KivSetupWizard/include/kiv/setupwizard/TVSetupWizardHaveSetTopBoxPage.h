#pragma once
// The TV set-up wizard's page 6: does the analog tuner receive through a
// set-top box? The answer is the wizard field "haveSetTopBox" (the routing
// reads it) and the setting HasSetTopBox; on No the infra-red set-top-box
// configuration is cleared.

#include <QWizardPage>

class KivManager;
class QRadioButton;
class TVManager;

class TVSetupWizardHaveSetTopBoxPage : public QWizardPage {
    Q_OBJECT

public:
    /// Both are borrowed.
    TVSetupWizardHaveSetTopBoxPage(TVManager* tvManager, KivManager* kivManager, QWidget* parent = nullptr);

    void initializePage() override;
    /// Stores the answer; false (after an "Error" box) keeps the wizard here.
    bool validatePage() override;
    void cleanupPage() override;

    QRadioButton* yesRadioButton() const { return m_yes; }
    QRadioButton* noRadioButton() const { return m_no; }

private:
    TVManager* m_tvManager{nullptr};
    KivManager* m_kivManager{nullptr};
    QRadioButton* m_yes{nullptr};
    QRadioButton* m_no{nullptr};
};
