// The relay between a player and an engine on 127.0.0.1: the rewritten
// request reaches the engine, its answer reaches the player, the end of the
// engine's answer ends the relay and returns the stream count, and a second
// player on a running stream is cut, unlike the same player's own further
// connections.

#include "LoopbackRelay.h"
#include "RelayTestSupport.h"

#include "kiv/streamerproxy/StreamServerLink.h"

#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

using namespace kiv::streamerproxy;
using kiv::streamerproxy::test::OneShotEncoder;
using kiv::streamerproxy::test::PlayerProxy;
using kiv::streamerproxy::test::readPlayer;

namespace {

using kiv::streamerproxy::test::QuietPower;

class StreamProxyRelay : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = StreamProxyManager::getInstance(nullptr);
        manager->setPower(std::make_shared<QuietPower>());
        manager->link().registerSessionUser(L"owner", L"RELAYKEY", L"", false);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        SessionRegistration registration;
        registration.sessionKey = L"RELAYKEY";
        registration.user = L"owner";
        profile = ProfileInfo::registerProfileInfo(registration);
        profile->setEntries({{L"m1", L"C1", true, L"one", 128, 60000}});
        path = "/RELAYKEY/" + std::to_string(profile->profileId()) + "/C1/x.mp3";
    }
    void TearDown() override
    {
        ::close(pair[0]);
        ::close(pair[1]);
        StreamProxyManager::destroyInstance();
    }

    /// The player's first request handled, the stream launched, the request
    /// rewritten, sent to the engine and the relay thread started.
    void startRelay(PlayerProxy& proxy, uint16_t port, const std::string& request)
    {
        proxy.encoderPort = port;
        proxy.setRequest(request);
        ASSERT_TRUE(proxy.HandleFirstRequest());
        ASSERT_EQ(proxy.LaunchStream(), 0);
        ASSERT_TRUE(proxy.parse(true));
        proxy.setFromDisk(true); // no streaming service to tell in these tests
        ASSERT_TRUE(proxy.ConnectToEncoder(true));
        ASSERT_TRUE(proxy.SendToEncoder());
        ASSERT_TRUE(proxy.StartOutgoingThread());
    }
    bool waitEnded(PlayerProxy& proxy)
    {
        for (int waited = 0; waited < 20000 && !proxy.ended(); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return proxy.ended();
    }

    StreamProxyManager* manager{nullptr};
    int pair[2]{-1, -1};
    std::shared_ptr<ProfileInfo> profile;
    std::string path;
};

} // namespace

TEST_F(StreamProxyRelay, TheEnginesAnswerReachesThePlayerAndItsEndClosesTheRelay)
{
    // The engine closes in the middle of what it announced.
    std::string body(50000, 'x');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    const std::string answer = "HTTP/1.1 206 Partial Content\r\nContent-Length: 90000\r\n\r\n" + body;
    OneShotEncoder engine(answer);
    PlayerProxy proxy(manager, pair[0]);
    startRelay(proxy, engine.port, "GET " + path + " HTTP/1.1\r\nRange: bytes=100-199\r\n\r\n");
    ASSERT_TRUE(engine.waitRequest(20000));
    EXPECT_EQ(engine.firstLine(), "GET /RELAYKEY/" + std::to_string(profile->profileId()) + "/C1/7.mp3 HTTP/1.1");
    EXPECT_EQ(readPlayer(pair[1], answer.size(), 20000), answer);
    ASSERT_TRUE(waitEnded(proxy));
    EXPECT_EQ(proxy.bytesSent(), answer.size());
    for (int waited = 0; waited < 20000 && manager->directStreams() != 0; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(manager->directStreams(), 0);
}

TEST_F(StreamProxyRelay, TheFinishedStreamIsRecordedWithItsUserMediumAndBytes)
{
    struct Record {
        std::wstring user, medium;
        int64_t end{0}, bytes{0};
        bool direct{false};
    };
    std::mutex mutex;
    std::vector<Record> records;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, 'z');
    OneShotEncoder engine(answer);
    PlayerProxy proxy(manager, pair[0]);
    proxy.setStatsSink([&](const std::wstring& user, const std::wstring& medium, int64_t, int64_t end, int64_t bytes,
                           bool direct, std::shared_ptr<const StreamProfileSettings>) {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back({user, medium, end, bytes, direct});
        return 0;
    });
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    startRelay(proxy, engine.port, "GET " + path + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(readPlayer(pair[1], answer.size(), 20000), answer);
    ASSERT_TRUE(waitEnded(proxy));
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return records.size();
    };
    for (int waited = 0; waited < 20000 && count() == 0; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].user, L"owner");
    EXPECT_EQ(records[0].medium, kiv::platform::utf8ToWide(proxy.mediumId()));
    EXPECT_FALSE(records[0].medium.empty());
    EXPECT_GE(records[0].end, before);
    EXPECT_EQ(records[0].bytes, static_cast<int64_t>(answer.size()));
    EXPECT_TRUE(records[0].direct);
}

TEST_F(StreamProxyRelay, AnEngineRefusalEndsTheRelayWithNothingSent)
{
    OneShotEncoder engine("HTTP/1.0 400 Bad Request\r\n\r\n");
    PlayerProxy proxy(manager, pair[0]);
    startRelay(proxy, engine.port, "GET " + path + " HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitEnded(proxy));
    EXPECT_EQ(proxy.sends, 0);
    EXPECT_EQ(proxy.bytesSent(), 0u);
}

TEST_F(StreamProxyRelay, AnEngineThatIsNotThereGivesThePlayerTheNotFoundAnswer)
{
    // A port of ours that nothing listens on (bound, never listening).
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    PlayerProxy proxy(manager, pair[0]);
    proxy.encoderPort = ntohs(address.sin_port);
    proxy.setRequest("GET " + path + " HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(proxy.HandleFirstRequest());
    proxy.LaunchStream();
    EXPECT_FALSE(proxy.ConnectToEncoder(true));
    EXPECT_EQ(readPlayer(pair[1], 10, 5000).substr(0, 10), "HTTP/1.1 4");
    ::close(holder);
}

TEST_F(StreamProxyRelay, ASecondPlayerOnARunningStreamIsACopy)
{
    auto first = std::make_shared<PlayerProxy>(manager, pair[0]);
    auto second = std::make_shared<PlayerProxy>(manager, pair[0]);
    manager->addProxy(1, first);
    manager->addProxy(2, second);
    first->setConnectionId(1);
    second->setConnectionId(2);
    first->setStreamId(5);
    second->setStreamId(5);
    first->setPlayer("10.0.0.2", "Lavf/59.27.100");
    second->setPlayer("10.0.0.3", "Lavf/59.27.100");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    first->setFigures(8000, now - 5);
    second->setFigures(0, now);
    EXPECT_TRUE(second->IsCopyOfAnotherConnection());
    EXPECT_FALSE(first->IsCopyOfAnotherConnection()); // the earlier one keeps its stream

    first->setFigures(7999, now);
    EXPECT_FALSE(second->IsCopyOfAnotherConnection()); // too slow to count
    first->setFigures(8000, now - 13);
    EXPECT_FALSE(second->IsCopyOfAnotherConnection()); // no data for more than 12 s
    first->setFigures(8000, now);
    second->setStreamId(6);
    EXPECT_FALSE(second->IsCopyOfAnotherConnection()); // another stream
    manager->cleanUpProxies(true, true);
}

TEST_F(StreamProxyRelay, APlayersOwnFurtherConnectionsAreNoCopies)
{
    // A player that seeks, reconnects after a cut, asks a range or opens a
    // second connection does it from its own address with its own program,
    // often while its earlier connection still receives.
    struct Case {
        const char* what;
        const char* address;
        const char* agent;
        bool firstClosed;
        bool copy;
    } const cases[] = {
        {"the same player again", "10.0.0.2", "Lavf/59.27.100", false, false},
        {"the same player after its first connection closed", "10.0.0.2", "Lavf/59.27.100", true, false},
        {"another player elsewhere", "10.0.0.3", "Lavf/59.27.100", false, true},
        {"another program at the same address", "10.0.0.2", "VLC/3.0.18", false, true},
        {"another player elsewhere, the first closed", "10.0.0.3", "VLC/3.0.18", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto first = std::make_shared<PlayerProxy>(manager, pair[0]);
        auto second = std::make_shared<PlayerProxy>(manager, pair[0]);
        manager->addProxy(1, first);
        manager->addProxy(2, second);
        first->setConnectionId(1);
        second->setConnectionId(2);
        first->setStreamId(5);
        second->setStreamId(5);
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        first->setFigures(800000, now);
        second->setFigures(0, now);
        first->setPlayer("10.0.0.2", "Lavf/59.27.100");
        second->setPlayer(c.address, c.agent);
        first->setClosed(c.firstClosed);
        EXPECT_EQ(second->IsCopyOfAnotherConnection(), c.copy);
        manager->cleanUpProxies(true, true);
    }
}

TEST_F(StreamProxyRelay, ARelayLookingAtTheOthersNeverEndsItselfOnItsOwnThread)
{
    // After each chunk a relay looks at the others for one it copies. Its
    // player may go meanwhile, and its connection thread let go of it: had
    // the look held references of the registry's relays, the last one to
    // this relay went on its own thread, which ran on in the freed relay.
    auto other = std::make_shared<PlayerProxy>(manager, pair[0]);
    other->setConnectionId(1);
    other->setStreamId(7);
    other->setPlayer("10.0.0.3", "VLC/3.0.18");
    manager->addProxy(1, other);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, 'z');
    OneShotEncoder engine(answer);
    auto relay = std::make_shared<PlayerProxy>(manager, pair[0]);
    relay->setConnectionId(2);
    manager->addProxy(2, relay);
    std::mutex mutex;
    std::thread::id destroyedOn;
    relay->onDestroy = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        destroyedOn = std::this_thread::get_id();
    };
    const std::weak_ptr<PlayerProxy> watch = relay;
    std::thread::id outgoing;
    std::thread remover;
    {
        // The relay's look stops at the other relay's figures.
        std::unique_lock<PMutex> held(other->statsLock());
        startRelay(*relay, engine.port, "GET " + path + " HTTP/1.1\r\n\r\n");
        outgoing = relay->outgoingThreadId();
        ASSERT_EQ(readPlayer(pair[1], answer.size(), 20000).size(), answer.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Its player goes: the connection's thread takes it out and lets go.
        remover = std::thread([this, taken = relay]() mutable {
            manager->removeServerProxy(taken);
            taken.reset();
        });
        relay.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    remover.join();
    for (int waited = 0; waited < 20000 && !watch.expired(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(watch.expired());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NE(destroyedOn, outgoing);
    EXPECT_NE(destroyedOn, std::thread::id());
    manager->cleanUpProxies(true, true);
}

TEST_F(StreamProxyRelay, TheUdpRelayGoesOnAfterThePortWasUnreachable)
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
    // The encoder's port, closed for now.
    int probe = udpSocket(0);
    const uint16_t encoderPort = portOf(probe);
    ::close(probe);
    const int relaySocket = udpSocket(0);
    PlayerProxy proxy(manager, pair[0], false);
    proxy.setEncoderUdp(relaySocket, encoderPort);
    ASSERT_TRUE(proxy.StartUdpRelay(1));
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    for (int waited = 0; waited < 20000 && ::getpeername(relaySocket, reinterpret_cast<sockaddr*>(&peer), &size) != 0;
         waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        size = sizeof peer;
    }
    // A datagram towards the closed port: the ICMP answer shows as ECONNREFUSED on the relay's receive.
    ASSERT_EQ(::send(relaySocket, "x", 1, 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int encoder = udpSocket(encoderPort);
    ASSERT_EQ(portOf(encoder), encoderPort);
    sockaddr_in relay{};
    relay.sin_family = AF_INET;
    relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    relay.sin_port = htons(portOf(relaySocket));
    std::string got;
    for (int tries = 0; tries < 200 && got.empty(); ++tries) {
        ::sendto(encoder, "rtp", 3, 0, reinterpret_cast<sockaddr*>(&relay), sizeof relay);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        got = proxy.forwarded();
    }
    EXPECT_EQ(got, "rtp");
    EXPECT_GE(proxy.bytesSent(), 3u);
    ::close(encoder);
}

TEST_F(StreamProxyRelay, AnRtspOptionsIsAnsweredByTheRtspServerBeforeAnyStream)
{
    OneShotEncoder rtspServer("RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: DESCRIBE, SETUP\r\n\r\n");
    manager->localRtspServerPort = rtspServer.port;
    PlayerProxy proxy(manager, pair[0]);
    const std::string describe = "DESCRIBE rtsp://h/RELAYKEY/" + std::to_string(profile->profileId()) +
                                 "/C1/live.3gp RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    ASSERT_EQ(::send(pair[1], describe.data(), describe.size(), 0), static_cast<long>(describe.size()));
    proxy.setRequest("OPTIONS rtsp://public/RELAYKEY/1/C1/live.3gp RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_TRUE(proxy.HandleFirstRequest());
    EXPECT_EQ(rtspServer.firstLine(), "OPTIONS rtsp://localhost:" + std::to_string(rtspServer.port) + " RTSP/1.0");
    EXPECT_EQ(readPlayer(pair[1], 4096, 500), "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: DESCRIBE, SETUP\r\n\r\n");
    EXPECT_EQ(proxy.request(), describe); // checked, left for the stream start
    EXPECT_EQ(proxy.requestKind(), StreamProxy::kDescribe);
    EXPECT_EQ(proxy.mediumId(), "m1");
}

// A player that takes the server for a RealMedia one asks OPTIONS again
// with its challenge before it names the stream: both are answered by the
// RTSP server, and the stream's request follows.
TEST_F(StreamProxyRelay, RepeatedOptionsAreAnsweredBeforeTheStreamsRequest)
{
    uint16_t port = 0;
    const int listener = kiv::streamerproxy::test::listenLoopback(port);
    ASSERT_GE(listener, 0);
    std::mutex seenLock;
    std::vector<std::string> seen;
    std::thread server([&] {
        pollfd entry{listener, POLLIN, 0};
        if (::poll(&entry, 1, 10000) <= 0)
            return;
        const int socket = ::accept(listener, nullptr, nullptr);
        std::string pending;
        char chunk[4096];
        for (int answered = 0; answered < 2;) {
            pollfd reader{socket, POLLIN, 0};
            if (::poll(&reader, 1, 5000) <= 0)
                break;
            const long got = ::recv(socket, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            pending.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
                {
                    std::lock_guard<std::mutex> hold(seenLock);
                    seen.push_back(pending.substr(0, pending.find("\r\n")));
                }
                pending.erase(0, end + 4);
                const std::string answer =
                    "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(++answered) + "\r\nRealChallenge1: x\r\n\r\n";
                ::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
        ::close(socket);
    });
    manager->localRtspServerPort = port;
    PlayerProxy proxy(manager, pair[0]);
    const std::string describe = "DESCRIBE rtsp://h/RELAYKEY/" + std::to_string(profile->profileId()) +
                                 "/C1/live.3gp RTSP/1.0\r\nCSeq: 3\r\n\r\n";
    auto answer = [&] {
        std::string got;
        char chunk[4096];
        for (int waited = 0; waited < 5000 && got.find("\r\n\r\n") == std::string::npos; waited += 100) {
            pollfd entry{pair[1], POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            const long n = ::recv(pair[1], chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    };
    std::thread player([&] {
        // Each request once the answer before it has come, as a player does.
        answer();
        const std::string again = "OPTIONS rtsp://public/RELAYKEY/1/C1/live.3gp RTSP/1.0\r\nCSeq: 2\r\n"
                                  "ClientChallenge: 9e26d33f\r\n\r\n";
        ::send(pair[1], again.data(), again.size(), MSG_NOSIGNAL);
        answer();
        ::send(pair[1], describe.data(), describe.size(), MSG_NOSIGNAL);
    });
    proxy.setRequest("OPTIONS rtsp://public/RELAYKEY/1/C1/live.3gp RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    const bool handled = proxy.HandleFirstRequest();
    player.join();
    server.join();
    ::close(listener);
    ASSERT_TRUE(handled);
    EXPECT_EQ(proxy.request(), describe);
    EXPECT_EQ(proxy.requestKind(), StreamProxy::kDescribe);
    EXPECT_EQ(proxy.mediumId(), "m1");
    std::lock_guard<std::mutex> hold(seenLock);
    const std::string options = "OPTIONS rtsp://localhost:" + std::to_string(port) + " RTSP/1.0";
    EXPECT_EQ(seen, (std::vector<std::string>{options, options}));
}

TEST_F(StreamProxyRelay, AConvertedStreamAnswersTheDlnaFeaturesOfItsFormatWhenAsked)
{
    // The engine answers no features; the listing names the .mp3 stream's
    // converted format, which the player gets when it asks.
    const struct {
        const char* name;
        const char* asked;
        std::string engineHead;
        const char* features; // "" when none is added
        std::size_t firstPiece;   // the engine's first write, 0 for one write
        std::size_t bodyBytes{1000};
    } rows[] = {
        {"asked", "getcontentFeatures.dlna.org: 1\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n",
         "DLNA.ORG_PN=MP3;DLNA.ORG_CI=1;DLNA.ORG_OP=01", 0},
        {"a head in two pieces", "getcontentFeatures.dlna.org: 1\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n",
         "DLNA.ORG_PN=MP3;DLNA.ORG_CI=1;DLNA.ORG_OP=01", 20},
        // An engine that has written more than the relay's buffer holds by
        // the time the relay reads: the head and the features still fit.
        {"a head and a full buffer behind it", "getcontentFeatures.dlna.org: 1\r\n",
         "HTTP/1.1 200 Ok\r\nContent-Type: audio/mpeg\r\n", "DLNA.ORG_PN=MP3;DLNA.ORG_CI=1;DLNA.ORG_OP=01", 0,
         4 * StreamProxy::kBufferCapacity},
        {"not asked", "", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n", "", 0},
        {"the engine's own", "GETCONTENTFEATURES.DLNA.ORG: 1\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\ncontentFeatures.dlna.org: *\r\n", "*", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string body(row.bodyBytes, 'm');
        int players[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, players), 0);
        OneShotEncoder engine(row.engineHead + "\r\n" + body, row.firstPiece);
        PlayerProxy proxy(manager, players[0]);
        proxy.encoderPort = engine.port;
        proxy.setRequest("GET " + path + " HTTP/1.1\r\n" + row.asked + "\r\n");
        ASSERT_TRUE(proxy.HandleFirstRequest());
        ASSERT_EQ(proxy.LaunchStream(), 0);
        ASSERT_TRUE(proxy.parse(true));
        ASSERT_TRUE(proxy.ConnectToEncoder(true));
        ASSERT_TRUE(proxy.SendToEncoder());
        ASSERT_TRUE(proxy.StartOutgoingThread());
        const std::string line = std::string(row.features).empty() || row.engineHead.find("contentFeatures") != std::string::npos
                                     ? std::string()
                                     : std::string("contentFeatures.dlna.org: ") + row.features + "\r\n";
        const std::string wanted = row.engineHead + line + "\r\n" + body;
        EXPECT_EQ(readPlayer(players[1], wanted.size(), 20000), wanted);
        ASSERT_TRUE(waitEnded(proxy));
        ::close(players[1]);
    }
}
