#include "kiv/controlpanel/ControlPanelController.h"

#include "kiv/controlpanel/ControlPanelVekCtl.h"
#include "kiv/controlpanel/MediaManager.h"
#include "kiv/controlpanel/ThreadInitController.h"
#include "kiv/controlpanel/UPnPManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/PreferencesManager.h"
#include "kiv/launcher/SessionManager.h"
#include "kiv/launcher/TVManager.h"
#include "kiv/launcher/WebcamManager.h"

#include <QEventLoop>
#include <QTimer>

ControlPanelController::ControlPanelController()
{
    m_satellite = std::make_unique<ControlPanelVekCtl>();
    m_media = std::make_unique<MediaManager>(m_satellite.get());
    m_kivManager = std::make_unique<KivManager>(m_satellite.get());
    m_tv = std::make_unique<TVManager>(m_satellite.get());
    m_upnp = std::make_unique<UPnPManager>(m_satellite.get());
    m_kivApi = std::make_unique<KivAPI>(m_satellite.get());
    m_preferences = std::make_unique<PreferencesManager>();
    m_session = std::make_unique<SessionManager>(m_satellite.get());
    m_webcams = std::make_unique<WebcamManager>(m_satellite.get());
    m_initThread = std::make_unique<ThreadInitController>(m_satellite.get(), ControlPanelVekCtl::kName);
    // Direct: the slot runs on the start-up thread and only stores the result.
    connect(m_initThread.get(), &ThreadInitController::signal_connexionFinished, this,
            &ControlPanelController::slot_connexionFinished, Qt::DirectConnection);
    m_initThread->start(QThread::InheritPriority);
}

ControlPanelController::~ControlPanelController()
{
    const wchar_t* prefix = L"[ControlPanelController::~ControlPanelController] ";
    logDebug(L"%lsdeleting control panel controller", prefix);
    const auto drop = [prefix](const wchar_t* what, auto& manager) {
        if (!manager)
            return;
        logDebug(L"%lsdeleting %ls...", prefix, what);
        manager.reset();
    };
    drop(L"media manager", m_media);
    drop(L"kiv manager", m_kivManager);
    drop(L"tv manager", m_tv);
    drop(L"upnp manager", m_upnp);
    drop(L"user account manager", m_kivApi);
    drop(L"settings manager", m_preferences);
    drop(L"session manager", m_session);
    drop(L"webcam manager", m_webcams);
    // The start-up thread uses the satellite: it ends before the satellite goes.
    m_initThread->wait();
    if (m_satellite->isConnected()) {
        logDebug(L"%lsdisconnecting from Vek...", prefix);
        m_satellite->Disconnect();
    }
    logDebug(L"%lsdeleting Vek Controller...", prefix);
    m_satellite.reset();
    logDebug(L"%lsdeleting init thread...", prefix);
    m_initThread.reset();
}

void ControlPanelController::slot_connexionFinished(int result)
{
    PScopedLock lock(m_lock);
    m_connectionState = result;
}

int ControlPanelController::connectionState()
{
    PScopedLock lock(m_lock);
    return m_connectionState;
}

bool ControlPanelController::waitForConnection()
{
    int state = kUnknown;
    do {
        QEventLoop loop;
        QTimer::singleShot(kPollMs, &loop, &QEventLoop::quit);
        loop.exec();
        state = connectionState();
    } while (state == kUnknown);
    return state == kConnected;
}
