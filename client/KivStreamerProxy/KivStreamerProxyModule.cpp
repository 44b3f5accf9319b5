#include "kiv/streamerproxy/KivStreamerProxyModule.h"

#include "kiv/streamerproxy/CKivTrayInterface.h"
#include "kiv/streamerproxy/StreamProxyStartup.h"

#include <new>

namespace kiv::streamerproxy {

KivStreamerProxyModule::KivStreamerProxyModule() : KivModuleBaseQT(L"KivStreamerProxy")
{
    setStreamProxyModuleQuit([this] { quit(); });
}

KivStreamerProxyModule::~KivStreamerProxyModule()
{
    shutdown();
    setStreamProxyModuleQuit({});
}

bool KivStreamerProxyModule::initialize(const std::wstring&)
{
    m_started = true;
    startStreamProxy();
    return true;
}

void KivStreamerProxyModule::shutdown()
{
    if (!m_started)
        return;
    m_started = false;
    stopStreamProxy();
}

} // namespace kiv::streamerproxy

KivModuleBaseQT* newKivStreamerProxyModule() { return new (std::nothrow) kiv::streamerproxy::KivStreamerProxyModule(); }
