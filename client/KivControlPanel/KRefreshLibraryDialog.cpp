#include "kiv/controlpanel/KRefreshLibraryDialog.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/IndexingWidget.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/SystemTaskInterface.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace {
// The log-on task of the version before 2.50.
const wchar_t* const kPreviousLogonTask = L"KivLogonStartup";
} // namespace

KRefreshLibraryDialog::KRefreshLibraryDialog(QWidget* parent, ControlPanelController* controller, int mode)
    : QDialog(parent), m_controller(controller), m_mode(mode)
{
    setObjectName(QStringLiteral("RefreshLibraryDialog"));
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("groupBox"));
    group->setGeometry(10, 10, 481, 122);
    auto* layout = new QVBoxLayout(group);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_indexingWidget = new IndexingWidget(group);
    m_indexingWidget->setObjectName(QStringLiteral("indexingWidget"));
    layout->addWidget(m_indexingWidget);
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    m_buttonBox->setCenterButtons(false);
    m_buttonBox->setGeometry(18, 140, 481, 32);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);

    connect(m_indexingWidget, &IndexingWidget::indexingComplete, this, &KRefreshLibraryDialog::slot_indexingFinished);
    connect(m_indexingWidget, &IndexingWidget::indexingFailed, this, &KRefreshLibraryDialog::slot_indexingFailed);
    connect(this, &QDialog::rejected, this, &KRefreshLibraryDialog::stopIndexing);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(500, 175);
    setMaximumSize(500, 175);
    if (m_mode == kIndexing) {
        setWindowTitle(tr("Refreshing Kiv Library"));
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                       Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint);
    } else {
        setWindowTitle(tr("Upgrading Kiv Database..."));
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint |
                       Qt::MSWindowsFixedSizeDialogHint);
        m_buttonBox->hide();
    }
}

void KRefreshLibraryDialog::startIndexing()
{
    try {
        m_indexingWidget->init(m_controller->getMediaManager());
        // In upgrade mode the media library is already at work.
        if (m_mode == kIndexing)
            m_controller->getKivManager()->startIndexing();
        m_indexingWidget->startUpdatingGUI();
        logDebug(L"Starting Indexing...");
    } catch (const KivAPIException& e) {
        PopupManager::critical(this, tr("Error"), tr("Cannot start indexing, quitting application..."));
        logError(L"[KRefreshLibraryDialog::startIndexing] - %ls", e.getMessage());
        m_indexingWidget->stopUpdatingGUI();
    }
    if (m_mode == kUpgrade)
        migrateLogonTask();
}

void KRefreshLibraryDialog::migrateLogonTask() const
{
    const RegistryInterface registry;
    if (!registry.isVista() && !registry.isWindows7())
        return;
    logInfo(L"Updating auto start field from 2.01 to 2.50 (Vista and Win7 Only)");
    const SystemTaskInterface tasks;
    if (!tasks.isTaskPresent(kPreviousLogonTask))
        return;
    logDebug(L"Auto Start was enabled, creating 2.5 task");
    try {
        tasks.deleteTask(kPreviousLogonTask);
        tasks.enableVistaStartup(true);
    } catch (const KivAPIException& e) {
        logError(L"[KRefreshLibraryDialog::migrateLogonTask] cannot move the log-on task: %ls", e.getMessage());
    }
}

void KRefreshLibraryDialog::slot_indexingFinished()
{
    logDebug(L"Indexing finished...");
    accept();
}

void KRefreshLibraryDialog::slot_indexingFailed()
{
    logError(L"[KRefreshLibraryDialog::slot_indexingFailed] the library stopped answering about indexing");
    PopupManager::critical(this, tr("Error"), tr("Indexing failed: the media library does not answer."));
    slot_indexingFinished();
}

void KRefreshLibraryDialog::stopIndexing()
{
    logDebug(L"Stopping Indexing...");
    m_indexingWidget->stopUpdatingGUI();
    try {
        m_controller->getKivManager()->stopIndexing();
    } catch (const KivAPIException&) {
        // Stopping never fails visibly: the user only wants the dialog gone.
    }
    logDebug(L"Indexing stopped.");
}

void KRefreshLibraryDialog::keyPressEvent(QKeyEvent* event)
{
    event->ignore();
}

void KRefreshLibraryDialog::closeEvent(QCloseEvent* event)
{
    stopIndexing();
    event->accept();
}
