#pragma once
// The local media server as the pages see it: its switch on the local
// network, asked of the media server over the bus, and the streaming speed of
// the local network, kept in the registry settings. Every failure is a
// KivAPIException.

#include "kiv/launcher/KivDMSInterface.h"
#include "kiv/launcher/RegistryInterface.h"

class VekSatellite;

class UPnPManager {
public:
    /// satellite: the program's bus satellite, not owned; may be null.
    explicit UPnPManager(VekSatellite* satellite) : m_dms(satellite) {}

    bool isUPnPEnabled() const { return m_dms.isUPnPEnabled(); }
    void enableUPnP(bool enable) const { m_dms.enableUPnP(enable); }
    /// "kiv.streaming.localnetworkspeed"; 0 when absent.
    int getUPnPSpeed() const;
    void setUPnPSpeed(int speed) const;

private:
    RegistryInterface m_registry;
    KivDMSInterface m_dms;
};
