#include "kiv/controlpanel/KWebcams.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/KWebcamAdd.h"
#include "kiv/controlpanel/KWebcamEdit.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/SessionManager.h"
#include "kiv/launcher/WebcamManager.h"

#include <QGroupBox>
#include <QLabel>
#include <QTableWidgetItem>
#include <QVBoxLayout>

KWebcams* KWebcams::instance()
{
    static KWebcams* page = new KWebcams();
    return page;
}

KWebcams::KWebcams() : KContent(nullptr)
{
    setName(tr("Webcams"));
    setupForm();
    m_table->setSecondColumnWidth(0);
    connect(m_table, &AreTable::addClicked, this, &KWebcams::slot_addWebcam);
    connect(m_table, &AreTable::editClicked, this, &KWebcams::slot_editWebcam);
    connect(m_table, &AreTable::removeClicked, this, &KWebcams::slot_deleteWebcam);
    connect(m_table, &AreTable::refreshClicked, this, &KWebcams::slot_refreshClicked);
    connect(m_table, &AreTable::rowChanged, this, &KWebcams::slot_selectionChanged);
}

void KWebcams::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Webcams"));
    setAccessibleName(tr("Webcam"));
    setAccessibleDescription(tr("Manage your local or network webcams"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto* group = new QGroupBox(QString(), this);
    group->setObjectName(QStringLiteral("group_general"));
    auto* inner = new QVBoxLayout(group);
    inner->setObjectName(QStringLiteral("verticalLayout_2"));
    auto* label = new QLabel(tr("List of available webcams :"), group);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    inner->addWidget(label);
    m_table = new AreTable(group);
    m_table->setObjectName(QStringLiteral("areTable"));
    m_table->setMaximumHeight(150);
    inner->addWidget(m_table);
    layout->addWidget(group);
    layout->addStretch();
}

std::wstring KWebcams::login() const { return getController()->getSessionManager()->getLogin(); }

QString KWebcams::noWebcamText() const { return tr("No Webcam detected, hit refresh to look for webcams"); }

void KWebcams::updateController() { refreshList(); }

void KWebcams::refreshList()
{
    logDebug(L"[KWebcams::refreshList] Updating table...");
    try {
        // The rows and the list they point into change together: the old
        // list lives until the old rows are gone.
        std::list<Webcam> fresh = getController()->getWebcamManager()->getWebcams(login());
        m_table->clear();
        m_webcams = std::move(fresh);
        const QFont font = QTableWidgetItem().font();
        if (!m_webcams.empty()) {
            logInfo(L"[KWebcams::refreshList] List of webcams detected :");
            for (Webcam& webcam : m_webcams) {
                logInfo(L"[KWebcams::refreshList] \t\t%ls", webcam.getName().c_str());
                m_table->addRow(QString::fromStdWString(webcam.getName()), nullptr, font, &webcam);
            }
            m_table->setButtonsEnabled(true, true, true);
            m_table->hideMessage();
        } else {
            logInfo(L"[KWebcams::refreshList] No webcam detected");
            m_table->showMessage(noWebcamText());
        }
    } catch (const KivAPIException& error) {
        PopupManager::critical(this, tr("Error"), tr("Cannot retrieve webcam list, ") + tr("an error occured."));
        logError(L"[KWebcams::refreshList] Cannot get webcam list : %ls", error.getMessage());
    }
    m_table->setButtonsEnabled(true, false, false);
}

void KWebcams::slot_selectionChanged(int row)
{
    const bool usable = row >= 0 && row < m_table->rowCount() && m_table->itemAt(row).item &&
                        m_table->itemAt(row).item->text() != noWebcamText();
    m_table->setButtonsEnabled(true, usable, usable);
}

void KWebcams::slot_refreshClicked()
{
    logDebug(L"Refreshing/Reseting webcam list...");
    PopupManager::waitingStart(tr("Refreshing webcams..."));
    try {
        getController()->getWebcamManager()->detectWebcams(login());
        refreshList();
    } catch (const KivAPIException& error) {
        PopupManager::waitingStop();
        PopupManager::critical(this, tr("Error"), tr("Cannot refresh webcams, ") + tr("an error occured."));
        logError(L"[KWebcams::refreshList] Cannot refresh webcams : %ls", error.getMessage());
    }
    PopupManager::waitingStop();
}

void KWebcams::slot_addWebcam()
{
    KWebcamAdd* page = KWebcamAdd::instance();
    page->setController(getController());
    page->setNavigator(getNavigator());
    getNavigator()->loadNextScreen(page, true, true);
}

void KWebcams::slot_editWebcam(AreTableItem areTableItem)
{
    KWebcamEdit* page = KWebcamEdit::instance();
    page->setNavigator(getNavigator());
    page->setController(getController());
    page->setWebcam(static_cast<const Webcam*>(areTableItem.userData));
    getNavigator()->loadNextScreen(page, true, true);
}

void KWebcams::slot_deleteWebcam(AreTableItem areTableItem, int /*row*/)
{
    const auto* webcam = static_cast<const Webcam*>(areTableItem.userData);
    if (!webcam || !areTableItem.item)
        return;
    const QString question = tr("Are you sure you want to delete webcam : ") + areTableItem.item->text() + QStringLiteral("?");
    if (!PopupManager::question(this, tr("Deletion Confirmation"), question))
        return;
    try {
        getController()->getWebcamManager()->removeWebcam(login(), *webcam);
    } catch (const KivAPIException& error) {
        PopupManager::critical(this, tr("Error"), tr("Cannot remove webcam, ") + tr("an error occured."));
        logError(L"[KWebcams::slot_deleteWebcam] Cannot remove webcam : %ls", error.getMessage());
    }
    refreshList();
}
