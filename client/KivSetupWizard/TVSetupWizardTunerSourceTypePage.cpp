#include "kiv/setupwizard/TVSetupWizardTunerSourceTypePage.h"
#include "kiv/setupwizard/TVQuestionForm.h"
#include "kiv/setupwizard/WizardMessageBox.h"

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/TVManager.h"

#include "kiv/foundation/CBBLog.h"

#include <QRadioButton>

TVSetupWizardTunerSourceTypePage::TVSetupWizardTunerSourceTypePage(TVManager* tvManager, QWidget* parent)
    : QWizardPage(parent), m_tvManager(tvManager)
{
    setObjectName(QStringLiteral("TVSetupWizardTunerSourceTypePage"));
    TVQuestionForm form(this, QStringLiteral("verticalLayout"), 65, tr("Is your Tuner plugged to a Cable or an antenna ?"),
                        QStringLiteral("cableRadioButton"), tr("Cable"), QStringLiteral("antennaRadioButton"), tr("Antenna"));
    m_cable = form.first;
    m_antenna = form.second;
    setTitle(tr("Configuring your <span style=\"font-size:13px;\">ANALOG</span> Tuner"));
    setSubTitle(tr("Source type selection"));
}

void TVSetupWizardTunerSourceTypePage::initializePage()
{
    if (m_tvManager->getTunerInput() != 0)
        m_antenna->setChecked(true);
    else
        m_cable->setChecked(true);
}

bool TVSetupWizardTunerSourceTypePage::validatePage()
{
    try {
        m_tvManager->setTunerInput(m_antenna->isChecked() ? 1 : 0);
        return true;
    } catch (const KivAPIException& e) {
        logError(L"[TVSetupWizardTunerSourceTypePage::validatePage], error while setting tuner input in registries: exception message %ls",
                 e.getMessage());
        WizardMessageBox::error(this, tr("Unable to validate your settings"));
        return false;
    }
}
