#pragma once
// What the stream proxy's tests, the relay script's stand-in and the relay
// benchmark share: power management that never touches the system, a direct
// relay whose engine is a fixed port on 127.0.0.1, and a loopback listener
// on a free port.

#include "kiv/streamerproxy/DirectStreamProxy.h"
#include "kiv/streamerproxy/StreamProxyManager.h"

#include "kiv/power/PowerManagement.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace kiv::streamerproxy::test {

/// Standby is neither blocked nor allowed: no system call.
class QuietPower : public kiv::power::PowerManagement {
public:
    QuietPower() : PowerManagement(nullptr, nullptr) {}
    void blockStandby() override {}
    void allowStandby() override {}
};

/// A direct relay that "starts" every stream, as streamId, on the engine at
/// enginePort.
class FixedEngineRelay : public DirectStreamProxy {
public:
    FixedEngineRelay(int socket, StreamProxyManager* manager, uint16_t enginePort, int32_t streamId = 1)
        : DirectStreamProxy(socket, manager), m_enginePort(enginePort), m_startedId(streamId)
    {
    }
    int LaunchStream() override
    {
        m_encoderHost = "127.0.0.1";
        m_encoderPort = m_enginePort;
        m_streamId = m_startedId;
        return 0;
    }

private:
    uint16_t m_enginePort;
    int32_t m_startedId;
};

/// A listening socket on 127.0.0.1 and a free port (in port).
inline int listenLoopback(uint16_t& port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(s, SOMAXCONN);
    socklen_t size = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return s;
}

} // namespace kiv::streamerproxy::test
