// Socket error texts and sending a terminated string.

#include "kiv/streamerproxy/SendString.h"
#include "kiv/streamerproxy/SocketErrorText.h"

#include "kiv/module/CSSLSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace kiv::streamerproxy;

TEST(SocketErrorText, KnownAndUnknownCodes)
{
    // The codes with no text of their own are chosen from different places: 12345 is far from the
    // known ones, 10059 lies between the known 10054 and 10060, and -1 is negative. They all get
    // the same fixed text.
    const std::pair<int, const wchar_t*> cases[] = {
        {0, L"Success"},
        {10035, L"Resource temporarily unavailable"},
        {10054, L"Connection reset by peer"},
        {10060, L"Connection timed out"},
        {11004, L"Valid name, no data record of requested type."},
        {6, L"Invalid Handle"},
        {995, L"Overlapped operation aborted"},
        {12345, L"Unknown Error"},
        {10059, L"Unknown Error"},
        {-1, L"Unknown Error"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(std::wstring(text), GetSocketErrorText(code)) << code;
}

TEST(SendString, WritesTheTextAndItsTerminator)
{
    // The expected strings carry explicit lengths, because a std::string built from a plain
    // literal would stop before the zero byte. A null text is sent like an empty one: just the
    // terminator.
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {{"ab", std::string("ab\0", 3)}, {"", std::string(1, '\0')}, {nullptr, std::string(1, '\0')}};
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        auto socket = CSSLSocket::create(fds[0], 2);
        ASSERT_TRUE(socket);
        EXPECT_TRUE(sendStringWithTerminator(*socket, c.text));
        // The bytes leave with flush, which returns their number: 3 for "ab", 1 for the empty and
        // the null text.
        EXPECT_EQ(static_cast<int>(c.expected.size()), socket->flush());
        char got[8] = {};
        // MSG_DONTWAIT makes missing bytes fail the check instead of blocking the test.
        EXPECT_EQ(static_cast<ssize_t>(c.expected.size()), recv(fds[1], got, sizeof got, MSG_DONTWAIT));
        EXPECT_EQ(c.expected, std::string(got, c.expected.size()));
        close(fds[1]);
    }
    // Without a descriptor nothing is taken.
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    auto socket = CSSLSocket::create(fds[0], 2);
    // detach hands the descriptor back, so the test has to close it itself.
    close(socket->detach());
    EXPECT_FALSE(sendStringWithTerminator(*socket, "ab"));
    close(fds[1]);
}
