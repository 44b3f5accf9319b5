// The direct relay on real TCP connections on 127.0.0.1: the stream server's
// port probe, first requests that never end their header, and an HTTP stream
// relayed from a one-shot engine to the player.

#include "LoopbackRelay.h"
#include "RelayTestSupport.h"

#include "kiv/streamerproxy/DirectStreamProxy.h"
#include "kiv/streamerproxy/StreamServerLink.h"


#include "kiv/foundation/PeerRequestLimit.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

using namespace kiv::streamerproxy;
using kiv::streamerproxy::test::OneShotEncoder;
using kiv::streamerproxy::test::readPlayer;

namespace {

using kiv::streamerproxy::test::QuietPower;

/// A direct relay whose stream start points at a test engine.
class EngineDirect : public kiv::streamerproxy::test::FixedEngineRelay {
public:
    EngineDirect(int socket, StreamProxyManager* manager, uint16_t port) : FixedEngineRelay(socket, manager, port, 3) {}

    // Takes the port in host byte order. The UDP test sends no request that could name the
    // player's port, so it fills slot 0 by hand before OpenClientUdp.
    void setDevicePort(uint16_t port) { m_clientUdpPorts[0] = port; }
    void setEncoderUdp(int socket) { m_encoderUdpSockets[0] = socket; }
};

// Each test starts with a new loopback listener and a manager that knows the user "alice" and one
// session key. A test calls connectPlayer, builds a relay on the accepted end and speaks as the
// player on the other. Static settings such as the header time-out are not reset here, so a test
// that changes one puts it back itself.
class DirectStreamProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = StreamProxyManager::getInstance(nullptr);
        manager->setPower(std::make_shared<QuietPower>());
        manager->login(-1, "alice", "unused"); // only records the account's user name
        manager->link().registerSessionUser(L"alice", L"DIRECTKEY", L"", false);
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the kernel picks a free one and getsockname below reads it back.
        // A fixed number could collide with another process.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 8), 0);
        socklen_t size = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    void TearDown() override
    {
        ::close(listener);
        StreamProxyManager::destroyInstance();
    }
    /// A connected player socket and the relay's accepted end.
    void connectPlayer(int& player, int& accepted)
    {
        // One thread can play both ends: a loopback connect completes once the connection is
        // queued on the listener, before accept runs. The descriptors come back by reference
        // because ASSERT_ macros need a function that returns void.
        player = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ASSERT_EQ(::connect(player, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        accepted = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
    }

    StreamProxyManager* manager{nullptr};
    int listener{-1};
    uint16_t port{0};
};

} // namespace

TEST_F(DirectStreamProxyTest, ThePortProbeIsAnsweredOnlyWhileAPortCheckWaits)
{
    // Each refused row breaks one condition of the answered row: {29, false} sends the right word
    // with no port check waiting, {30, true} sends another word while one waits.
    struct Case {
        uint32_t word;
        bool pending;
        bool answered;
    };
    for (const Case& c : {Case{29, true, true}, Case{29, false, false}, Case{30, true, false}}) {
        manager->link().portCheckPending = c.pending;
        int player = -1;
        int accepted = -1;
        connectPlayer(player, accepted);
        auto proxy = DirectStreamProxy::accept(accepted, manager);
        const unsigned char probe[4] = {static_cast<unsigned char>(c.word), 0, 0, 0};
        ASSERT_EQ(::send(player, probe, 4, MSG_NOSIGNAL), 4);
        const std::string answer = readPlayer(player, 64, 20000); // until the relay closes
        // The length is given because the text holds zero bytes, at which a plain C string would
        // end. It is the word 0x34 and the name's length 5, each little-endian in four bytes, then
        // the five letters: 4 + 4 + 5 = 13.
        const std::string expected = c.answered ? std::string("\x34\0\0\0\x05\0\0\0alice", 13) : std::string();
        EXPECT_EQ(answer, expected) << c.word << " " << c.pending;
        ::close(player);
        // A refused connection leaves the manager's registry.
        for (int waited = 0; waited < 20000 && manager->acquireProxy(proxy->connectionId(), true); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The player can see the close before the relay's thread has left the registry, so the
        // loop polls for up to 20 seconds. It ends quietly on a time-out too; this check tells the
        // two apart.
        EXPECT_FALSE(manager->acquireProxy(proxy->connectionId(), true));
    }
}

TEST_F(DirectStreamProxyTest, AHeaderWithoutItsEmptyLineIsDroppedWithNothingForwarded)
{
    OneShotEncoder engine("HTTP/1.1 200 OK\r\n\r\n");
    int player = -1;
    int accepted = -1;
    connectPlayer(player, accepted);
    EngineDirect proxy(accepted, manager, engine.port);
    // RunConnection blocks until the connection ends, so it runs beside the sending test. The
    // relay lives on the stack and is captured by reference, so the join must come before the test
    // body ends.
    std::thread connection([&proxy] { EXPECT_EQ(proxy.RunConnection(), DirectStreamProxy::kRefused); });
    // The filler alone is as long as the buffer's capacity, so with the request line before it the
    // head cannot fit, and no empty line ever comes. Shutting down the sending side then ends the
    // input as well.
    const std::string head = "GET /DIRECTKEY/1/C1/x.mp3 HTTP/1.1\r\nX: " +
                             std::string(static_cast<std::size_t>(StreamProxy::kBufferCapacity), 'a');
    ::send(player, head.data(), head.size(), MSG_NOSIGNAL);
    ::shutdown(player, SHUT_WR);
    connection.join();
    EXPECT_FALSE(engine.waitRequest(200));
    ::close(player);
}

TEST_F(DirectStreamProxyTest, ARequestForNoKnownStreamIsAnsweredByItsProtocol)
{
    SessionRegistration registration;
    registration.sessionKey = L"DIRECTKEY";
    auto profile = ProfileInfo::registerProfileInfo(registration);
    profile->setEntries({{L"m1", L"E0", true, L"one", 128, 60000}});
    const std::string id = std::to_string(profile->profileId());
    // The request's protocol picks the form of the refusal: RTSP gets 454, while HTTP gets 404 or
    // 410, with an HTTP/1.1 status line even for an HTTP/1.0 request. A key that is not held gives
    // 410; a held key with an unknown id (99999) or entry (E9) gives 404. The sequence header is
    // found in lower case and loses its extra space, "cseq:  17" coming back as "CSeq: 17";
    // without one, Server follows the status line directly.
    const struct {
        std::string request;
        std::string answer; // its start
    } cases[] = {
        // A key this process does not hold, whoever holds the id now: the
        // player is told to register again.
        {"GET /OTHERKEY/" + id + "/E0/x.ts HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 410 Gone\r\n"},
        {"GET /DIRECTKEY/99999/E0/x.ts HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"GET /DIRECTKEY/" + id + "/E9/x.ts HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"GET /description.xml HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\n"},
        {"HEAD / HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"GET /?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"DESCRIBE rtsp://127.0.0.1/OTHERKEY/" + id + "/E0/live.3gp RTSP/1.0\r\ncseq:  17\r\n\r\n",
         "RTSP/1.0 454 Session Not Found\r\nCSeq: 17\r\n"},
        {"SETUP rtsp://127.0.0.1/nothing RTSP/1.0\r\n\r\n", "RTSP/1.0 454 Session Not Found\r\nServer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        int player = -1;
        int accepted = -1;
        connectPlayer(player, accepted);
        auto proxy = DirectStreamProxy::accept(accepted, manager);
        ASSERT_EQ(::send(player, c.request.data(), c.request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.request.size()));
        const std::string answer = readPlayer(player, 4096, 20000); // until the relay closes
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
        ::close(player);
    }
}

TEST_F(DirectStreamProxyTest, SlowPeersAreClosedAndCannotHoldEveryConnection)
{
    // The time-out is static and so shared by the relays of the process; the old value is kept to
    // be restored at the end. Two seconds let the stalled connections expire within the test, yet
    // leave time for the checks that need them still waiting.
    const int before = DirectStreamProxy::headerTimeoutMs.exchange(2000);
    // Silent ones, and ones that started a header and stalled.
    std::vector<int> slow;
    for (int i = 0; i < DirectStreamProxy::kMaxPendingPerPeer; ++i) {
        int player = -1;
        int accepted = -1;
        connectPlayer(player, accepted);
        DirectStreamProxy::accept(accepted, manager);
        if (i % 2)
            ::send(player, "GET /DIRECT", 11, MSG_NOSIGNAL);
        slow.push_back(player);
    }
    // Their threads are reading by now, even on a busy machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string request = "GET /description.xml HTTP/1.1\r\n\r\n";
    // One more from the same address while they wait, its head still
    // coming: told that the server is busy once its grace is over.
    {
        int player = -1;
        int accepted = -1;
        connectPlayer(player, accepted);
        ::send(player, "GET /descr", 10, MSG_NOSIGNAL);
        // The relay starts only after the partial head was sent, so it meets a peer that has begun
        // a request, not a silent one.
        DirectStreamProxy::accept(accepted, manager);
        const auto started = std::chrono::steady_clock::now();
        const std::string answer = readPlayer(player, 4096, 5000);
        EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 503 ") << answer;
        EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;
        EXPECT_LT(std::chrono::steady_clock::now() - started,
                  std::chrono::milliseconds(kiv::foundation::PeerRequestLimit::kGraceMs + 1500));
        ::close(player);
    }
    // A whole request of the same address is sending nothing more: served.
    {
        int player = -1;
        int accepted = -1;
        connectPlayer(player, accepted);
        ::send(player, request.data(), request.size(), MSG_NOSIGNAL);
        // The order matters: the whole head is waiting in the socket before the relay first looks.
        // The 404 is the ordinary answer for this path, so it shows that the request was read and
        // not turned away with a 503.
        DirectStreamProxy::accept(accepted, manager);
        EXPECT_EQ(readPlayer(player, 4096, 5000).substr(0, 13), "HTTP/1.1 404 ");
        ::close(player);
    }
    // The slow ones end at their time-out, with nothing said...
    const auto started = std::chrono::steady_clock::now();
    for (int player : slow) {
        EXPECT_EQ(readPlayer(player, 4096, 5000), "");
        ::close(player);
    }
    // The time-outs run side by side, so reading the sockets one after another costs about one
    // time-out in all, not one for each connection.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // ...and a new peer request is served again.
    for (int waited = 0; waited < 2000; waited += 20) {
        int player = -1;
        int accepted = -1;
        connectPlayer(player, accepted);
        DirectStreamProxy::accept(accepted, manager);
        ::send(player, request.data(), request.size(), MSG_NOSIGNAL);
        const std::string answer = readPlayer(player, 4096, 5000);
        ::close(player);
        // An empty answer means a connection closed unserved, which is tried again. Anything else
        // must be the 404, so a 503 fails the test instead of being retried.
        if (!answer.empty()) {
            EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 404 ");
            break;
        }
        // A slow one's thread may still be on its way out.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // This can fail only in the last round: waited runs 0, 20, ... 1980, and 1980 + 20 is no
        // longer below 2000. A served request has left through the break before it.
        EXPECT_LT(waited + 20, 2000) << "never served again";
    }
    DirectStreamProxy::headerTimeoutMs = before;
}

TEST_F(DirectStreamProxyTest, AnHttpStreamIsRelayedToThePlayerByteForByte)
{
    SessionRegistration registration;
    registration.sessionKey = L"DIRECTKEY";
    auto profile = ProfileInfo::registerProfileInfo(registration);
    profile->setEntries({{L"m1", L"E0", true, L"one", 128, 60000}});
    std::string body(200000, '\0');
    // The pattern repeats every 251 bytes, a length that divides no power of two. If a block of
    // 4096 bytes were lost or doubled, what follows would be off by 4096 - 16 * 251 = 80 places
    // and differ.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 % 251);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + body;
    OneShotEncoder engine(answer);
    int player = -1;
    int accepted = -1;
    connectPlayer(player, accepted);
    auto proxy = std::make_unique<EngineDirect>(accepted, manager, engine.port);
    std::thread connection([&proxy] { proxy->RunConnection(); });
    // The request comes in two pieces: the relay waits for its empty line.
    const std::string request = "GET /directkey/" + std::to_string(profile->profileId()) + "/E0/x.mp3 HTTP/1.1\r\n";
    ::send(player, request.data(), request.size(), MSG_NOSIGNAL);
    // The pause makes it likely that the first piece is read by itself; sent back to back, both
    // could arrive in one read and the wait would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::send(player, "Host: x\r\n\r\n", 11, MSG_NOSIGNAL);
    EXPECT_EQ(readPlayer(player, answer.size(), 30000), answer);
    ASSERT_TRUE(engine.waitRequest(5000));
    // The forwarded line is not a copy of the player's: the key, asked for as directkey, has its
    // registered case, and x.mp3 has become 3.mp3. The id, the entry and the extension stay.
    EXPECT_EQ(engine.firstLine(), "GET /DIRECTKEY/" + std::to_string(profile->profileId()) + "/E0/3.mp3 HTTP/1.1");
    ::close(player);
    connection.join();
    EXPECT_TRUE(proxy->IsLanStream());
    proxy.reset();
}

TEST_F(DirectStreamProxyTest, ARelayThatEndedLeavesTheManagerAndItsDescriptorsGo)
{
    SessionRegistration registration;
    registration.sessionKey = L"DIRECTKEY";
    auto profile = ProfileInfo::registerProfileInfo(registration);
    profile->setEntries({{L"m1", L"E0", true, L"one", 128, 60000}});
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    const std::size_t before = manager->proxyCount();
    for (int round = 0; round < 3; ++round) {
        OneShotEncoder engine(answer);
        int player = -1;
        int accepted = -1;
        connectPlayer(player, accepted);
        // Shared, because the manager's registry and the serving thread hold the relay too. It is
        // built and added by hand, since DirectStreamProxy::accept takes no engine port.
        auto proxy = std::make_shared<EngineDirect>(accepted, manager, engine.port);
        manager->addProxy(proxy->connectionId(), proxy);
        std::thread connection([proxy] { DirectStreamProxy::serve(proxy); });
        const std::string request =
            "GET /directkey/" + std::to_string(profile->profileId()) + "/E0/x.mp3 HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(player, request.data(), request.size(), MSG_NOSIGNAL);
        EXPECT_EQ(readPlayer(player, answer.size(), 30000), answer);
        ::close(player); // the player goes, as every player does in the end
        connection.join();
        EXPECT_EQ(manager->proxyCount(), before) << "round " << round;
        // Only this function's pointer may be left. The thread's copy is gone after the join, so a
        // count of 2 would mean that something still keeps the relay, and whatever it owns, alive.
        EXPECT_EQ(proxy.use_count(), 1) << "the manager still holds the ended relay, round " << round;
    }
}

TEST_F(DirectStreamProxyTest, TwoSessionsShareTheFirstDirectUdpPortEachWithItsOwnPlayer)
{
    auto udpSocket = [](uint16_t port) {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return s;
    };
    auto portOf = [](int s) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    };
    // The direct UDP port stays held (with address reuse, as the relays bind
    // it), so that nothing else takes it meanwhile.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    manager->udpPort = portOf(holder);

    // Per session: the player's TCP connection, its RTP port, and the encoder
    // side that the relay forwards to (a socket connected to a test encoder).
    struct Session {
        int player{-1};
        int accepted{-1};
        int device{-1};
        int encoder{-1};
        std::unique_ptr<EngineDirect> proxy;
    };
    Session sessions[2];
    for (Session& session : sessions) {
        connectPlayer(session.player, session.accepted);
        session.device = udpSocket(0);
        session.encoder = udpSocket(0);
        // Connecting this socket fixes the session's own encoder as its destination, so the
        // encoder at which a datagram arrives tells which relay forwarded it.
        const int toEncoder = udpSocket(0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(portOf(session.encoder));
        ::connect(toEncoder, reinterpret_cast<sockaddr*>(&address), sizeof address);
        session.proxy = std::make_unique<EngineDirect>(session.accepted, manager, 0);
        session.proxy->setEncoderUdp(toEncoder);
        session.proxy->setDevicePort(portOf(session.device));
        // One client port: relay 1 alone, both on the same local port.
        ASSERT_TRUE(session.proxy->OpenClientUdp(1));
        EXPECT_GE(session.proxy->ClientUdpSocket(0), 0);
        EXPECT_EQ(session.proxy->ClientUdpSocket(1), -1);
    }
    sockaddr_in direct{};
    direct.sin_family = AF_INET;
    direct.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    direct.sin_port = htons(manager->udpPort);
    // Each player's datagrams reach its own session's encoder only.
    for (int i = 0; i < 2; ++i) {
        const std::string text = "from " + std::to_string(i);
        ASSERT_EQ(::sendto(sessions[i].device, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&direct),
                           sizeof direct),
                  static_cast<long>(text.size()));
        pollfd entry{sessions[i].encoder, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 20000), 1);
        char got[64] = {0};
        EXPECT_EQ(::recv(sessions[i].encoder, got, sizeof got, 0), static_cast<long>(text.size()));
        EXPECT_EQ(std::string(got), text);
        // Looked at only after the right encoder has its datagram: a stray copy would be due at
        // about the same time, so a short wait is enough.
        pollfd other{sessions[1 - i].encoder, POLLIN, 0};
        EXPECT_EQ(::poll(&other, 1, 200), 0);
    }
    for (Session& session : sessions) {
        ::close(session.player);
        session.proxy.reset();
        ::close(session.device);
        ::close(session.encoder);
    }
    ::close(holder);
}

namespace {

/// A direct relay of a file sent from disk: its bytes past the answer's head
/// take the kernel's road; the sends that passed through the process are counted.
class FromDiskDirect : public EngineDirect {
public:
    using EngineDirect::EngineDirect;
    int LaunchStream() override
    {
        // Set before the base class launches the stream, so that the flag is already in place when
        // relaying begins.
        m_fromDisk = true;
        return EngineDirect::LaunchStream();
    }
    bool SendToClient(int kind) override
    {
        ++copiedSends;
        return EngineDirect::SendToClient(kind);
    }
    // Atomic because the relay's thread counts while the test reads the value before the join.
    std::atomic<int> copiedSends{0};
};

} // namespace

TEST_F(DirectStreamProxyTest, AFileFromDiskIsRelayedWholeOrAsShortAsTheServerEndedIt)
{
    SessionRegistration registration;
    registration.sessionKey = L"DIRECTKEY";
    auto profile = ProfileInfo::registerProfileInfo(registration);
    profile->setEntries({{L"m1", L"E0", false, L"one", 128, 60000}});
    // The announced size goes into Content-Length, the sent size is the body's real length. In the
    // second row the engine stops 3000000 bytes early, and the relay must pass on the 2000000 it
    // got and then close, not wait for the rest.
    const struct {
        const char* name;
        std::size_t announced, sent;
    } rows[] = {
        {"whole", 3000000, 3000000},
        {"the server ended it short", 5000000, 2000000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string body(row.sent, '\0');
        // i * 131 alone repeats every 256 bytes and would hide a swapped block of 4096. Adding i /
        // 977 breaks that: byte 0 is 0, while byte 4096 is 0 + 4 = 4.
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(row.announced) + "\r\n\r\n" + body;
        OneShotEncoder engine(answer);
        int player = -1;
        int accepted = -1;
        connectPlayer(player, accepted);
        auto proxy = std::make_unique<FromDiskDirect>(accepted, manager, engine.port);
        std::thread connection([&proxy] { proxy->RunConnection(); });
        const std::string request =
            "GET /DIRECTKEY/" + std::to_string(profile->profileId()) + "/E0/live.ts HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(player, request.data(), request.size(), MSG_NOSIGNAL);
        // Asked for more than was sent: what comes ends with the close.
        const std::string got = readPlayer(player, answer.size() + 1, 30000);
        EXPECT_EQ(got.size(), answer.size()) << got.substr(0, 200);
        EXPECT_TRUE(got == answer) << "the bytes differ";
        EXPECT_LE(proxy->copiedSends.load(), 1) << "only the head's chunk passes through the process";
        ::close(player);
        connection.join();
        // Head and body both count, whichever road they took, and in the short row the total is
        // what was really sent. After the join the number is final.
        EXPECT_EQ(proxy->bytesSent(), answer.size());
        proxy.reset();
    }
}
