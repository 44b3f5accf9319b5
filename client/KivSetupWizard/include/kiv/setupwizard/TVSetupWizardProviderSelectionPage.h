#pragma once
// The TV set-up wizard's first page of a tuner in the United States (page 2
// digital, page 5 analog): the zip code, the TV-guide providers that serve
// it, and the chosen one saved with the zip code for the tuner's channels.
// When no provider can be had for the zip code the user may go on without.

#include <QWizardPage>

#include <string>

class QLineEdit;
class QListWidget;
class QPushButton;
class TVManager;
struct TunerInfo;

class TVSetupWizardProviderSelectionPage : public QWizardPage {
    Q_OBJECT

public:
    /// tvManager and tuner are borrowed.
    TVSetupWizardProviderSelectionPage(TVManager* tvManager, const TunerInfo* tuner, QWidget* parent = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    bool isComplete() const override;

    /// "tv.channel.analog", "tv.channel.dvbt" or "tv.channel.atsc".
    const std::wstring& mediaType() const { return m_mediaType; }
    QLineEdit* zipCodeLineEdit() const { return m_zipCode; }
    QPushButton* getProvidersButton() const { return m_getProviders; }
    QListWidget* providersListWidget() const { return m_providers; }

signals:
    void skipWizard();
    void startInit();

private slots:
    void startInitialization();
    void getProvidersList() { listProviders(std::wstring()); }

private:
    /// Fetches the providers of the typed zip code; selectedProviderId
    /// becomes the current row when it is among them.
    void listProviders(const std::wstring& selectedProviderId);
    /// Clears the zip code the list was fetched for, marks whether the user
    /// may go on without a provider, and says so to the wizard.
    void noProvider(bool canGoOn);
    static QString guideUnavailableText();

    TVManager* m_tvManager{nullptr};
    std::wstring m_mediaType;
    /// The zip code of the list shown; empty when none was fetched.
    std::wstring m_zip;
    bool m_noProvider{false};
    QLineEdit* m_zipCode{nullptr};
    QPushButton* m_getProviders{nullptr};
    QListWidget* m_providers{nullptr};
};
