#pragma once
// What the UPnP framework's tests share: a plain HTTP client and listener
// over sockets, SOAP requests, and test-only services with the names and
// serviceIds of the media server's ContentDirectory and ConnectionManager.

#include "kiv/dms/UpnpService.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace upnptest {

/// Sends raw to host:port and returns everything read until the peer closes
/// (at most timeoutMs); empty when no connection was made.
std::string httpExchange(const std::string& host, uint16_t port, const std::string& raw, int timeoutMs = 5000);
/// A GET of path, with extra header lines (each ending in "\r\n").
std::string httpGet(const std::string& host, uint16_t port, const std::string& path, const std::string& headers = "");
/// The status code of a response; 0 when there is none.
int httpStatus(const std::string& response);
/// The body of a response.
std::string httpBody(const std::string& response);
/// One HTTP message read from fd: its head and the body its Content-Length
/// gives; without one, a request ends with its head and an answer with the
/// stream. Less when fd closes or timeoutMs passes first.
std::string readHttpMessage(int fd, int timeoutMs, bool request);
/// A SOAP POST of action of serviceType to path with argument elements args.
std::string soapCall(const std::string& host, uint16_t port, const std::string& path, const std::string& serviceType,
                     const std::string& action, const std::string& args, const std::string& headers = "");

/// A one-connection HTTP listener on a loopback address (127.0.0.1 unless
/// given) that answers 200 OK.
class OneShotListener {
public:
    explicit OneShotListener(const char* address = "127.0.0.1");
    ~OneShotListener();
    uint16_t port() const { return m_port; }
    /// The request received within timeoutMs; empty when none came.
    std::string receive(int timeoutMs);

private:
    int m_socket{-1};
    uint16_t m_port{0};
};

/// Test-only services named as the media server's own: "ContentDirectory"
/// (one action, "GetSearchCapabilities", answering an empty SearchCaps) and
/// "ConnectionManager" (no action); both keep the base's subscription rules.
boost::shared_ptr<UpnpService> makeContentDirectory();
/// The "X-Kiv-Probe" header and the user agent that the ContentDirectory's
/// last action saw through UpnpGetHeader and UpnpGetUserAgent ("<none>"
/// when absent).
std::pair<std::string, std::string> lastActionHeaders();
boost::shared_ptr<UpnpService> makeConnectionManager();

} // namespace upnptest
