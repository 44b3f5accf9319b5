#pragma once
// The one-page wizard before the TV set-up: the country and a tuner check.
// Its "Skip" button ends it at once and tells the run to leave TV out.

#include <QWizard>

#include <string>

class CountrySelectionPage;
class TVManager;

class CountryWizard : public QWizard {
    Q_OBJECT

public:
    /// tv and login are the run's (the TV facade and the user's login); tv
    /// must outlive the wizard.
    CountryWizard(const TVManager& tv, const std::wstring& login, QWidget* parent = nullptr);

    /// True once Skip was used: the run leaves the TV set-up out.
    bool isSkipped() const { return m_skipped; }
    CountrySelectionPage* countryPage() const { return m_page; }

public slots:
    void skipWizard();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_skipped{false};
    CountrySelectionPage* m_page{nullptr};
};
