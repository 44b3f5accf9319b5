#include "kiv/controlpanel/KMediaServer.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/UPnPManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPIException.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

QLabel* wrappedLabel(const char* name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    return label;
}

QGroupBox* group(const char* name, const QString& title, const char* layoutName, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(QLatin1String(name));
    (new QVBoxLayout(box))->setObjectName(QLatin1String(layoutName));
    return box;
}

} // namespace

KMediaServer* KMediaServer::instance()
{
    static KMediaServer* page = new KMediaServer();
    return page;
}

KMediaServer::KMediaServer() : KContent(nullptr)
{
    setName(tr("Media Server"));
    setupForm();
    m_groupSpeed->hide();
    m_groupDefaultUser->hide();
    if (!m_checkBox->isChecked()) {
        m_buttonAdvanced->hide();
        m_groupSpeed->hide();
    }
    connect(m_buttonAdvanced, &QPushButton::clicked, this, &KMediaServer::slot_loadAdvanced);
    connect(m_slider, &QSlider::valueChanged, this, &KMediaServer::slot_speedSliderUpdated);
    connect(m_textSpeed, &QLineEdit::textChanged, this, &KMediaServer::slot_speedTextUpdated);
    connect(m_slider, &QSlider::sliderReleased, this, &KMediaServer::slot_sliderReleased);
    connect(m_textSpeed, &QLineEdit::selectionChanged, this, &KMediaServer::slot_speedTextClicked);
    connect(m_checkBox, &QCheckBox::stateChanged, this, &KMediaServer::slot_enableChanged);
}

void KMediaServer::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MediaServer"));
    resize(675, 472);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    m_groupEnable = group("group_enableMediaServer", tr("General"), "verticalLayout_5", this);
    m_groupEnable->setAccessibleName(tr("general"));
    auto* label = wrappedLabel("label_mediaServer",
                               tr("Enable your Media Server to allow Kiv to communicate with your Xbox 360, PS3 and other DLNA "
                                  "Services."),
                               m_groupEnable);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_groupEnable->layout()->addWidget(label);
    m_checkBox = new QCheckBox(tr("Enable Media Server"), m_groupEnable);
    m_checkBox->setObjectName(QStringLiteral("checkBox_mediaServer"));
    m_checkBox->setAccessibleName(tr("enable media server"));
    m_groupEnable->layout()->addWidget(m_checkBox);
    layout->addWidget(m_groupEnable);

    m_groupDefaultUser = group("group_defaulUser", tr("Default User"), "verticalLayout_2", this);
    m_groupDefaultUser->layout()->addWidget(
        wrappedLabel("label_defaultUser", tr("Choose the default user to connect to your media server."), m_groupDefaultUser));
    m_comboDefaultUser = new QComboBox(m_groupDefaultUser);
    m_comboDefaultUser->setObjectName(QStringLiteral("comboBox_defaultUser"));
    m_comboDefaultUser->setMinimumWidth(150);
    m_groupDefaultUser->layout()->addWidget(m_comboDefaultUser);
    layout->addWidget(m_groupDefaultUser);

    m_groupSpeed = group("group_speed", tr("Connection Speed"), "verticalLayout_4", this);
    m_groupSpeed->setAccessibleName(tr("connection speed"));
    m_groupSpeed->layout()->addWidget(wrappedLabel(
        "label_speed", tr("Select your network connection speed between your kiv server and your game console."), m_groupSpeed));
    auto* row = new QWidget(m_groupSpeed);
    row->setObjectName(QStringLiteral("widget"));
    row->setMinimumHeight(50);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    auto* sliderArea = new QWidget(row);
    sliderArea->setObjectName(QStringLiteral("horizontalWidget"));
    // Wide enough for the slider placed 10 pixels in.
    sliderArea->setMinimumSize(220, 35);
    sliderArea->setMaximumWidth(250);
    m_slider = new QSlider(Qt::Horizontal, sliderArea);
    m_slider->setObjectName(QStringLiteral("slider_speed"));
    m_slider->setRange(500, 6000);
    m_slider->setTickPosition(QSlider::TicksBelow);
    m_slider->setTickInterval(1000);
    m_slider->setGeometry(10, 10, 209, 30);
    m_slider->setWhatsThis(tr("connection speed"));
    auto* scale = new QWidget(sliderArea);
    scale->setObjectName(QStringLiteral("horizontalLayoutWidget"));
    scale->setGeometry(10, 30, 210, 48);
    auto* scaleLayout = new QHBoxLayout(scale);
    scaleLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    scaleLayout->setContentsMargins(0, 0, 0, 0);
    const struct {
        const char* name;
        QString text;
        Qt::Alignment alignment;
    } marks[] = {{"label", tr("worse"), Qt::AlignLeft}, {"label_3", tr("good"), Qt::AlignHCenter},
                 {"label_4", tr("best"), Qt::AlignRight}};
    for (const auto& mark : marks) {
        auto* markLabel = new QLabel(mark.text, scale);
        markLabel->setObjectName(QLatin1String(mark.name));
        markLabel->setAlignment(mark.alignment | Qt::AlignVCenter);
        scaleLayout->addWidget(markLabel);
    }
    // The slider's area holds the scale below it, which reaches 78 pixels down.
    sliderArea->setMinimumHeight(78);
    rowLayout->addWidget(sliderArea);
    m_textSpeed = new QLineEdit(row);
    m_textSpeed->setObjectName(QStringLiteral("text_speed"));
    m_textSpeed->setMaxLength(4);
    m_textSpeed->setAccessibleName(tr("connection speed"));
    rowLayout->addWidget(m_textSpeed);
    auto* kbps = new QLabel(tr("Kbps"), row);
    kbps->setObjectName(QStringLiteral("label_kbps"));
    rowLayout->addWidget(kbps);
    m_groupSpeed->layout()->addWidget(row);
    layout->addWidget(m_groupSpeed);

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("horizontalLayout_4"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_buttonAdvanced = new QPushButton(QCoreApplication::translate("MediaServer", "Advanced"), this);
    m_buttonAdvanced->setObjectName(QStringLiteral("button_advanced"));
    m_buttonAdvanced->setAccessibleName(tr("simple/advanced mode"));
    m_buttonAdvanced->setAccessibleDescription(tr("switch between simple and advanced mode"));
    buttons->addWidget(m_buttonAdvanced);
    layout->addLayout(buttons);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void KMediaServer::updateController()
{
    if (getNavigator())
        connect(getNavigator(), &KScreenNavigator::goBackRequested, this, &KContent::leavePage, Qt::UniqueConnection);
    m_upnp = getController() ? getController()->getUPnPManager() : nullptr;
    if (!m_upnp)
        return;
    try {
        const bool enabled = m_upnp->isUPnPEnabled();
        logInfo(L"[KMediaServer::updateController] UPnP Enabled checkbox set to %ls", enabled ? L"true" : L"false");
        m_checkBox->setChecked(enabled);
    } catch (const KivAPIException& e) {
        logError(L"[KMediaServer::updateController] Cannot set UPnP checkbox, an error occured : %ls", e.getMessage());
    }
    m_comboDefaultUser->clear();
    const int speed = m_upnp->getUPnPSpeed();
    logInfo(L"[KMediaServer::updateController] Speed slider has value %i", speed);
    if (speed > 0) {
        m_slider->setValue(speed);
        m_textSpeed->setText(QString::number(speed));
    } else {
        // No speed set caps no stream: the slider's best end, and no number.
        m_slider->setValue(m_slider->maximum());
        const QSignalBlocker quiet(m_textSpeed);
        m_textSpeed->clear();
    }
    m_shownEnabled = m_checkBox->isChecked();
    m_shownSpeed = m_slider->value();
}

bool KMediaServer::commitChanges()
{
    if (!m_upnp)
        return true;
    // Only what the user changed is sent: the switch is a request to the
    // media server and the speed a setting that caps every stream.
    const bool enable = m_checkBox->isChecked();
    if (enable != m_shownEnabled) {
        try {
            logInfo(L"[KMediaServer::commitChanges] Enable UPnP set to %ls", enable ? L"true" : L"false");
            m_upnp->enableUPnP(enable);
            m_shownEnabled = enable;
        } catch (const KivAPIException& e) {
            logError(L"[KMediaServer::commitChanges] An error occured when setting upnp info %ls", e.getMessage());
            // The user must learn that the media server kept its state.
            QMessageBox box(QMessageBox::Warning, tr("Media Server"),
                            tr("The media server could not be switched: ") + QString::fromWCharArray(e.getMessage()),
                            QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText);
            box.exec();
            return true;
        }
    }
    if (m_slider->value() != m_shownSpeed) {
        try {
            logInfo(L"[KMediaServer::commitChanges] Changing upnp speed to %i", m_slider->value());
            m_upnp->setUPnPSpeed(m_slider->value());
            m_shownSpeed = m_slider->value();
        } catch (const KivAPIException& e) {
            logError(L"[KMediaServer::commitChanges] An error occured when setting upnp info %ls", e.getMessage());
        }
    }
    return true;
}

void KMediaServer::slot_enableChanged(int state)
{
    m_buttonAdvanced->setVisible(state != 0);
    m_groupSpeed->setVisible(state != 0 && m_advancedShown);
}

void KMediaServer::slot_loadAdvanced()
{
    if (m_groupSpeed->isVisible()) {
        m_groupSpeed->hide();
        m_buttonAdvanced->setText(QCoreApplication::translate("MediaServer", "Advanced"));
        m_advancedShown = false;
        return;
    }
    m_advancedShown = true;
    m_buttonAdvanced->setText(tr("Simple"));
    m_groupSpeed->show();
}

void KMediaServer::slot_speedSliderUpdated(int value)
{
    m_textSpeed->setText(QString::number(value));
}

void KMediaServer::slot_speedTextUpdated(QString text)
{
    // Text that is no number reads as 0; the slider keeps itself within its range.
    m_slider->setValue(text.toInt());
}

void KMediaServer::slot_speedTextClicked()
{
    m_textSpeed->clear();
    m_slider->setValue(m_slider->minimum());
}

void KMediaServer::slot_sliderReleased()
{
    if (!m_upnp)
        return;
    try {
        m_upnp->setUPnPSpeed(m_slider->value());
        m_shownSpeed = m_slider->value();
    } catch (const KivAPIException& e) {
        logError(L"[KMediaServer::slot_sliderReleased] An error occured when setting upnp speed %ls", e.getMessage());
    }
}
