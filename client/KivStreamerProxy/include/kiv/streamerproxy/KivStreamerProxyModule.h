#pragma once
// The stream proxy's module object: its log is "KivStreamerProxy.log";
// initialisation starts the stream proxy, shutdown stops it.

#include "kiv/module/KivModuleBaseQT.h"

#include <string>

namespace kiv::streamerproxy {

class KivStreamerProxyModule : public KivModuleBaseQT {
public:
    /// The module named "KivStreamerProxy"; the start-up thread can end it.
    KivStreamerProxyModule();
    ~KivStreamerProxyModule() override;

    /// Starts the stream proxy; true whatever happens (the arguments are unused).
    bool initialize(const std::wstring& arguments) override;
    /// Stops the stream proxy.
    void shutdown() override;

private:
    bool m_started{false};
};

} // namespace kiv::streamerproxy

/// A new module object, or null.
KivModuleBaseQT* newKivStreamerProxyModule();
