#include "kiv/controlpanel/KWebcamEdit.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/controlpanel/WebcamUrl.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/SessionManager.h"
#include "kiv/launcher/WebcamManager.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

KWebcamEdit* KWebcamEdit::instance()
{
    static KWebcamEdit* page = new KWebcamEdit();
    return page;
}

KWebcamEdit::KWebcamEdit() : KContent(nullptr)
{
    setName(tr("Edit Webcam"));
    setAccessibleName(tr("Edit Webcam"));
    setupForm();
    connect(m_cancel, &QPushButton::clicked, this, &KWebcamEdit::slot_cancel);
    connect(m_update, &QPushButton::clicked, this, &KWebcamEdit::slot_modify);
    connect(m_ip, &QLineEdit::returnPressed, this, &KWebcamEdit::slot_modify);
    connect(m_name, &QLineEdit::returnPressed, this, &KWebcamEdit::slot_modify);
}

void KWebcamEdit::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("WebcamEdit"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* group = new QGroupBox(tr("Edit a Webcam"), this);
    group->setObjectName(QStringLiteral("group_general"));
    auto* form = new QFormLayout(group);
    form->setObjectName(QStringLiteral("formLayout_3"));
    auto* nameLabel = new QLabel(tr("Name :"), group);
    nameLabel->setObjectName(QStringLiteral("label_name"));
    m_name = new QLineEdit(group);
    m_name->setObjectName(QStringLiteral("lineEdit_name"));
    form->addRow(nameLabel, m_name);
    auto* ipLabel = new QLabel(tr("IP:"), group);
    ipLabel->setObjectName(QStringLiteral("label_ip"));
    m_ip = new QLineEdit(group);
    m_ip->setObjectName(QStringLiteral("lineEdit_ip"));
    form->addRow(ipLabel, m_ip);
    layout->addWidget(group);
    layout->addStretch();

    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("group_buttons"));
    auto* row = new QHBoxLayout(buttons);
    row->setObjectName(QStringLiteral("horizontalLayout_7"));
    row->setContentsMargins(0, 0, 0, 3);
    row->addStretch();
    m_cancel = new QPushButton(tr("Cancel"), buttons);
    m_cancel->setObjectName(QStringLiteral("button_cancel"));
    m_update = new QPushButton(tr("Update"), buttons);
    m_update->setObjectName(QStringLiteral("button_update"));
    row->addWidget(m_cancel);
    row->addWidget(m_update);
    layout->addWidget(buttons);
}

void KWebcamEdit::updateController()
{
    QTimer::singleShot(0, m_name, [this] { m_name->setFocus(); });
}

void KWebcamEdit::setWebcam(const Webcam* webcam)
{
    m_shownUrl.clear();
    if (!webcam) {
        logError(L"[KWebcamEdit::setWebcam] The webcam provided is NULL!");
        m_webcam.reset();
        return;
    }
    m_webcam = *webcam;
    m_name->setText(QString::fromStdWString(webcam->getName()));
    if (webcam->isIP()) {
        m_shownUrl = WebcamUrl::withoutUserInfo(QString::fromStdWString(webcam->getUrl()));
        m_ip->setEnabled(true);
        m_ip->setText(m_shownUrl);
    } else {
        m_ip->setEnabled(false);
        m_ip->clear();
    }
}

void KWebcamEdit::slot_cancel()
{
    if (getNavigator())
        getNavigator()->loadPreviousScreen();
}

void KWebcamEdit::slot_modify()
{
    if (!m_webcam) {
        slot_cancel();
        return;
    }
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        PopupManager::critical(this, tr("Error"), tr("The webcam name is empty!"));
        logError(L"[KWebcamEdit::slot_modify] User didn't fill the webcam name");
        m_name->setFocus();
        return;
    }
    Webcam changed = *m_webcam;
    if (changed.isIP()) {
        const QString typed = m_ip->text().trimmed();
        if (typed.isEmpty()) {
            PopupManager::critical(this, tr("Error"), tr("The IP of the webcam is empty!"));
            logError(L"[KWebcamEdit::slot_modify] User didn't fill the webcam url");
            m_ip->setFocus();
            return;
        }
        // The field shows the address without its user-info: left as shown,
        // the stored address keeps the credentials the stream needs.
        const QString address = typed == m_shownUrl ? QString::fromStdWString(m_webcam->getUrl())
                                                    : WebcamUrl::complete(typed);
        const std::wstring logged = WebcamUrl::withoutUserInfo(address).toStdWString();
        if (!WebcamUrl::isValid(address)) {
            PopupManager::critical(this, tr("Error"), tr("Invalid url, example : http://192.168.0.1/cam.cgi"));
            logError(L"[KWebcamEdit::slot_modify] User entered an invalid webcam url : %ls", logged.c_str());
            m_ip->setFocus();
            return;
        }
        changed.setUrl(address.toStdWString());
        logInfo(L"[KWebcamEdit::slot_modify] Changed IP Webcam url to %ls", logged.c_str());
    }
    changed.setName(name.toStdWString());
    logInfo(L"[KWebcamEdit::slot_modify] Changed Webcam name to %ls", changed.getName().c_str());
    try {
        getController()->getWebcamManager()->editWebcam(getController()->getSessionManager()->getLogin(), changed);
        m_webcam = changed;
    } catch (const KivAPIException& error) {
        PopupManager::critical(this, tr("Error"), tr("Cannot update the webcam, ") + tr("an error occured."));
        logError(L"[KWebcamEdit::slot_modify] Cannot update webcam : %ls", error.getMessage());
    }
    slot_cancel();
}
