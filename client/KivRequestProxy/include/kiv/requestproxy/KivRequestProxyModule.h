#pragma once
// The request proxy module KivRequestProxy.so (a plain module, log
// "KivRequestProxy.log"): puts the satellite "AllTzMediaProxy" on the bus.

#include "kiv/module/KivModuleBase.h"

#include <memory>

class KivRequestProxySatellite;

class KivRequestProxyModule : public KivModuleBase {
public:
    KivRequestProxyModule();
    ~KivRequestProxyModule() override;

    /// Connects the satellite; false (the module keeps no services) when the
    /// directory cannot be reached.
    bool start(const std::wstring& arguments) override;
    /// Deletes the satellite: its services go, its zip builds stop.
    void stop() override;

    /// "vekDirectory.host" under Software\Dorvane\Kiv\Config, else the bus's
    /// "vek.listenAddress", else 127.0.0.1.
    static std::wstring directoryHost();

private:
    std::unique_ptr<KivRequestProxySatellite> m_satellite;
};
