#include "kiv/setupwizard/WizardMediaSourcesController.h"

#include "kiv/controlpanel/IndexingWidget.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivManager.h"

#include "kiv/foundation/CBBLog.h"

bool WizardMediaSourcesController::startIndexing()
{
    if (!m_manager || !m_indexingWidget) {
        logError(L"[MediaSourcesController::startIndexing] kivManager or indexingWidget is NULL");
        return false;
    }
    logDebug(L"[MediaSourcesController::startIndexing] trying to start indexing");
    try {
        m_manager->startIndexing();
    } catch (const KivAPIException& e) {
        logError(L"[MediaSourcesController::startIndexing] error occurred while starting indexing, exception message: %ls",
                 e.getMessage());
        return false;
    }
    logDebug(L"[MediaSourcesController::startIndexing] started indexing properly");
    logDebug(L"[MediaSourcesController::startIndexing] starting indexing GUI update thread");
    m_indexingWidget->startUpdatingGUI();
    return true;
}

bool WizardMediaSourcesController::stopIndexing()
{
    logDebug(L"[MediaSourcesController::stopIndexing] trying to stop indexing");
    // The caller may run before page 1 handed over a widget: nothing to stop then.
    if (m_indexingWidget)
        m_indexingWidget->stopUpdatingGUI();
    try {
        if (!m_manager)
            throw KivAPIException(-1, L"no manager");
        m_manager->stopIndexing();
    } catch (const KivAPIException& e) {
        logError(L"[MediaSourcesController::stopIndexing] error occurred while stopping indexing, exception message: %ls",
                 e.getMessage());
        return false;
    }
    logDebug(L"[MediaSourcesController::stopIndexing] indexing successfully stopped");
    return true;
}

void WizardMediaSourcesController::hideMacWarning()
{
    if (m_indexingWidget)
        m_indexingWidget->setMacWarningVisible(false);
}
