#pragma once
// The one object through which the control panel's pages reach the rest of
// the system: it owns the bus satellite, the thread that connects it at
// start-up and the client-side managers the pages ask for.

#include "kiv/foundation/PMutex.h"

#include <QObject>

#include <memory>

class ControlPanelVekCtl;
class KivAPI;
class MediaManager;
class ThreadInitController;
class UPnPManager;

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
    UPnPManager* getUPnPManager() const { return m_upnp.get(); }
    KivAPI* getKivAPI() const { return m_kivApi.get(); }
    ControlPanelVekCtl* getSatellite() const { return m_satellite.get(); }

public slots:
    void slot_connexionFinished(int result);

private:
    std::unique_ptr<ControlPanelVekCtl> m_satellite;
    std::unique_ptr<ThreadInitController> m_initThread;
    std::unique_ptr<MediaManager> m_media;
    std::unique_ptr<UPnPManager> m_upnp;
    std::unique_ptr<KivAPI> m_kivApi;
    PMutex m_lock;
    int m_connectionState{kUnknown};
};
