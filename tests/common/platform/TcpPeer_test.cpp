// The owner of a TCP connection's other end, as the bus asks it of every
// connection it accepts.
#include "kiv/platform/TcpPeer.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using kiv::platform::TcpPeerKind;

namespace {

// Builds an IPv4 address from dotted text and a port in host order. The result is a
// sockaddr_storage, the same type that v6 returns, so both families can stand in one table or
// argument; callers cast it and pass the size of the real family.
sockaddr_storage v4(const char* address, uint16_t port)
{
    sockaddr_storage s{};
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return s;
}

sockaddr_storage v6(const char* address, uint16_t port)
{
    sockaddr_storage s{};
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &a.sin6_addr);
    return s;
}

/// A listener on 127.0.0.1 with a free port.
struct Listener {
    SOCKET s{::socket(AF_INET, SOCK_STREAM, 0)};
    // Stays 0 when bind or listen fails, since a constructor cannot return an error; the tests
    // assert that it is not 0 before they connect.
    uint16_t port{0};
    Listener()
    {
        // Port 0 lets the kernel pick a free one, which getsockname then reads back, so parallel
        // runs do not collide on a fixed number.
        sockaddr_storage a = v4("127.0.0.1", 0);
        socklen_t length = sizeof(sockaddr_in);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(s, 4) != 0) return;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
    }
    ~Listener() { ::closesocket(s); }
};

// Connects to the loopback listener and hands the open descriptor to the caller, or INVALID_SOCKET
// when the connection fails. It works before accept is called, because the listen backlog takes
// the connection.
SOCKET connectTo(uint16_t port)
{
    const SOCKET c = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage a = v4("127.0.0.1", port);
    return ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(sockaddr_in)) == 0 ? c : INVALID_SOCKET;
}

} // namespace

// The owner of the other end stands in the row of the client's own socket, whose local address is
// the accepted socket's peer and whose remote address is our own. The server's row holds the same
// pair swapped and must not match, or the server would be reported as its own client.
TEST(TcpPeer, TableLinesMatchTheReversedPairOnly)
{
    // 127.0.0.1:40000 -> 127.0.0.1:29831 as the kernel prints the client's socket.
    const sockaddr_storage peer = v4("127.0.0.1", 40000), ours = v4("127.0.0.1", 29831);
    const std::string head = "   3: ";
    const struct {
        std::string line;
        bool matches;
        unsigned uid;
    } cases[] = {
        {head + "0100007F:9C40 0100007F:7487 01 00000000:00000000 00:00000000 00000000  1000        0 81 1", true, 1000},
        {head + "0100007f:9c40 0100007f:7487 01 00000000:00000000 00:00000000 00000000     0        0 81 1", true, 0},
        // The server's own accepted socket: the pair the other way round.
        {head + "0100007F:7487 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 82 1", false, 0},
        {head + "0100007F:9C41 0100007F:7487 01 00000000:00000000 00:00000000 00000000  1000        0 83 1", false, 0},
        {head + "0200007F:9C40 0100007F:7487 01 00000000:00000000 00:00000000 00000000  1000        0 84 1", false, 0},
        // An IPv6 socket connected to the IPv4 address: ::ffff:127.0.0.1.
        {head + "0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:7487 01 "
                "00000000:00000000 00:00000000 00000000 65534 0 85 1",
         true, 65534},
        {head + "0100007F:9C40 0100007F:7487 01", false, 0},
        {head + "0100007F:9C40 0100007F:7487 01 00000000:00000000 00:00000000 00000000  abc 0 86 1", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        // No row carries 4242, so a match that forgot to store the uid would show, also for the
        // row whose owner is uid 0.
        unsigned uid = 4242;
        EXPECT_EQ(kiv::platform::tcpTableLineMatches(c.line, peer, ours, uid), c.matches) << c.line;
        if (c.matches) {
            EXPECT_EQ(uid, c.uid) << c.line;
        }
    }
    // IPv6 proper: ::1 is printed as its four words in host order.
    unsigned uid = 0;
    // The last word of ::1 has the bytes 00 00 00 01, which a little-endian host prints as
    // 01000000.
    EXPECT_TRUE(kiv::platform::tcpTableLineMatches(
        head + "00000000000000000000000001000000:9C40 00000000000000000000000001000000:7487 01 "
               "00000000:00000000 00:00000000 00000000  7 0 87 1",
        v6("::1", 40000), v6("::1", 29831), uid));
    EXPECT_EQ(uid, 7u);
}

TEST(TcpPeer, ALoopbackPeerOfThisUserIsSameUser)
{
    Listener listener;
    ASSERT_NE(listener.port, 0);
    const SOCKET client = connectTo(listener.port);
    ASSERT_NE(client, INVALID_SOCKET);
    const SOCKET accepted = ::accept(listener.s, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    // Both ends belong to this process and the client is still open, so its row is in the kernel's
    // table with this user's uid.
    const kiv::platform::TcpPeer peer = kiv::platform::tcpPeerOf(accepted);
    EXPECT_EQ(peer.kind, TcpPeerKind::SameUser);
    EXPECT_EQ(peer.uid, ::geteuid());
    // rfind with position 0 tests for a prefix only; the client's port is chosen by the kernel and
    // differs from run to run.
    EXPECT_EQ(peer.address.rfind("127.0.0.1:", 0), 0u) << peer.address;
    ::closesocket(client);
    ::closesocket(accepted);
}

TEST(TcpPeer, ALoopbackPeerOfAnotherUserIsOtherUser)
{
    if (::geteuid() != 0) KIV_SKIP_OR_FAIL("only root can run a client as another uid");
    Listener listener;
    ASSERT_NE(listener.port, 0);
    // The child reports over this pipe whether it has connected, so the parent neither accepts nor
    // looks too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other user keeps its connection open until the parent has looked.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        // The socket must be created after the change of uid, because the kernel records the owner
        // at creation; one opened before the switch would still belong to root.
        const SOCKET c = connectTo(listener.port);
        char byte = c == INVALID_SOCKET ? 'n' : 'y';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
        // Blocks while the parent examines the connection. When the parent closes its accepted
        // end, read returns 0, which is not an error, and the child exits with 0.
        if (::read(c, &byte, 1) < 0) ::_exit(4);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // An 'n' stops the test here; accept would otherwise wait for a connection that never comes.
    ASSERT_EQ(byte, 'y');
    const SOCKET accepted = ::accept(listener.s, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    const kiv::platform::TcpPeer peer = kiv::platform::tcpPeerOf(accepted);
    EXPECT_EQ(peer.kind, TcpPeerKind::OtherUser);
    EXPECT_EQ(peer.uid, 65534u);
    ::closesocket(accepted);
    // The accepted socket has to be closed before this wait: the child sits in read until then,
    // and waiting first would block both processes for good.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// A UDP row names no peer to compare, so the port decides together with whether the socket can
// send IPv4 at all. The local address is no reason to reject an IPv4 socket, since a sender can
// choose another source address for a single datagram.
TEST(DatagramSender, TableLinesMatchEverySocketOnThePortThatCanSendIPv4)
{
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(40000);
    ::inet_pton(AF_INET, "127.0.0.1", &from.sin_addr);
    const std::string head = "  12: ";
    // The remote address and port are zero, as for a socket that is not connected; the rows differ
    // only in the local part before this text.
    const std::string tail = " 00000000:0000 07 00000000:00000000 00:00000000 00000000  ";
    // An IPv4 address takes 8 hexadecimal digits and an IPv6 one 32; the last row has 24 and must
    // be refused rather than read as either.
    const struct {
        std::string local;
        bool matches;
    } cases[] = {
        {"0100007F:9C40", true},  // bound to the sender's address
        {"00000000:9C40", true},  // bound to every address
        {"0200007F:9C40", true},  // another address: IP_PKTINFO names 127.0.0.1 as the source
        {"0000000000000000FFFF00000100007F:9C40", true}, // IPv6, the address mapped
        {"0000000000000000FFFF00000200007F:9C40", true}, // IPv6, another address mapped
        {"0000000000000000FFFF000000000000:9C40", true}, // IPv6, the IPv4 wildcard mapped
        {"00000000000000000000000000000000:9C40", true}, // IPv6 wildcard
        {"0100007F:9C41", false}, // another port
        {"0000000000000000FFFF00000100007F:9C41", false}, // mapped, another port
        {"00000000000000000000000001000000:9C40", false}, // ::1 sends no IPv4
        {"000080FE00000000FF005002FEFFD39F:9C40", false}, // fe80::... likewise
        {"0000000000000000FFFF0000:9C40", false}, // neither form's length
    };
    for (const auto& c : cases) {
        unsigned uid = 4242;
        // Each row gets uid 1000, so the starting value 4242 would betray a match that left the
        // uid unset.
        EXPECT_EQ(kiv::platform::udpTableLineMatches(head + c.local + tail + "1000 0 90 2 0 0", from, uid), c.matches)
            << c.local;
        if (c.matches) {
            EXPECT_EQ(uid, 1000u) << c.local;
        }
    }
    unsigned uid = 0;
    // The address and port match, but "x" stands where the uid belongs: a row without a readable
    // owner must not count as a match.
    EXPECT_FALSE(kiv::platform::udpTableLineMatches(head + "0100007F:9C40" + tail + "x 0 90", from, uid));
    EXPECT_FALSE(kiv::platform::udpTableLineMatches("", from, uid));
}

TEST(DatagramSender, TheSendingSocketsOwnerDecides)
{
    // This user's socket, then the same port once it is closed.
    const SOCKET mine = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage bound = v4("127.0.0.1", 0);
    socklen_t length = sizeof(sockaddr_in);
    ASSERT_EQ(::bind(mine, reinterpret_cast<sockaddr*>(&bound), length), 0);
    ::getsockname(mine, reinterpret_cast<sockaddr*>(&bound), &length);
    // A copy of the bound address with the port the kernel chose; it is still needed after the
    // socket is closed.
    const sockaddr_in from = reinterpret_cast<const sockaddr_in&>(bound);
    EXPECT_EQ(kiv::platform::datagramSenderOf(from).kind, TcpPeerKind::SameUser);
    ::closesocket(mine);
    // The address is still local, but no socket holds the port any more, so no owner can be named
    // and the answer must not fall back to SameUser.
    EXPECT_EQ(kiv::platform::datagramSenderOf(from).kind, TcpPeerKind::Unknown);
    // Not an address of this machine.
    const sockaddr_storage far = v4("192.0.2.7", 1901);
    EXPECT_EQ(kiv::platform::datagramSenderOf(reinterpret_cast<const sockaddr_in&>(far)).kind, TcpPeerKind::Remote);
}

TEST(DatagramSender, APortThatAnotherUserSharesIsOtherUser)
{
    if (::geteuid() != 0) KIV_SKIP_OR_FAIL("only root can bind as another uid");
    // Both with address reuse, as every discovery socket of the machine binds
    // port 1901: the datagram may be the other user's.
    const SOCKET mine = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Both sockets need this option before bind; without it on either one, the second bind to the
    // port would fail.
    const int on = 1;
    ::setsockopt(mine, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage bound = v4("127.0.0.1", 0);
    socklen_t length = sizeof(sockaddr_in);
    ASSERT_EQ(::bind(mine, reinterpret_cast<sockaddr*>(&bound), length), 0);
    ::getsockname(mine, reinterpret_cast<sockaddr*>(&bound), &length);
    const sockaddr_in from = reinterpret_cast<const sockaddr_in&>(bound);
    // The ready pipe carries the child's report to the parent. Nothing is ever written to the done
    // pipe: closing its write end is the signal that lets the child go.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(done[1]); // so that the parent's close ends the read below
        // The group goes first, because once the uid is no longer root the process may not change
        // its group ids.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage any = v4("0.0.0.0", ntohs(from.sin_port));
        char byte = ::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof(sockaddr_in)) == 0 ? 'y' : 'n';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
        // Keeps the child's socket bound during the lookup; read returns 0 once the parent closes
        // done[1].
        if (::read(done[0], &byte, 1) < 0) ::_exit(4);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    // Two rows now fit the port, one of this user and one of uid 65534. The foreign one must win
    // whatever the order of the rows, since the datagram could have come from either.
    const kiv::platform::TcpPeer sender = kiv::platform::datagramSenderOf(from);
    EXPECT_EQ(sender.kind, TcpPeerKind::OtherUser);
    EXPECT_EQ(sender.uid, 65534u);
    ::close(done[1]);
    ::waitpid(child, nullptr, 0);
    // done[1] is left out, as it was closed above to release the child; closing it again could hit
    // a descriptor reused in the meantime.
    for (int fd : {ready[0], ready[1], done[0]}) ::close(fd);
    ::closesocket(mine);
}

TEST(DatagramSender, EveryWayAnotherUserSharesThePortIsSeen)
{
    if (::geteuid() != 0) KIV_SKIP_OR_FAIL("only root can bind as another uid");
    // This user's socket as discovery binds it: every address, with reuse.
    const int on = 1;
    const SOCKET mine = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::setsockopt(mine, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage bound = v4("0.0.0.0", 0);
    socklen_t length = sizeof(sockaddr_in);
    ASSERT_EQ(::bind(mine, reinterpret_cast<sockaddr*>(&bound), length), 0);
    ::getsockname(mine, reinterpret_cast<sockaddr*>(&bound), &length);
    const uint16_t port = ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    // A datagram carries a concrete source address, never the wildcard the socket is bound to, so
    // the lookup is asked about 127.0.0.1.
    const sockaddr_storage sender = v4("127.0.0.1", port);
    const sockaddr_in& from = reinterpret_cast<const sockaddr_in&>(sender);
    // The baseline: while only this user's socket holds the port the answer is SameUser, so
    // OtherUser below can be put down to the child.
    ASSERT_EQ(kiv::platform::datagramSenderOf(from).kind, TcpPeerKind::SameUser);

    // Each of these can send a datagram whose source is 127.0.0.1:port.
    const struct {
        sockaddr_storage at;
        const char* form;
    } shares[] = {
        {v6("::ffff:0.0.0.0", port), "[::ffff:0.0.0.0]"},
        {v6("::", port), "[::]"},
        {v6("::ffff:127.0.0.1", port), "[::ffff:127.0.0.1]"},
        {v4("127.0.0.2", port), "127.0.0.2"},
    };
    // Each round adds one foreign socket and waits for its child to exit before the next begins.
    // The kernel has then dropped that socket, and a form that goes unseen cannot be hidden by the
    // one before it.
    for (const auto& share : shares) {
        int ready[2], done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(done[1]);
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
            const SOCKET s = ::socket(share.at.ss_family, SOCK_DGRAM, 0);
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            // bind is given the length of the real address family, not that of sockaddr_storage.
            const socklen_t size = share.at.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            char byte = ::bind(s, reinterpret_cast<const sockaddr*>(&share.at), size) == 0 ? 'y' : 'n';
            if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
            if (::read(done[0], &byte, 1) < 0) ::_exit(4);
            ::_exit(0);
        }
        char byte = 0;
        // EXPECT rather than ASSERT: after a failure the round still goes on to release and reap
        // its child, and the remaining forms are tried too.
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y') << share.form;
        const kiv::platform::TcpPeer found = kiv::platform::datagramSenderOf(from);
        EXPECT_EQ(found.kind, TcpPeerKind::OtherUser) << share.form;
        EXPECT_EQ(found.uid, 65534u) << share.form;
        ::close(done[1]);
        ::waitpid(child, nullptr, 0);
        for (int fd : {ready[0], ready[1], done[0]}) ::close(fd);
    }
    ::closesocket(mine);
}
