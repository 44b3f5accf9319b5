#pragma once
// The TV set-up wizard's page 7: how the set-top box is wired to the analog
// tuner (S-Video, composite, or the antenna input on channel 2, 3 or 4). Each
// choice switches the capture input to that feed while the tuner's live
// picture shows whether it is the right one; Next stores the choice (the
// setting TuningChannel) and runs the infra-red step.

#include <QWizardPage>

class KivManager;
class QGroupBox;
class QLabel;
class QRadioButton;
class TVManager;
class TVPreviewWidget;
struct TunerInfo;

class TVSetupWizardSetTopBoxFeedPage : public QWizardPage {
    Q_OBJECT

public:
    /// tvManager, kivManager and analogTuner are borrowed.
    TVSetupWizardSetTopBoxFeedPage(TVManager* tvManager, KivManager* kivManager, const TunerInfo* analogTuner,
                                   QWidget* parent = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    /// False while a feed test runs: the wizard does not close then.
    bool isComplete() const override { return !m_busy; }

    /// Locks the page (Back, the feed buttons) and shows the wait cursor while busy.
    void setBusy(bool busy);
    /// The choice as stored: 0 S-Video, 1 composite, 2 to 4 the antenna channel.
    int feedValue() const { return m_feedValue; }

    QRadioButton* channel2RadioButton() const { return m_channel2; }
    QRadioButton* channel3RadioButton() const { return m_channel3; }
    QRadioButton* channel4RadioButton() const { return m_channel4; }
    QRadioButton* compositeRadioButton() const { return m_composite; }
    QRadioButton* sVideoRadioButton() const { return m_sVideo; }
    TVPreviewWidget* tvPreviewWidget() const { return m_preview; }

signals:
    void startInit();

public slots:
    void stopPreview();
    void testSelectedFeed(bool checked);
    void startInitialization();

private:
    void buildForm();

    const TunerInfo* m_analogTuner{nullptr};
    TVManager* m_tvManager{nullptr};
    KivManager* m_kivManager{nullptr};
    bool m_busy{false};
    bool m_previewStarted{false};
    int m_feedValue{2};

    QGroupBox* m_groupBox{nullptr};
    QLabel* m_messageLabel{nullptr};
    QRadioButton* m_channel2{nullptr};
    QRadioButton* m_channel3{nullptr};
    QRadioButton* m_channel4{nullptr};
    QRadioButton* m_composite{nullptr};
    QRadioButton* m_sVideo{nullptr};
    TVPreviewWidget* m_preview{nullptr};
};
