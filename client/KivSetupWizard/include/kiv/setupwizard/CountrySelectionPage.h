#pragma once
// The TV set-up's first page: the user picks a country, which is stored with
// its calling code, and the streaming service is asked to detect the tuners
// on a worker thread; the page is left only when a tuner is known.

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThreadDelegate.h"

#include <QStringList>
#include <QWizardPage>

#include <atomic>
#include <memory>
#include <string>

class PThread;
class QComboBox;
class QGroupBox;
class QLabel;
class TVManager;

class CountrySelectionPage : public QWizardPage {
    Q_OBJECT

public:
    /// tv: the country store, the tuner detection and the tuner test; login:
    /// the user whose tuners count. tv must outlive the page.
    CountrySelectionPage(const TVManager& tv, std::wstring login, QWidget* parent = nullptr);
    ~CountrySelectionPage() override;

    void initializePage() override;
    bool isComplete() const override;
    bool validatePage() override;

    QComboBox* countryComboBox() const { return m_countryComboBox; }

private:
    void buildForm();
    void startDetection();
    int doDeviceDetection(PThreadArg);

    const TVManager& m_tv;
    std::wstring m_login;
    QStringList m_countryNames;
    // Set by the destructor; a detection that has not yet begun skips its work.
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<PThread> m_detectionThread;
    // Its flag is set when a detection has finished; errorText is written
    // by the worker before that and read by the GUI thread only after it.
    PCondMutex m_detectionDone;
    std::wstring m_errorText;

    QGroupBox* m_groupBox{nullptr};
    QComboBox* m_countryComboBox{nullptr};
    QLabel* m_pleaseSelectYourCountryLabel{nullptr};
    QLabel* m_setupDetailsLabel{nullptr};
};
