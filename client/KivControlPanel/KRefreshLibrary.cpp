#include "kiv/controlpanel/KRefreshLibrary.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/IndexingWidget.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivManager.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

KRefreshLibrary* KRefreshLibrary::instance()
{
    static KRefreshLibrary* page = new KRefreshLibrary();
    return page;
}

KRefreshLibrary::KRefreshLibrary() : KContent(nullptr)
{
    setName(tr("Refreshing Library"));
    setObjectName(QStringLiteral("RefreshLibrary"));
    setAccessibleName(tr("Refreshing Library"));
    resize(526, 351);
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("rightContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    contentLayout->setSpacing(20);
    contentLayout->setContentsMargins(0, 0, 0, contentLayout->contentsMargins().bottom());
    auto* group = new QGroupBox(content);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_indexingWidget = new IndexingWidget(group);
    m_indexingWidget->setObjectName(QStringLiteral("indexingWidget"));
    m_indexingWidget->setAccessibleName(QCoreApplication::translate("RefreshLibrary", "indexing, please wait..."));
    groupLayout->addWidget(m_indexingWidget);
    contentLayout->addWidget(group);
    contentLayout->addStretch();
    layout->addWidget(content);
    connect(m_indexingWidget, &IndexingWidget::indexingComplete, this, &KRefreshLibrary::slot_indexingFinished);
    connect(m_indexingWidget, &IndexingWidget::indexingFailed, this, &KRefreshLibrary::slot_indexingFinished);
}

void KRefreshLibrary::updateController()
{
    m_indexingWidget->init(getController()->getMediaManager());
    if (getNavigator())
        getNavigator()->disableBackButton();
    try {
        getController()->getKivManager()->startIndexing();
        m_indexingWidget->startUpdatingGUI();
        logDebug(L"Starting Indexing...");
    } catch (const KivAPIException& e) {
        PopupManager::critical(this, tr("Error"), tr("Cannot refresh library, ") + tr("an error occured."));
        logError(L"[KRefreshLibrary::updateController] cannot refresh library : %ls", e.getMessage());
        m_indexingWidget->stopUpdatingGUI();
    }
}

bool KRefreshLibrary::commitChanges()
{
    m_indexingWidget->stopUpdatingGUI();
    return true;
}

void KRefreshLibrary::slot_indexingFinished()
{
    logDebug(L"Indexing finished...");
    if (m_quitOnExit) {
        logDebug(L"quitOnExit set, quitting application...");
        QCoreApplication::exit(0);
        return;
    }
    if (getNavigator()) {
        getNavigator()->loadPreviousScreen();
        getNavigator()->enableBackButton();
    }
}
