#pragma once
// The dialog that sets up the PC's TV tuners. For each tuner it is given
// (one digital, one analog, each optional) it shows that tuner's pages under
// fixed ids, decides which page follows which, offers "Skip" and "Restart
// configuration", and refuses to close while a page with a scan or a live
// preview is busy. The TV work is the pages'; the wizard only routes.
//
//   id  page                               when
//   1   tuner detected (digital)           digital tuner, outside the United States
//   2   provider selection (digital)       digital tuner, United States
//   3   channels listing (digital)         digital tuner
//   4   tuner detected (analog)            analog tuner, outside the United States
//   5   provider selection (analog)        analog tuner, United States
//   6   set-top box question               analog tuner
//   7   set-top box feed                   analog tuner
//   8   cable or antenna                   analog tuner, outside the United States
//   9   channels listing (analog)          analog tuner
// Pages 1, 2, 4 to 8 are left out when only the channels are to be set.

#include <QWizard>

#include <memory>
#include <string>

class ChannelsScanScreen;
class KivManager;
class TVChannelLibrary;
class TVManager;
class TVSetupWizardHost;
class VekServicesManager;
struct TunerInfo;

class TVSetupWizard : public QWizard {
    Q_OBJECT

public:
    enum PageId {
        DigitalTunerDetected = 1,
        DigitalProvider = 2,
        DigitalChannels = 3,
        AnalogTunerDetected = 4,
        AnalogProvider = 5,
        HaveSetTopBox = 6,
        SetTopBoxFeed = 7,
        TunerSourceType = 8,
        AnalogChannels = 9,
    };

    /// host, scanServices, tvManager, kivManager and the tuners are borrowed
    /// and must outlive the wizard; a tuner may be null. isUnitedStates is 1
    /// in the United States, else 0.
    TVSetupWizard(TVSetupWizardHost* host, VekServicesManager* scanServices, TVManager* tvManager, KivManager* kivManager,
                  int isUnitedStates, const std::wstring& login, const TunerInfo* digitalTuner,
                  const TunerInfo* analogTuner, bool channelsOnly, bool finishReadsNext, QWidget* parent = nullptr);
    ~TVSetupWizard() override;

    int nextId() const override;
    /// True only while "Skip" advances the wizard.
    bool isSkipping() const { return m_skipping; }
    const std::wstring& login() const { return m_login; }
    VekServicesManager* scanServices() const { return m_scanServices; }
    /// Where the channels pages add the kept channels as media; borrowed,
    /// must outlive the wizard.
    void setChannelLibrary(const TVChannelLibrary* library);
    /// The channel scan window of the channels pages; null without scanServices.
    ChannelsScanScreen* scanScreen() const { return m_scanScreen.get(); }
    /// The id of the page that wizard goes back to, while a page's
    /// cleanupPage runs for Back; -1 when there is none.
    static int backTarget(const QWizard* wizard);

signals:
    /// Every live preview stops (before a restart).
    void stopAnyPreview();

public slots:
    /// Ends the wizard as accepted.
    void skipWholeWizard();
    /// Custom button 1 ("Skip") and 2 ("Restart configuration").
    void callCorrespondingMethod(int clickedCustomButton);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void skip();
    void restart();

    bool m_skipping{false};
    std::wstring m_login;
    bool m_channelsOnly{false};
    const TunerInfo* m_digitalTuner{nullptr};
    const TunerInfo* m_analogTuner{nullptr};
    int m_isUnitedStates{0};
    TVManager* m_tvManager{nullptr};
    KivManager* m_kivManager{nullptr};
    TVSetupWizardHost* m_host{nullptr};
    VekServicesManager* m_scanServices{nullptr};
    std::unique_ptr<ChannelsScanScreen> m_scanScreen;
};
