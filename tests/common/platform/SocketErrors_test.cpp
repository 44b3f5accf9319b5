// Winsock numbers from Linux errors: the table the callers compare against,
// and real failing socket calls on loopback.

#include "kiv/platform/Socket.h"
#include "kiv/platform/SocketErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
#include <unistd.h>

using namespace kiv::platform;

TEST(SocketErrors, ErrnoAndResolverCodesMapToWinsockNumbers)
{
    const std::pair<int, int> errnos[] = {
        {0, 0},           {EINTR, 10004},       {EACCES, 10013},       {EINVAL, 10022},      {EMFILE, 10024},
        {EAGAIN, 10035},  {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036},  {EALREADY, 10037},    {ENOTSOCK, 10038},
        {EBADF, 10038},   {EMSGSIZE, 10040},    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
        {ENETUNREACH, 10051}, {ECONNABORTED, 10053}, {ECONNRESET, 10054}, {ENOBUFS, 10055}, {EISCONN, 10056},
        {ENOTCONN, 10057}, {EPIPE, 10058},      {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065}, {ENOMEM, 8},
        {ENOENT, ENOENT}, // no counterpart: as it stands
    };
    for (const auto& [error, expected] : errnos)
        EXPECT_EQ(expected, winsockErrorFromErrno(error)) << "errno " << error;

    const std::pair<int, int> resolver[] = {
        {0, 0}, {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003}, {EAI_MEMORY, 8},
        {EAI_FAMILY, 10047}, {EAI_SERVICE, 10109}, {EAI_BADFLAGS, 10022},
    };
    for (const auto& [code, expected] : resolver)
        EXPECT_EQ(expected, winsockErrorFromResolver(code)) << "EAI " << code;
    EXPECT_EQ(10060, winsockErrorFromResolver(EAI_SYSTEM, ETIMEDOUT));
}

TEST(SocketErrors, FailingCallsReportTheirWinsockNumber)
{
    // A refused connect: bind a port, close it, connect to it.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(probe, 1));
    ASSERT_EQ(0, getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length));

    // The port is in use while the listener holds it.
    const int second = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(-1, bind(second, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(kWsaEADDRINUSE, lastWinsockError());
    closesocket(probe);

    EXPECT_EQ(-1, connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(kWsaECONNREFUSED, lastWinsockError());
    closesocket(second);

    // A send on a descriptor that was closed.
    EXPECT_EQ(-1, sendNoSignal(second, "x", 1));
    EXPECT_EQ(kWsaENOTSOCK, lastWinsockError());
}
