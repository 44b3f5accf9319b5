#include "kiv/controlpanel/KTuners.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/SessionManager.h"
#include "kiv/launcher/TVManager.h"

#include <QGroupBox>
#include <QLabel>
#include <QTableWidgetItem>
#include <QVBoxLayout>

KTuners* KTuners::instance()
{
    static KTuners* page = new KTuners();
    return page;
}

KTuners::KTuners() : KContent(nullptr)
{
    setName(tr("TV Tuners"));
    setupForm();
    m_table->setButtonsVisible(false, true, false);
    m_table->setEditButtonText(tr("Start Wizard"));
    connect(m_table, &AreTable::editClicked, this, &KTuners::slot_editClicked);
    connect(m_table, &AreTable::refreshClicked, this, &KTuners::slot_refreshClicked);
    connect(m_table, &AreTable::rowChanged, this, &KTuners::slot_selectionChanged);
}

void KTuners::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Tuners"));
    resize(487, 363);
    setAccessibleName(tr("manage your tv tuners"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* group = new QGroupBox(QString(), this);
    group->setObjectName(QStringLiteral("group_general"));
    auto* inner = new QVBoxLayout(group);
    inner->setObjectName(QStringLiteral("verticalLayout_3"));
    auto* label = new QLabel(tr("List of available tuners :"), group);
    label->setObjectName(QStringLiteral("label_2"));
    label->setWordWrap(true);
    inner->addWidget(label);
    m_table = new AreTable(group);
    m_table->setObjectName(QStringLiteral("areTable"));
    m_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_table->setMaximumHeight(150);
    inner->addWidget(m_table);
    layout->addWidget(group);
    layout->addStretch();
}

void KTuners::updateController() { refreshList(); }

void KTuners::refreshList()
{
    if (isDebugLogEnabled())
        logInfo(L"[KTuners::refreshList] Updating table...");
    try {
        const std::wstring login = getController()->getSessionManager()->getLogin();
        std::unique_ptr<TunerInfo> analog = getController()->getTVManager()->getAnalogTuner(login);
        std::unique_ptr<TunerInfo> digital = getController()->getTVManager()->getDigitalTuner(login);
        // The old tuners live until the rows that point to them are gone.
        m_table->clear();
        m_analog = std::move(analog);
        m_digital = std::move(digital);
        const QFont font = QTableWidgetItem().font();
        if (!m_analog && !m_digital) {
            // A computer without a tuner is no fault of the system.
            logInfo(L"\t No TV Tuner detected");
            m_table->showMessage(tr("No Tuner has been detected"));
        } else {
            if (m_analog)
                m_table->addRow(tr("Analog Tuner") + QStringLiteral(" (") + QString::fromStdWString(m_analog->name) +
                                    QStringLiteral(")"),
                                nullptr, font, m_analog.get());
            if (m_digital)
                m_table->addRow(tr("Digital Tuner") + QStringLiteral(" (") + QString::fromStdWString(m_digital->name) +
                                    QStringLiteral(")"),
                                nullptr, font, m_digital.get());
            m_table->hideMessage();
        }
    } catch (const KivAPIException& error) {
        PopupManager::critical(this, tr("Error"), tr("Cannot get tuner list,") + tr("an error occured."));
        logError(L"[KTuners::refreshList] Cannot get tuners : %ls", error.getMessage());
    }
    m_table->setEditButtonEnabled(false);
}

void KTuners::slot_selectionChanged(int row)
{
    m_table->setEditButtonEnabled(row >= 0 && row < m_table->rowCount() && m_table->itemAt(row).item &&
                                  m_table->itemAt(row).item->text() != tr("No Tuner has been detected"));
}

void KTuners::slot_editClicked(AreTableItem areTableItem)
{
    const auto* tuner = static_cast<const TunerInfo*>(areTableItem.userData);
    if (!tuner)
        return;
    try {
        const std::wstring login = getController()->getSessionManager()->getLogin();
        if (tuner->type == L"analog" || tuner->type == L"digital")
            getController()->getKivManager()->startTVSetupWizard(login, tuner->type);
    } catch (const KivAPIException& error) {
        PopupManager::critical(this, tr("Error"), tr("Cannot launch TV Wizard"));
        logError(L"[KTuners::slot_editClicked] Cannot start tv wizard : %ls", error.getMessage());
    }
}

void KTuners::slot_refreshClicked()
{
    if (isDebugLogEnabled())
        logInfo(L"[KTuners::slot_refreshClicked] Reseting tuner list...");
    PopupManager::waitingStart(tr("Refreshing TV Tuners ..."));
    try {
        getController()->getTVManager()->detectTuners();
    } catch (const KivAPIException& error) {
        PopupManager::waitingStop();
        PopupManager::critical(this, tr("Error"), tr("Cannot refresh tuners,") + tr("an error occured."));
        logError(L"[KTuners::slot_refreshClicked] Cannot refresh tuners : %ls", error.getMessage());
    }
    refreshList();
    PopupManager::waitingStop();
}
