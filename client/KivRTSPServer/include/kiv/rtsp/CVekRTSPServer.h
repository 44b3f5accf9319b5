#pragma once
// The RTSP server's bus satellite "RTSPServer". Its services reach the server
// through the module's server global.

#include "kiv/vek/VekSatellite.h"

class CVekRTSPServer : public VekSatellite {
public:
    CVekRTSPServer() = default;
    ~CVekRTSPServer() override = default;

protected:
    void DeclareServices() override;
};
