#pragma once
// The stream proxy's check of direct streaming on the local network, asked
// by the setup wizard once the system is up.

class VekSatellite;

class KivStreamProxyInterface {
public:
    /// satellite: the program's bus satellite, not owned; may be null.
    explicit KivStreamProxyInterface(VekSatellite* satellite) : m_satellite(satellite) {}

    /// Without a stream relay set (RegistryInterface::isStreamRelaySet) only
    /// logs that local players are served directly. Otherwise sends
    /// "CheckStreaming" to "KivStreamProxy". Its code 21 throws
    /// KivAPIDirectStreamFailedException (421); another non-zero code or a bus
    /// error in the answer is only logged, since streaming may still work. No
    /// satellite or an undelivered request throws KivAPIReInstallException.
    void checkDirectStreaming() const;

private:
    VekSatellite* m_satellite{nullptr};
};
