/*
 * Runs the life of the server on its own thread: make CServer, bind its ports, connect the
 * CVekRTSPServer, then stay in Run() until it returns. The stopping thread shares the two pointers
 * and g_stop with it. The order is prepareServerStart(), the thread, requestServerStop(), join,
 * releaseServerObjects(); the last frees what an early return leaves behind.
 */
#include "kiv/rtsp/RTSPServerMain.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ListenAddress.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/rtsp/CServer.h"
#include "kiv/rtsp/CVekRTSPServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <new>

namespace kiv::rtsp {

namespace {

// Guards the globals and orders a stop against their creation: an object
// made after a stop was asked is never started.
std::recursive_mutex g_lock;
CServer* g_server = nullptr;
CVekRTSPServer* g_satellite = nullptr;
// Atomic because RTSPServerMain also reads it outside g_lock, between its slow steps.
std::atomic<bool> g_stop{false};

} // namespace

void lockGlobals() { g_lock.lock(); }
void unlockGlobals() { g_lock.unlock(); }
// Takes no lock: hold lockGlobals() for as long as the pointer is used, since the server is
// deleted under that lock.
CServer* serverGlobal() { return g_server; }

std::string listenAddress()
{
    std::wstring refused;
    const std::string address = kiv::foundation::listenAddress(&refused);
    if (!refused.empty())
        logWarn(L"vek.listenAddress %ls is not an IPv4 address; using %hs", refused.c_str(), kDefaultListenAddress);
    return address;
}

std::wstring directoryHost()
{
    return kiv::foundation::directoryHost();
}

void prepareServerStart()
{
    // Must come before the thread is made; later it could wipe out a stop already asked for.
    g_stop = false;
}

void requestServerStop()
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    g_stop = true;
    if (g_server)
        g_server->Stop();
}

void releaseServerObjects()
{
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // Call after the join, as the thread works through its own copies of these pointers. If it has
    // already freed them, both are null and nothing happens.
    delete g_satellite;
    g_satellite = nullptr;
    delete g_server;
    g_server = nullptr;
}

int RTSPServerMain(PThreadArg)
{
    logInfo(L"Starting rtspServer: rtsp_port: %d, enc_port: %d, num_of_encoders: %d", kRtspPort, kEncoderPort,
            kEncoderCount);
    CServer* server = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(g_lock);
        if (g_stop)
            return 0;
        server = new (std::nothrow) CServer();
        if (!server) {
            logError(L"Allocation of Server failed");
            return 0;
        }
        g_server = server;
    }
    // Binding runs outside the lock, so a stop can get through meanwhile. g_stop is read again
    // below to keep a stop from being logged as a bind failure.
    if (g_stop || server->Initialize(kRtspPort, kEncoderPort, kEncoderCount, listenAddress()) != 0) {
        if (!g_stop)
            logError(L"Failed to bind ports, exiting");
        server->Stop();
        return 0;
    }
    server->setReady(true);

    CVekRTSPServer* satellite = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(g_lock);
        if (!g_stop) {
            satellite = new (std::nothrow) CVekRTSPServer();
            if (!satellite)
                logError(L"Allocation of Vek failed");
            g_satellite = satellite;
        }
    }
    if (!satellite) {
        // Nothing may connect to a server that will never accept.
        server->Stop();
        return 0;
    }
    const std::wstring host = directoryHost();
    // A stop skips the connect and counts as 0, passing the error branch to reach the quiet exit
    // below.
    const LONG connected = g_stop ? 0 : satellite->Connect(host.c_str(), L"RTSPServer");
    if (connected != 0) {
        logError(L"Vek Registration returned %d, exiting", static_cast<int>(connected));
        server->setReady(false);
        server->Stop();
        return 0;
    }
    if (g_stop) {
        server->Stop();
        return 0;
    }

    server->Run();

    std::lock_guard<std::recursive_mutex> hold(g_lock);
    delete g_satellite;
    g_satellite = nullptr;
    delete g_server;
    g_server = nullptr;
    return 0;
}

} // namespace kiv::rtsp
