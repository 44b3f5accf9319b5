/*
 * Sends a whole buffer through a socket, waiting and retrying while the socket would block, and
 * separately turns a host name or dotted address into an IPv4 socket address.
 */
#include "kiv/rtsp/NetSend.h"

#include "kiv/foundation/CBBLog.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <chrono>
#include <thread>

namespace kiv::rtsp {

// Returns length once every byte is handed over, or -1 even if part of the buffer has already gone
// out. A length below 1 comes back unchanged.
long NetSend(SOCKET s, const void* buffer, long length, int flags, bool patient)
{
    if (length < 1)
        return length;
    const char* at = static_cast<const char*>(buffer);
    long left = length;
    int retries = 0;
    // The count covers the whole call: progress does not reset it, so the sleeping stays bounded.
    const int limit = patient ? kNetSendPatientRetries : kNetSendRetries;
    while (left > 0) {
        // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE, which by
        // default ends the process.
        const ssize_t n = ::send(s, at, static_cast<std::size_t>(left), flags | MSG_NOSIGNAL);
        if (n > 0) {
            at += n;
            left -= n;
            continue;
        }
        const int error = n < 0 ? kiv::platform::socketLastError() : EPIPE;
        if (error == EINTR)
            continue;
        if (kiv::platform::isWouldBlock(error) && retries < limit) {
            ++retries;
            if (retries == 1 || retries % 100 == 0)
                logInfo(L"NetSend(): retry");
            std::this_thread::sleep_for(std::chrono::milliseconds(kNetSendRetryMs));
            continue;
        }
        logInfo(L"NetSend(): WSALastError (%d) ", error);
        return -1;
    }
    return length;
}

bool clientAddress(const char* host, int port, sockaddr_in* out)
{
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(port));
    if (!host || !host[0])
        return false;
    // A leading letter means a name, whose lookup may block. The AF_INET hint is what makes the
    // cast of the result valid.
    if (std::isalpha(static_cast<unsigned char>(host[0]))) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
            return false;
        out->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
        return true;
    }
    return inet_pton(AF_INET, host, &out->sin_addr) == 1;
}

} // namespace kiv::rtsp
