/*
 * Shows a page with a centred tuner name that stands for either the set top box feed step or the
 * channels listing step, depending on the kind given at construction. Entering and leaving the
 * page switches custom buttons on the owning wizard.
 */
#include "kiv/setupwizard/TVSetupWizardChannelsPlaceholderPage.h"
#include "kiv/setupwizard/TunerKind.h"

#include "kiv/launcher/TunerInfo.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWizard>

TVSetupWizardChannelsPlaceholderPage::TVSetupWizardChannelsPlaceholderPage(const TunerInfo* tuner, bool channelsOnly,
                                                                           Kind kind, QWidget* parent)
    : QWizardPage(parent), m_tuner(tuner), m_channelsOnly(channelsOnly), m_kind(kind)
{
    setObjectName(kind == Feed ? QStringLiteral("TVSetupWizardSetTopBoxFeedPage")
                               : QStringLiteral("TVSetupWizardChannelsListingPage"));
    // A null tuner counts as digital here and in cleanupPage(), and gets an empty name label.
    const bool analog = tuner && TunerKind::isAnalog(tuner->type);
    setTitle(analog ? tr("Configuring your <span style=\"font-size:13px;\">ANALOG</span> Tuner")
                    : tr("Configuring your <span style=\"font-size:13px;\">DIGITAL</span> Tuner"));
    setSubTitle(kind == Feed ? tr("Set top box feed") : tr("Channels listing"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tuner ? QString::fromStdWString(tuner->name) : QString(), this);
    label->setObjectName(QStringLiteral("tunerNameLabel"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

void TVSetupWizardChannelsPlaceholderPage::initializePage()
{
    // wizard() is null until the page has been added to a wizard, hence the check.
    if (m_kind == Channels && m_channelsOnly && wizard())
        wizard()->setOption(QWizard::HaveCustomButton2, true);
}

void TVSetupWizardChannelsPlaceholderPage::cleanupPage()
{
    // Back to a digital tuner's first page, which offers Skip.
    if (m_kind == Channels && wizard() && !(m_tuner && TunerKind::isAnalog(m_tuner->type)))
        wizard()->setOption(QWizard::HaveCustomButton1, true);
}

void TVSetupWizardChannelsPlaceholderPage::setBusy(bool busy)
{
    m_busy = busy;
    // QWizard asks isComplete() again on this signal, so m_busy has to be set before it.
    emit completeChanged();
}
