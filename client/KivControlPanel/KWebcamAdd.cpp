#include "kiv/controlpanel/KWebcamAdd.h"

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

KWebcamAdd* KWebcamAdd::instance()
{
    static KWebcamAdd* page = new KWebcamAdd();
    return page;
}

KWebcamAdd::KWebcamAdd() : KContent(nullptr)
{
    setName(tr("Add an IP Webcam"));
    setupForm();
    m_verify->hide();
    connect(m_cancel, &QPushButton::clicked, this, &KWebcamAdd::slot_cancel);
    connect(m_add, &QPushButton::clicked, this, &KWebcamAdd::slot_addWebcam);
    connect(m_ip, &QLineEdit::returnPressed, this, &KWebcamAdd::slot_addWebcam);
    connect(m_name, &QLineEdit::returnPressed, this, &KWebcamAdd::slot_addWebcam);
}

void KWebcamAdd::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("WebcamAdd"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* group = new QGroupBox(tr("Add an IP Camera"), this);
    group->setObjectName(QStringLiteral("group_general"));
    auto* form = new QFormLayout(group);
    form->setObjectName(QStringLiteral("formLayout"));
    auto* nameLabel = new QLabel(tr("Name :"), group);
    nameLabel->setObjectName(QStringLiteral("label_name"));
    m_name = new QLineEdit(group);
    m_name->setObjectName(QStringLiteral("lineEdit_name"));
    form->addRow(nameLabel, m_name);
    auto* ipLabel = new QLabel(tr("IP : "), group);
    ipLabel->setObjectName(QStringLiteral("label_3"));
    m_ip = new QLineEdit(group);
    m_ip->setObjectName(QStringLiteral("lineEdit_ip"));
    m_ip->setMinimumWidth(150);
    form->addRow(ipLabel, m_ip);
    layout->addWidget(group);

    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("group_buttons"));
    auto* row = new QHBoxLayout(buttons);
    row->setObjectName(QStringLiteral("horizontalLayout_5"));
    row->setContentsMargins(0, 0, 0, 3);
    row->addStretch();
    m_verify = new QPushButton(tr("Verify"), buttons);
    m_verify->setObjectName(QStringLiteral("button_verify"));
    m_cancel = new QPushButton(tr("Cancel"), buttons);
    m_cancel->setObjectName(QStringLiteral("button_cancel"));
    m_add = new QPushButton(tr("Add"), buttons);
    m_add->setObjectName(QStringLiteral("button_add"));
    row->addWidget(m_verify);
    row->addWidget(m_cancel);
    row->addWidget(m_add);
    layout->addWidget(buttons);
    layout->addStretch();
}

void KWebcamAdd::updateController()
{
    m_name->clear();
    m_ip->clear();
    QTimer::singleShot(0, m_name, [this] { m_name->setFocus(); });
}

void KWebcamAdd::slot_cancel()
{
    if (getNavigator())
        getNavigator()->loadPreviousScreen();
}

void KWebcamAdd::slot_addWebcam()
{
    const QString name = m_name->text().trimmed();
    QString address = m_ip->text().trimmed();
    if (name.isEmpty()) {
        PopupManager::critical(this, tr("Error"), tr("The webcam name is empty!"));
        logError(L"[KWebcamAdd::slot_addWebcam] user didn't enter webcam name");
        m_name->setFocus();
        return;
    }
    if (address.isEmpty()) {
        logError(L"[KWebcamAdd::slot_addWebcam] user didn't enter webcam url");
        PopupManager::critical(this, tr("Error"), tr("The IP of the webcam is empty!"));
        m_ip->setFocus();
        return;
    }
    address = WebcamUrl::complete(address);
    const std::wstring logged = WebcamUrl::withoutUserInfo(address).toStdWString();
    if (!WebcamUrl::isValid(address)) {
        PopupManager::critical(this, tr("Error"), tr("Invalid url, example : http://192.168.0.1/cam.cgi"));
        logError(L"[KWebcamAdd::slot_addWebcam] user entered a wrong webcam url : %ls", logged.c_str());
        m_ip->setFocus();
        return;
    }
    try {
        Webcam webcam;
        webcam.setName(name.toStdWString());
        webcam.setUrl(address.toStdWString());
        getController()->getWebcamManager()->addIPWebcam(getController()->getSessionManager()->getLogin(), webcam);
        logInfo(L"[KWebcamAdd::slot_addWebcam] Added IP Webcam, name = %ls, url = %ls ", webcam.getName().c_str(),
                logged.c_str());
    } catch (const KivAPIException& error) {
        PopupManager::critical(this, tr("Error"), tr("Cannot Add webcam : "));
        logError(L"[KWebcamAdd::slot_addWebcam] Cannot add webcam : %ls", error.getMessage());
    }
    slot_cancel();
}
