#pragma once
// The client API's switch of the local media server ("KivDMS" on the bus).
// Every failure is a KivAPIException (see KivBusCall).

class VekSatellite;

class KivDMSInterface {
public:
    /// satellite: the program's bus satellite, not owned; may be null.
    explicit KivDMSInterface(VekSatellite* satellite) : m_satellite(satellite) {}

    /// Whether the media server answers on the local network.
    bool isUPnPEnabled() const;
    void enableUPnP(bool enable) const;

private:
    VekSatellite* m_satellite{nullptr};
};
