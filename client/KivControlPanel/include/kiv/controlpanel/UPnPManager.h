#pragma once
// The local media server's settings as the pages see them: the streaming
// speed of the local network, kept in the registry settings.

#include "kiv/launcher/RegistryInterface.h"

class UPnPManager {
public:
    /// "kiv.streaming.localnetworkspeed"; 0 when absent.
    int getUPnPSpeed() const;
    void setUPnPSpeed(int speed) const;

private:
    RegistryInterface m_registry;
};
