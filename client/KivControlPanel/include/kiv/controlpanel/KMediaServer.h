#pragma once
// The media server page: switches the local media server on the local
// network on or off and, in its advanced view, sets the speed the system
// assumes between this computer and the players (500 to 6000 Kbps).

#include "kiv/controlpanel/KContent.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSlider;
class UPnPManager;

class KMediaServer : public KContent {
    Q_OBJECT
public:
    /// The process-wide page, created on first use.
    static KMediaServer* instance();
    KMediaServer();

    void updateController() override;
    /// Sends the switch and the speed where they differ from what the page
    /// showed; always true, so the page is left.
    bool commitChanges() override;

public slots:
    void slot_loadAdvanced();
    void slot_speedSliderUpdated(int value);
    void slot_speedTextUpdated(QString text);
    void slot_speedTextClicked();
    void slot_sliderReleased();
    void slot_enableChanged(int state);

private:
    void setupForm();

    QGroupBox* m_groupEnable{nullptr};
    QCheckBox* m_checkBox{nullptr};
    QGroupBox* m_groupDefaultUser{nullptr};
    QComboBox* m_comboDefaultUser{nullptr};
    QGroupBox* m_groupSpeed{nullptr};
    QSlider* m_slider{nullptr};
    QLineEdit* m_textSpeed{nullptr};
    QPushButton* m_buttonAdvanced{nullptr};
    bool m_advancedShown{false};
    UPnPManager* m_upnp{nullptr};
    /// The switch and the slider as last shown or stored.
    bool m_shownEnabled{false};
    int m_shownSpeed{0};
};
