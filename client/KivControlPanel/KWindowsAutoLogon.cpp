#include "kiv/controlpanel/KWindowsAutoLogon.h"

#include "kiv/controlpanel/AutoLogonManager.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/CBBLog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

KWindowsAutoLogon* KWindowsAutoLogon::instance()
{
    static KWindowsAutoLogon* dialog = new KWindowsAutoLogon();
    return dialog;
}

KWindowsAutoLogon::KWindowsAutoLogon() : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setupForm();
    connect(m_ok, &QPushButton::clicked, this, &KWindowsAutoLogon::slot_setAutoLogon);
    connect(m_cancel, &QPushButton::clicked, this, &KWindowsAutoLogon::slot_cancel);
    m_login->setText(AutoLogonManager::currentUser());
}

void KWindowsAutoLogon::setupForm()
{
    setObjectName(QStringLiteral("WindowsAutoLogon"));
    setWindowTitle(QStringLiteral("Kiv"));
    resize(406, 176);
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    auto* right = new QWidget(this);
    right->setObjectName(QStringLiteral("rightContent"));
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    rightLayout->setContentsMargins(0, 0, 0, rightLayout->contentsMargins().bottom());
    layout->addWidget(right);

    auto* group = new QGroupBox(tr("Windows Login Information"), right);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* form = new QFormLayout(group);
    form->setObjectName(QStringLiteral("formLayout"));
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(30);
    m_label = new QLabel(tr("Kiv will run with this account when you are not logged in"), group);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setWordWrap(true);
    form->setWidget(0, QFormLayout::SpanningRole, m_label);
    auto* loginLabel = new QLabel(tr("Windows Login :"), group);
    loginLabel->setObjectName(QStringLiteral("label_login"));
    m_login = new QLineEdit(group);
    m_login->setObjectName(QStringLiteral("lineEdit_login"));
    // The service can only run as the user running this program.
    m_login->setReadOnly(true);
    loginLabel->setBuddy(m_login);
    form->addRow(loginLabel, m_login);
    auto* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_ok = new QPushButton(tr("OK"), group);
    m_ok->setObjectName(QStringLiteral("button_ok"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(tr("Cancel"), group);
    m_cancel->setObjectName(QStringLiteral("button_cancel"));
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    form->setLayout(2, QFormLayout::SpanningRole, buttons);
    rightLayout->addWidget(group);
}

bool KWindowsAutoLogon::isAutoLogonSet() const { return AutoLogonManager::instance()->isAutoLogonSet(); }

bool KWindowsAutoLogon::disableAutoLogon(QString& error) { return AutoLogonManager::instance()->removeAutoLogon(error); }

void KWindowsAutoLogon::slot_setAutoLogon()
{
    QString error;
    if (AutoLogonManager::instance()->setAutoLogon(error)) {
        accept();
        return;
    }
    PopupManager::critical(this, tr("Error"),
                           tr("Cannot set Kiv to load when you're not logged in, ") + tr("an error occured.") +
                               QStringLiteral("\n") + error);
    logError(L"[KWindowsAutoLogon::slot_setAutoLogon] Cannot set auto logon : %ls", error.toStdWString().c_str());
}

void KWindowsAutoLogon::slot_cancel() { reject(); }

void KWindowsAutoLogon::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    QTimer::singleShot(0, m_ok, [this] { m_ok->setFocus(); });
}
