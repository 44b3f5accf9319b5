/*
 * Gives the UPnP tests a bare HTTP client over sockets, a listener that takes one request at a
 * time, and two small services to publish. httpGet and soapCall build the text of a request and
 * leave the connection to httpExchange; httpStatus and httpBody take the answer apart. Network
 * failures are not thrown but come back as an empty or shortened string, which httpStatus turns
 * into 0. The ContentDirectory here notes two headers of each call in a pair guarded by a lock,
 * and lastActionHeaders reads them from the test's thread.
 */
#include "UpnpTestSupport.h"

#include "kiv/dms/UpnpAdapter.h"
#include "kiv/upnp/UpnpStack.h"

#include <upnp/upnptools.h>

#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

namespace upnptest {

namespace {

// Collects bytes until the peer closes, an error occurs or the time is up, and returns what has
// come so far in each case.
std::string readUntilClosed(int fd, int timeoutMs)
{
    std::string out;
    // One deadline for the whole answer: a peer that sends a byte now and then cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// The action handler writes the pair on a thread of the library while a test may be reading it.
std::mutex g_headersLock;
std::pair<std::string, std::string> g_headers;

const char kMinimalScpd[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
                            "<specVersion><major>1</major><minor>0</minor></specVersion><actionList/>"
                            "<serviceStateTable/></scpd>";
const char kContentDirectoryType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";

class TestContentDirectory : public UpnpService {
public:
    TestContentDirectory()
        : UpnpService(kContentDirectoryType, "urn:upnp-org:serviceId:ContentDirectory", "ContentDirectory", kMinimalScpd)
    {
        addAction("GetSearchCapabilities", [](UpnpActionRequest* request) {
            std::string probe = "<none>", agent = "<none>";
            UpnpGetHeader("X-Kiv-Probe", probe);
            UpnpGetUserAgent(agent);
            {
                // Stores both values in one step, so a reader never sees the probe of one call
                // with the agent of another.
                std::lock_guard<std::mutex> hold(g_headersLock);
                g_headers = {probe, agent};
            }
            IXML_Document* result = upnpadapter::actionResult(request);
            UpnpAddToActionResponse(&result, "GetSearchCapabilities", kContentDirectoryType, "SearchCaps", "");
            upnpadapter::setActionResult(request, result);
        });
    }
};

} // namespace

std::string httpExchange(const std::string& host, uint16_t port, const std::string& raw, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    std::string response;
    // A failed connect leaves the response empty and still goes on to close the socket.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        // send may take only part of the text, so the loop goes on from where it stopped.
        while (sent < raw.size()) {
            // Without MSG_NOSIGNAL, a peer that has closed the connection would end the test
            // program with SIGPIPE.
            const ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        // Read even when sending broke off, since the server may have answered before it closed.
        response = readUntilClosed(fd, timeoutMs);
    }
    ::close(fd);
    return response;
}

// Each line in headers has to end with its own CRLF, as they are put in front of the Connection
// line. That line makes the server close after the answer; otherwise the read would last until its
// timeout.
std::string httpGet(const std::string& host, uint16_t port, const std::string& path, const std::string& headers)
{
    return httpExchange(host, port,
                        "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\n" + headers
                            + "Connection: close\r\n\r\n");
}

int httpStatus(const std::string& response)
{
    // "HTTP/1.1 200 OK"
    const std::size_t space = response.find(' ');
    // In "HTTP/1.1 200 OK" the first space is at 8, and atoi reads 200 from position 9 and stops
    // at the next space. Text that does not start like an HTTP answer, the empty string included,
    // gives 0.
    if (response.compare(0, 5, "HTTP/") != 0 || space == std::string::npos)
        return 0;
    return std::atoi(response.c_str() + space + 1);
}

// Returns what follows the first blank line as it was sent; a chunked body is not put together.
std::string httpBody(const std::string& response)
{
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Reads one message without needing the peer to close. With a Content-Length it is complete once
// that many bytes follow the headers. Without one, a request ends at its headers, while a response
// is read until the peer closes or the time is up.
std::string readHttpMessage(int fd, int timeoutMs, bool request)
{
    std::string message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t end = message.find("\r\n\r\n");
        if (end != std::string::npos) {
            // Header names may come in any case, so the search runs on a lower-case copy and the
            // message itself stays as it arrived.
            std::string head = message.substr(0, end);
            for (char& c : head)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::size_t at = head.find("content-length:");
            // The 15 skips "content-length:" and strtoul passes over the space after it. With the
            // blank line at 40 and a length of 10, the message is complete at 54 bytes.
            if (at == std::string::npos ? request
                                        : message.size() >= end + 4 + std::strtoul(head.c_str() + at + 15, nullptr, 10))
                return message;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // On timeout the part read so far is returned, so the caller may get an incomplete
        // message.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return message;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return message;
        message.append(buffer, static_cast<std::size_t>(n));
    }
}

// args goes into the body as it is, so it has to be well-formed XML already. Like those of
// httpGet, the extra header lines bring their own line ends.
std::string soapCall(const std::string& host, uint16_t port, const std::string& path, const std::string& serviceType,
                     const std::string& action, const std::string& args, const std::string& headers)
{
    const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                             "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                             "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:"
        + action + " xmlns:u=\"" + serviceType + "\">" + args + "</u:" + action + "></s:Body></s:Envelope>";
    return httpExchange(host, port,
                        "POST " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port)
                            + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + serviceType + "#"
                            + action + "\"\r\n" + headers + "Content-Length: " + std::to_string(body.size())
                            + "\r\nConnection: close\r\n\r\n" + body);
}

OneShotListener::OneShotListener(const char* host)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    // The port is left at 0, so the system picks a free one and getsockname tells which. Each step
    // needs the one before it, and m_port is set only when all of them succeeded.
    if (m_socket >= 0 && ::inet_pton(AF_INET, host, &address.sin_addr) == 1
        && ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_socket, 4) == 0 && ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

OneShotListener::~OneShotListener()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

// Takes one connection and answers it with an empty 200. The timeout applies to the wait for the
// connection and again to the reading, so a call can last up to twice as long. The listening
// socket stays open for another call.
std::string OneShotListener::receive(int timeoutMs)
{
    pollfd p{m_socket, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return {};
    const int fd = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return {};
    const std::string request = readHttpMessage(fd, timeoutMs, true);
    // The array includes the closing zero byte, hence the - 1 when it is sent.
    const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(fd, ok, sizeof ok - 1, MSG_NOSIGNAL);
    ::close(fd);
    return request;
}

boost::shared_ptr<UpnpService> makeContentDirectory()
{
    return boost::make_shared<TestContentDirectory>();
}

// Returns a copy made under the lock: first the probe header, then the user agent. Both are empty
// until the action has been called.
std::pair<std::string, std::string> lastActionHeaders()
{
    std::lock_guard<std::mutex> hold(g_headersLock);
    return g_headers;
}

// The base class with no action added, so it is there to be described and answers every action
// with an error.
boost::shared_ptr<UpnpService> makeConnectionManager()
{
    return boost::make_shared<UpnpService>("urn:schemas-upnp-org:service:ConnectionManager:1",
                                           "urn:upnp-org:serviceId:ConnectionManager", "ConnectionManager",
                                           kMinimalScpd);
}

} // namespace upnptest
