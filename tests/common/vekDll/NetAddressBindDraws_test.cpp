// The port draws of bindRandomUdpPort, counted at the system call: this
// program's own bind() stands in front of the C library's and, while a test
// arms it, fails with the error the test chose.

#include "kiv/vek/NetAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

namespace {

struct BindScript {
    std::atomic<bool> armed{false};
    std::atomic<int> calls{0};
    std::atomic<int> lastSocket{-1};
    int error{0};
    /// The call that reaches the real bind(); 0: none does.
    int passFrom{0};
};
BindScript g_bind;

} // namespace

extern "C" int bind(int fd, const struct sockaddr* address, socklen_t length) noexcept
{
    if (g_bind.armed.load()) {
        const int call = ++g_bind.calls;
        g_bind.lastSocket = fd;
        if (g_bind.passFrom == 0 || call < g_bind.passFrom) {
            errno = g_bind.error;
            return -1;
        }
    }
    using RealBind = int (*)(int, const struct sockaddr*, socklen_t);
    static const RealBind real = reinterpret_cast<RealBind>(dlsym(RTLD_NEXT, "bind"));
    return real(fd, address, length);
}

namespace {

class BindDraws : public ::testing::Test {
protected:
    void arm(int error, int passFrom)
    {
        g_bind.calls = 0;
        g_bind.lastSocket = -1;
        g_bind.error = error;
        g_bind.passFrom = passFrom;
        g_bind.armed = true;
    }
    void TearDown() override { g_bind.armed = false; }
};

TEST_F(BindDraws, OnlyAPortInUseIsWorthAnotherDraw)
{
    struct Case {
        int error;
        int passFrom;
        int expectedCalls;
        bool bound;
        const char* what;
    };
    const Case cases[] = {
        {EADDRNOTAVAIL, 0, 1, false, "an address that is not local ends the draws at once"},
        {EACCES, 0, 1, false, "so does any other error"},
        {EADDRINUSE, 4, 4, true, "ports in use are drawn again until one is free"},
        {EADDRINUSE, 1000, 200, false, "the draws stop after 200 ports in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arm(c.error, c.passFrom);
        SOCKET s = 12345;
        const uint16_t port = bindRandomUdpPort(htonl(INADDR_LOOPBACK), s);
        g_bind.armed = false;
        EXPECT_EQ(g_bind.calls.load(), c.expectedCalls);
        if (c.bound) {
            EXPECT_GE(port, 50000);
            EXPECT_NE(s, INVALID_SOCKET);
            closesocket(s);
        } else {
            EXPECT_EQ(port, 0);
            EXPECT_EQ(s, INVALID_SOCKET);
            EXPECT_EQ(fcntl(g_bind.lastSocket.load(), F_GETFD), -1) << "the socket is closed";
        }
    }
}

} // namespace
