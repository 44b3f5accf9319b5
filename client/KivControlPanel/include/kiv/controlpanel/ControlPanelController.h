#pragma once
// The one object through which the control panel's pages reach the rest of
// the system: it owns the bus satellite, the thread that connects it at
// start-up and the client-side managers the pages ask for.

#include "kiv/foundation/PMutex.h"

#include <QObject>

#include <memory>

class ControlPanelVekCtl;
class KivAPI;
class KivManager;
class MediaManager;
class PreferencesManager;
class SessionManager;
class ThreadInitController;
class TVManager;
class UPnPManager;
class WebcamManager;

class ControlPanelController : public QObject {
    Q_OBJECT
public:
    /// Connection states.
    enum { kUnknown = 0, kConnected = 1, kFailed = 2 };
    static constexpr int kPollMs = 200;

    /// Creates the managers and starts connecting the satellite.
    ControlPanelController();
    /// Disconnects a connected satellite.
    ~ControlPanelController() override;

    /// Waits until the start-up thread has reported, keeping the calling
    /// thread's events going (a GUI keeps painting); true when connected.
    bool waitForConnection();
    int connectionState();

    MediaManager* getMediaManager() const { return m_media.get(); }
    KivManager* getKivManager() const { return m_kivManager.get(); }
    TVManager* getTVManager() const { return m_tv.get(); }
    UPnPManager* getUPnPManager() const { return m_upnp.get(); }
    KivAPI* getKivAPI() const { return m_kivApi.get(); }
    PreferencesManager* getPreferencesManager() const { return m_preferences.get(); }
    SessionManager* getSessionManager() const { return m_session.get(); }
    WebcamManager* getWebcamManager() const { return m_webcams.get(); }
    ControlPanelVekCtl* getSatellite() const { return m_satellite.get(); }

public slots:
    void slot_connexionFinished(int result);

private:
    std::unique_ptr<ControlPanelVekCtl> m_satellite;
    std::unique_ptr<ThreadInitController> m_initThread;
    std::unique_ptr<MediaManager> m_media;
    std::unique_ptr<KivManager> m_kivManager;
    std::unique_ptr<TVManager> m_tv;
    std::unique_ptr<UPnPManager> m_upnp;
    std::unique_ptr<KivAPI> m_kivApi;
    std::unique_ptr<PreferencesManager> m_preferences;
    std::unique_ptr<SessionManager> m_session;
    std::unique_ptr<WebcamManager> m_webcams;
    PMutex m_lock;
    int m_connectionState{kUnknown};
};
