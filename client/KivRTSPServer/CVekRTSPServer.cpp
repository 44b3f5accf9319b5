#include "kiv/rtsp/CVekRTSPServer.h"

void CVekRTSPServer::DeclareServices()
{
    // The services are declared here, one AddService each.
}
