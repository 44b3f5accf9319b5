#include "kiv/controlpanel/ThreadInitController.h"

#include "kiv/controlpanel/ControlPanelVekCtl.h"
#include "kiv/foundation/CBBLog.h"

ThreadInitController::ThreadInitController(ControlPanelVekCtl* satellite, const std::wstring& satelliteName)
    : m_satellite(satellite), m_satelliteName(satelliteName)
{
}

void ThreadInitController::run()
{
    logInfo(L"[ThreadInitController] Starting connexion to vek");
    if (m_satellite->connectWithRetry(m_satelliteName) == -1) {
        logError(L"[ThreadInitController] Connexion to the vek timed out");
        emit signal_connexionFinished(kFailed);
        return;
    }
    logInfo(L"[ThreadInitController] Connexion to the vek established");
    emit signal_connexionFinished(kConnected);
}
