#pragma once
// The stream proxy's messages to the tray icon, and the module's own end
// when its start-up fails.

#include <functional>
#include <string>

namespace kiv::streamerproxy {

class CKivTrayInterface {
public:
    /// Status values the proxy sends.
    static constexpr int kNoWarning = 0;
    static constexpr int kFirewallWarning = 7;

    /// Sends "SetKivStatus" [status, text] without waiting: 0 or E_FAIL.
    static int SetConnectionStatus(int status, const std::wstring& text);
};

/// Installs what quitStreamProxyModule calls: the module object's quit, set
/// by start-up once the module object exists (an empty function clears it).
void setStreamProxyModuleQuit(std::function<void()> quit);
/// Ends the module's event loop when the module object exists; else nothing.
void quitStreamProxyModule();

} // namespace kiv::streamerproxy
