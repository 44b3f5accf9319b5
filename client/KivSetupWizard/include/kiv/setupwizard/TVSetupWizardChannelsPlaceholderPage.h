#pragma once
// Stands where the TV set-up wizard's channels listing pages (3 and 9) and
// the set-top-box feed page (7) go, until those pages with their scans and
// live previews take its place: it names the tuner, shows "Restart
// configuration" when only the channels are set, and reports itself busy
// (incomplete) while told so, as those pages do during a scan or a preview.

#include <QWizardPage>

struct TunerInfo;

class TVSetupWizardChannelsPlaceholderPage : public QWizardPage {
    Q_OBJECT

public:
    enum Kind { Channels, Feed };

    /// tuner is borrowed.
    TVSetupWizardChannelsPlaceholderPage(const TunerInfo* tuner, bool channelsOnly, Kind kind = Channels,
                                         QWidget* parent = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override { return !m_busy; }

    void setBusy(bool busy);
    /// Times stopPreview was called.
    int previewStops() const { return m_previewStops; }

public slots:
    void stopPreview() { ++m_previewStops; }

private:
    const TunerInfo* m_tuner{nullptr};
    bool m_channelsOnly{false};
    Kind m_kind{Channels};
    bool m_busy{false};
    int m_previewStops{0};
};
