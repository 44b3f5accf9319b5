#pragma once
// The RTSP server's thread and its two module-wide objects, the server and
// the satellite. The thread binds the listener, connects the satellite and
// runs the accept loop; a stop asked at any step ends it promptly.

#include "kiv/foundation/PThreadDelegate.h"

#include <string>

class CServer;
class CVekRTSPServer;

namespace kiv::rtsp {

/// Compiled-in start values.
constexpr int kRtspPort = 954;
constexpr int kEncoderPort = 30001;
constexpr int kEncoderCount = 15;

/// Registry key and values the start-up reads.
constexpr const wchar_t* kConfigKey = L"Software\\Dorvane\\Kiv\\Config";
constexpr const wchar_t* kListenAddressValue = L"vek.listenAddress";
constexpr const char* kDefaultListenAddress = "127.0.0.1";

/// The thread body: the start-up steps, the accept loop, then the clean-up.
int RTSPServerMain(PThreadArg);

/// Prepares a new start: clears an earlier stop request.
void prepareServerStart();
/// Asks the thread to stop at its next step and stops a running server.
void requestServerStop();
/// Deletes what a failed start left in the globals; after the thread ended.
void releaseServerObjects();

/// Runs f with the server global (may be null) under the module lock.
template <typename F>
auto withServer(F f) -> decltype(f(static_cast<CServer*>(nullptr)));

/// The address the listener binds: vek.listenAddress when it is an IPv4
/// address, else 127.0.0.1.
std::string listenAddress();
/// The bus directory's host: vekDirectory.host, else the listen address.
std::wstring directoryHost();

/// Locks and unlocks the module lock that guards the two globals.
void lockGlobals();
void unlockGlobals();
CServer* serverGlobal();

template <typename F>
auto withServer(F f) -> decltype(f(static_cast<CServer*>(nullptr)))
{
    struct Hold {
        Hold() { lockGlobals(); }
        ~Hold() { unlockGlobals(); }
    } hold;
    return f(serverGlobal());
}

} // namespace kiv::rtsp
