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
    logDebug(L"%lsdeleting media manager...", prefix);
    m_media.reset();
    logDebug(L"%lsdeleting kiv manager...", prefix);
    m_kivManager.reset();
    logDebug(L"%lsdeleting tv manager...", prefix);
    m_tv.reset();
    logDebug(L"%lsdeleting upnp manager...", prefix);
    m_upnp.reset();
    logDebug(L"%lsdeleting user account manager...", prefix);
    m_kivApi.reset();
    logDebug(L"%lsdeleting settings manager...", prefix);
    m_preferences.reset();
    logDebug(L"%lsdeleting session manager...", prefix);
    m_session.reset();
    logDebug(L"%lsdeleting webcam manager...", prefix);
    m_webcams.reset();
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
