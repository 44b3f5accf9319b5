#include "kiv/streamerproxy/StreamProxyStartup.h"

#include "kiv/streamerproxy/CKivStreamerInterface.h"
#include "kiv/streamerproxy/CKivTrayInterface.h"
#include "kiv/streamerproxy/CVekCtl.h"
#include "kiv/streamerproxy/DirectStreamListener.h"
#include "kiv/streamerproxy/DirectStreamProxy.h"
#include "kiv/streamerproxy/NamedThreads.h"
#include "kiv/streamerproxy/RouterPortMapping.h"
#include "kiv/streamerproxy/ServerStreamProxy.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/UpnpThreads.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/module/CSSLSocket.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/system/CCPUManagementImpl.h"
#include "kiv/system/CPerformancesImpl.h"
#include "kiv/foundation/ListenAddress.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

namespace kiv::streamerproxy {

namespace {

// The built-in stream proxy hosts are deployment settings, empty here.
const wchar_t kBuiltInProxyHost[] = L"";
const wchar_t kBuiltInProxy2Host[] = L"";

std::atomic<bool> g_connected{false};
std::atomic<bool> g_shuttingDown{false};
std::atomic<StreamProxyManager*> g_manager{nullptr};
std::unique_ptr<CVekCtl> g_satellite;
std::unique_ptr<PThread> g_startupThread;
std::mutex g_listenerLock; // the listener and whether stopping has begun
std::unique_ptr<DirectStreamListener> g_directListener;
bool g_listenerClosed = false;

// Closes the direct ports, and their forwardings go, while the router is still known.
void closeDirectListener()
{
    std::lock_guard<std::mutex> hold(g_listenerLock);
    g_listenerClosed = true;
    g_directListener.reset();
}
PCondMutex g_startupDone{false};
std::mutex g_addressLock;
std::wstring g_proxyAddress;
std::wstring g_proxy2Address;

std::wstring directoryHost()
{
    return kiv::foundation::directoryHost();
}

std::wstring proxyAddress(const wchar_t* name, const wchar_t* builtInHost)
{
    std::wstring address;
    if (registryGetString(kVekClientKey, name, address))
        return address;
    address = defaultAddress(builtInHost, StreamProxyManager::kDefaultProxyPort);
    writeRegistryString(kVekClientKey, name, address);
    return address;
}

boost::shared_ptr<kiv::system::CPerformancesImpl::CCPUManagementImpl> cpuManager()
{
    return kiv::system::CPerformances::getInstance()->getCPUManagementImpl();
}

void startUpnpThreads()
{
    if (g_shuttingDown)
        return;
    if (!startNamedThread(&upnpAvMain, 0, "UPnPavMain"))
        logError(L"Could not start UPnP A/V thread");
    startNamedThread(&upnpAvSearchStop, 0, "UPnPavSearchStopThread");
    if (!isUPnPEnabled()) {
        markGatewaySearchDone();
        return;
    }
    if (g_shuttingDown)
        return;
    if (!startNamedThread(&upnpGatewayMain, 0, "UPnPMain"))
        logError(L"Could not start UPnP thread");
    startNamedThread(&upnpGatewaySearchStop, 0, "UPnPgwSearchStopThread");
}

int startupThread(PThreadArg)
{
    CKivStreamerInterface::getInstance().start();
    logDebug(L"Connecting to VekDirectory...");
    const LONG result = g_shuttingDown ? 1 : connectSatellite();
    if (result != 0) {
        logFatal(L"Register returned 0x%x", static_cast<unsigned>(result));
        quitStreamProxyModule();
        g_startupDone.signal();
        return 0;
    }
    logDebug(L"Register returned 0");
    StreamProxyManager* manager = StreamProxyManager::getInstance(g_satellite.get());
    g_manager = manager;
    DWORD speed = 0;
    if (readRegistryDWORD(kVekClientKey, L"Speed", speed) && speed != 0)
        logDebug(L"Upload Speed set to %dkbps", static_cast<int>(speed));
    if (!g_shuttingDown) {
        cpuManager()->startSampling(1000, 5);
        // Players behind the stream server get their relays from the link's packets.
        ServerStreamProxy::attach(*manager);
        manager->Init(g_shuttingDown);
        // Each player accepted on a direct port gets its relay (which takes
        // the socket) with a thread of its own.
        manager->directConnection = [manager](int socket, const sockaddr_in&, uint16_t) {
            return DirectStreamProxy::accept(socket, manager) != nullptr;
        };
        {
            std::lock_guard<std::mutex> hold(g_listenerLock);
            if (!g_listenerClosed)
                g_directListener = std::make_unique<DirectStreamListener>(*manager);
        }
        manager->mapWakeOnLan = [] { RouterPortMapping::instance().mapWakeOnLan(); };
        manager->unmapWakeOnLan = [] { RouterPortMapping::instance().unmapWakeOnLan(); };
        startUpnpThreads();
        // The ports open now, not at the first player's registration: a
        // renderer's saved URL names them before anyone registers, and a
        // registration that came while the listener was being made waits
        // for this set-up.
        if (!g_shuttingDown)
            manager->restartDirectSetup();
    }
    g_startupDone.signal();
    return 0;
}

} // namespace

int initializeStreamProxySSL()
{
    logInfo(L"Multithreaded SSL");
    // OpenSSL 3 registers no zlib method: the link runs uncompressed, as it
    // always can; nothing is wrong.
    logInfo(L"No zlib compression in this SSL library: links run uncompressed");
    return CSSLSocket::initializeSSL();
}

LONG connectSatellite()
{
    try {
        g_satellite = std::make_unique<CVekCtl>();
    } catch (const std::exception& e) {
        logError(L"The satellite could not be made: %s", e.what());
        return 1;
    }
    const std::wstring host = directoryHost();
    const LONG result = g_satellite->Connect(host.c_str(), CVekCtl::kSatelliteName);
    if (result == 0)
        g_connected = true;
    return result;
}

bool getStreamProxyAddress()
{
    std::lock_guard<std::mutex> lock(g_addressLock);
    g_proxyAddress = proxyAddress(L"proxy", kBuiltInProxyHost);
    g_proxy2Address = proxyAddress(L"proxy2", kBuiltInProxy2Host);
    return true;
}

int startStreamProxy()
{
    g_shuttingDown = false;
    g_startupDone.reset();
    {
        std::lock_guard<std::mutex> hold(g_listenerLock);
        g_listenerClosed = false;
    }
    resetControlPoints();
    initializeStreamProxySSL();
    getStreamProxyAddress();
    g_startupThread = std::make_unique<PThread>(&startupThread);
    return 0;
}

void stopStreamProxy()
{
    logInfo(L"Exiting StreamProxy");
    if (StreamProxyManager* manager = g_manager.load())
        manager->stopAll = true;
    closeDirectListener();
    stopGatewayControlPoint();
    stopAvControlPoint();
    g_shuttingDown = true;
    auto disconnect = [] {
        if (g_connected.exchange(false)) {
            g_satellite->Disconnect();
            logInfo(L"Vek Shutdown");
        }
    };
    disconnect();
    CKivStreamerInterface::getInstance().stop();
    if (g_startupThread) {
        g_startupThread->join();
        g_startupThread.reset();
    }
    // Work that start-up finished after the first checks is undone here.
    disconnect();
    closeDirectListener();
    stopGatewayControlPoint();
    stopAvControlPoint();
    if (StreamProxyManager* manager = g_manager.exchange(nullptr)) {
        removePortMappings(manager->mmsPort, manager->rtspPort, manager->udpPort);
        manager->stop = true;
        manager->directSetupChanged = true;
        manager->serverConnectionChanged = true;
        StreamProxyManager::destroyInstance();
    }
    cpuManager()->stopSampling();
    joinRegisteredThreads();
    g_satellite.reset();
}

bool isStreamProxyConnected() { return g_connected; }

StreamProxyManager* startedManager() { return g_manager; }

bool waitStartupFinished(int ms) { return g_startupDone.waitFor(ms); }

} // namespace kiv::streamerproxy
