#pragma once
// The TV set-up wizard's first page of a tuner outside the United States
// (page 1 digital, page 4 analog): it says which kind of tuner was found and
// offers Skip, which passes over this tuner.

#include <QWizardPage>

class TVManager;
struct TunerInfo;

class TVSetupWizardTunerDetectedPage : public QWizardPage {
    Q_OBJECT

public:
    /// tvManager and tuner are borrowed; isUnitedStates is 1 in the United States, else 0.
    TVSetupWizardTunerDetectedPage(TVManager* tvManager, int isUnitedStates, const TunerInfo* tuner,
                                   QWidget* parent = nullptr);

    void initializePage() override;
    bool validatePage() override;
    void cleanupPage() override;

private:
    TVManager* m_tvManager{nullptr};
    int m_isUnitedStates{0};
    const TunerInfo* m_tuner{nullptr};
};
