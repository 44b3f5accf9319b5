/*
 * Lays out the congratulation text shown at the end of the setup; the page holds no input and
 * overrides no step of the wizard.
 */
#include "kiv/setupwizard/FinalSetupWizardKivSetupCompletePage.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

FinalSetupWizardKivSetupCompletePage::FinalSetupWizardKivSetupCompletePage(QWidget* parent) : QWizardPage(parent)
{
    setObjectName(QStringLiteral("FinalSetupWizardKivSetupCompletePage"));
    resize(466, 340);
    setTitle(tr("Kiv Setup Complete"));
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    // Together with the equal stretch added after the group box, this keeps the box centred
    // vertically: 80 spare pixels become 40 above and 40 below.
    mainLayout->addStretch(1);
    auto* groupBox = new QGroupBox(this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setTitle(QString());
    auto* groupBoxLayout = new QVBoxLayout(groupBox);
    groupBoxLayout->setObjectName(QStringLiteral("groupBoxLayout"));
    // Starts from the current margins so that left and right keep the style's values while top and
    // bottom are replaced.
    QMargins margins = groupBoxLayout->contentsMargins();
    margins.setTop(27);
    margins.setBottom(27);
    groupBoxLayout->setContentsMargins(margins);
    m_messageLabel = new QLabel(groupBox);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setText(
        tr("<span style=\"font-family:'Lucida Grande'; font-size:19px; font-weight:600;\">Congratulations!</span><br/>"
           "<br/><span style=\"font-size:13px;font-weight:400;\">You successfully installed and configured Kiv</span>"));
    groupBoxLayout->addWidget(m_messageLabel);
    mainLayout->addWidget(groupBox);
    mainLayout->addStretch(1);
}
