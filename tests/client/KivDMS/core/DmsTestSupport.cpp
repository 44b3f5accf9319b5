/*
 * Gives the core tests their surroundings: files on disk, registry settings, a Qt application
 * object and a small HTTP host on the loopback address. The host answers on a thread of its own,
 * one connection at a time, with whatever status and body the test configured last. Test thread
 * and server thread share the reply, the stall limit and the recorded requests under one mutex,
 * while an atomic flag ends the server loop.
 */
#include "DmsTestSupport.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace dmstest {

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void setProgramVersion(const std::string& version)
{
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"Version", utf8ToWide(version));
}

void setProfileHost(const std::string& host)
{
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"dms.profileHost", utf8ToWide(host));
}

std::string dataFolder()
{
    return wideToUtf8(std::wstring(CFileTools::getDataSubFolder(L"KivDMS")));
}

void ensureQtApplication()
{
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static rather than locals.
    static int argc = 1;
    static char name[] = "kivdms_core_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

ProfileStandIn::ProfileStandIn()
{
    // The address leaves the port at 0, so the kernel picks a free one and getsockname reads it
    // back. If a step fails, the port stays 0.
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_socket, 8) == 0 &&
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
    // The thread starts last because serve() uses the listening socket at once.
    m_thread = std::thread(&ProfileStandIn::serve, this);
}

ProfileStandIn::~ProfileStandIn()
{
    // The flag must be set before join, or the loop would not end. The socket is closed after the
    // thread has finished polling it.
    m_stop = true;
    m_thread.join();
    ::close(m_socket);
}

void ProfileStandIn::reply(int status, const std::string& body)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_status = status;
    m_body = body;
}

void ProfileStandIn::stallAfter(size_t bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stallAfter = bytes;
}

std::vector<std::string> ProfileStandIn::requests()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

void ProfileStandIn::serve()
{
    while (!m_stop) {
        // The 50 ms limit lets the loop look at the stop flag even when no client comes.
        pollfd waiting{m_socket, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string request;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buffer[4096];
        // Reading ends at the blank line after the headers, after five seconds, or when the peer
        // closes. What has arrived by then is recorded and answered.
        while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::string answer;
        size_t stallAfter = std::string::npos;
        {
            // Recording the request and building the answer under one lock keeps a concurrent
            // reply() from mixing an old status with a new body.
            std::lock_guard<std::mutex> guard(m_lock);
            stallAfter = m_stallAfter;
            m_requests.push_back(request);
            answer = "HTTP/1.1 " + std::to_string(m_status) + " Stand-in\r\nConnection: close\r\n";
            // A 304 answer has no body, so both length and content are left out.
            if (m_status != 304) answer += "Content-Length: " + std::to_string(m_body.size()) + "\r\n";
            answer += "\r\n";
            if (m_status != 304) answer += m_body;
        }
        // The limit counts header bytes too: 12 leaves "HTTP/1.1 200". The default npos is never
        // below the size, so it cuts nothing.
        if (stallAfter < answer.size())
            answer.resize(stallAfter);
        // send may take part of the data, so the loop goes on from the count already sent.
        // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE.
        for (size_t sent = 0; sent < answer.size();) {
            const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // While a stalled connection is held, no other client is served.
        while (stallAfter != std::string::npos && !m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }
}

} // namespace dmstest
