#pragma once
// The TV set-up wizard's page 8, outside the United States without a
// set-top box: is the analog tuner fed by cable or by an antenna? The answer
// is the setting TunerInput (1 antenna, 0 cable).

#include <QWizardPage>

class QRadioButton;
class TVManager;

class TVSetupWizardTunerSourceTypePage : public QWizardPage {
    Q_OBJECT

public:
    /// tvManager is borrowed.
    explicit TVSetupWizardTunerSourceTypePage(TVManager* tvManager, QWidget* parent = nullptr);

    void initializePage() override;
    /// Stores the answer; false (after an "Error" box) keeps the wizard here.
    bool validatePage() override;

    QRadioButton* cableRadioButton() const { return m_cable; }
    QRadioButton* antennaRadioButton() const { return m_antenna; }

private:
    TVManager* m_tvManager{nullptr};
    QRadioButton* m_cable{nullptr};
    QRadioButton* m_antenna{nullptr};
};
