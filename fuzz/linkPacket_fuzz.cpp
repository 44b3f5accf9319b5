// libFuzzer target: the service link reading what the maker's server sent.
// The input goes through a socket pair into onDataReady, packet after packet,
// until a packet ends the link; the link is plain (no SSL object), so relayed
// requests are answered "not started" and nothing reaches a bus. The reader
// must neither crash, leak nor allocate beyond its budget.

#include "kiv/vekclient/ServiceLink.h"

#include "kiv/module/CSSLSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kiv::vekclient::ServiceLink* link = new kiv::vekclient::ServiceLink(nullptr, {});
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    // Answers are read and dropped so that the link's writes never block.
    std::thread drain([fd = pair[0]] {
        char sink[4096];
        while (::read(fd, sink, sizeof sink) > 0) {
        }
    });
    size_t at = 0;
    while (at < size) {
        const ssize_t n = send(pair[0], data + at, size - at, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    shutdown(pair[0], SHUT_WR);
    {
        auto socket = CSSLSocket::create(pair[1], 2);
        if (socket) {
            kiv::vekclient::LinkContext context;
            context.login = L"fuzz";
            context.authenticated = true;
            for (int packets = 0; packets < 1000 && link->onDataReady(*socket, context); ++packets) {
            }
        }
    }
    shutdown(pair[0], SHUT_RD);
    drain.join();
    close(pair[0]);
    return 0;
}
