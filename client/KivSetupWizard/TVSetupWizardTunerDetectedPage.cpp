#include "kiv/setupwizard/TVSetupWizardTunerDetectedPage.h"
#include "kiv/setupwizard/TVSetupWizard.h"
#include "kiv/setupwizard/TunerKind.h"

#include "kiv/launcher/TunerInfo.h"

#include <QGroupBox>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

TVSetupWizardTunerDetectedPage::TVSetupWizardTunerDetectedPage(TVManager* tvManager, int isUnitedStates,
                                                               const TunerInfo* tuner, QWidget* parent)
    : QWizardPage(parent), m_tvManager(tvManager), m_isUnitedStates(isUnitedStates), m_tuner(tuner)
{
    setObjectName(QStringLiteral("TVSetupWizardTunerDetectedPage"));
    resize(420, 250);
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    mainLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("messageGroupBox"));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setObjectName(QStringLiteral("groupBoxLayout"));
    auto* message = new QLabel(group);
    message->setObjectName(QStringLiteral("messageLabel"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    groupLayout->addWidget(message);
    mainLayout->addWidget(group);
    mainLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    if (tuner && TunerKind::isAnalog(tuner->type)) {
        setTitle(tr("Configuring your <span style=\"font-size:13px;\">ANALOG</span> Tuner"));
        message->setText(tr("Kiv detected an <span style=\"font-size:13px;\">ANALOG</span> tuner. Click next to configure."));
    } else {
        setTitle(tr("Configuring your <span style=\"font-size:13px;\">DIGITAL</span> Tuner"));
        message->setText(tr("Kiv detected a <span style=\"font-size:13px;\">DIGITAL</span> tuner. Click next to configure."));
    }
    setSubTitle(tr("Tuner Configuration"));
}

void TVSetupWizardTunerDetectedPage::initializePage()
{
    // Skip passes over this tuner (TVSetupWizard::skip), so it is offered here.
    if (wizard())
        wizard()->setOption(QWizard::HaveCustomButton1, true);
}

bool TVSetupWizardTunerDetectedPage::validatePage()
{
    // The TV-guide module's own guide set-up dialog is not started from here
    // in any country: the provider page covers the one country with listings.
    if (wizard())
        wizard()->setOption(QWizard::HaveCustomButton1, false);
    return true;
}

void TVSetupWizardTunerDetectedPage::cleanupPage()
{
    if (wizard() && TVSetupWizard::backTarget(wizard()) != TVSetupWizard::DigitalTunerDetected)
        wizard()->setOption(QWizard::HaveCustomButton1, false);
}
