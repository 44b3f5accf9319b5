// A file sent from disk through the direct relay and the real RTSP server of
// the same process: the server answers and hands the file part of its answer
// to the relay, which sends it to the player from the file, or the server
// gives the relay its answer without a connection and the relay sends it on
// the player's connection itself. Every answer must be the one the relayed
// road gives (the server sending the bytes on the loopback connection, the
// relay passing them on): the same status, headers and bytes, the same
// close, and nothing handed over where no body goes.

#include "HttpTestSupport.h"
#include "LoopbackRelay.h"
#include "RelayTestSupport.h"
#include "TempRoot.h"

#include "kiv/streamerproxy/DirectStreamProxy.h"
#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamServerLink.h"

#include "kiv/filehandoff/FileAnswerDesk.h"
#include "kiv/filehandoff/FileHandOffSlot.h"
#include "kiv/platform/Text.h"
#include "kiv/rtsp/CRTSPSession.h"
#include "kiv/rtsp/CServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kiv::streamerproxy;
using kiv::filehandoff::FileAnswerDesk;
using kiv::filehandoff::FileHandOffSlot;

namespace {

constexpr int kServerPort = 23954;
constexpr uint64_t kFileBytes = 3 * 1024 * 1024 + 77;

/// Connections the listeners of this network namespace dropped for a full queue.
uint64_t listenOverflows()
{
    std::ifstream netstat("/proc/net/netstat");
    std::string names;
    std::string values;
    while (std::getline(netstat, names) && std::getline(netstat, values)) {
        if (names.compare(0, 7, "TcpExt:") != 0)
            continue;
        std::istringstream n(names);
        std::istringstream v(values);
        std::string name;
        std::string value;
        while (n >> name && v >> value)
            if (name == "ListenOverflows")
                return std::stoull(value);
    }
    return 0;
}

/// The answer without its Date line, which may change between two fetches.
std::string withoutDate(const httptest::Answer& a)
{
    std::string head = a.head;
    const std::size_t at = head.find("\r\nDate: ");
    if (at != std::string::npos)
        head.erase(at, head.find("\r\n", at + 2) - at);
    return head;
}

class FileHandOffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rtsptest::inOwnNetwork())
            GTEST_SKIP() << "[allowed skip] runs in its own network namespace (ctest streamerproxy_handoff_netns)";
        m_file = m_root.path() + "/film.ts";
        ASSERT_TRUE(httptest::writePattern(m_file, 0, kFileBytes));
        startServer();

        m_manager = StreamProxyManager::getInstance(nullptr);
        m_manager->setPower(std::make_shared<test::QuietPower>());
        m_manager->localRtspServerPort = static_cast<uint16_t>(m_server->boundPort());
        m_manager->link().registerSessionUser(L"alice", L"DISKKEY", L"", false);
        SessionRegistration registration;
        registration.sessionKey = L"DISKKEY";
        registration.user = L"alice";
        m_profile = ProfileInfo::registerProfileInfo(registration);
        m_profile->setEntries({{L"m1", L"N1", false, L"film", 4000, 60000}});
        m_path = "/DISKKEY/" + std::to_string(m_profile->profileId()) + "/N1/live.ts";
        registerFile();

        m_listener = test::listenLoopback(m_proxyPort);
        m_accepting = std::thread([this] {
            while (!m_stop) {
                pollfd entry{m_listener, POLLIN, 0};
                if (::poll(&entry, 1, 50) <= 0)
                    continue;
                const int socket = ::accept(m_listener, nullptr, nullptr);
                if (socket >= 0)
                    DirectStreamProxy::accept(socket, m_manager);
            }
        });
    }
    void TearDown() override
    {
        m_stop = true;
        if (m_accepting.joinable())
            m_accepting.join();
        if (m_listener >= 0)
            ::close(m_listener);
        if (m_manager != nullptr)
            StreamProxyManager::destroyInstance();
        stopServer();
        CRTSPSession::handOffWaitMs = CRTSPSession::kHandOffWaitMs;
        StreamProxy::answerFilesOnConnection = true;
    }
    void startServer()
    {
        m_server = std::make_unique<CServer>();
        ASSERT_EQ(m_server->Initialize(kServerPort, 31101, 1), 0);
        m_serverLoop = std::thread([this] { m_server->Run(); });
    }
    void stopServer()
    {
        if (!m_server)
            return;
        m_server->Stop();
        if (m_serverLoop.joinable())
            m_serverLoop.join();
        m_server.reset();
    }
    /// What the registration hands the RTSP server: the URL's path names the file.
    void registerFile()
    {
        ASSERT_EQ(m_server->RegisterDirectFileStream(kiv::platform::utf8ToWide(m_path.substr(1)),
                                                     kiv::platform::utf8ToWide(m_file), L"video/mpeg"),
                  0);
    }
    std::string request(const std::string& path, const std::string& extra, const char* method = "GET") const
    {
        return std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    }

    TempRoot m_root;
    std::string m_file;
    std::string m_path;
    std::unique_ptr<CServer> m_server;
    std::thread m_serverLoop;
    StreamProxyManager* m_manager{nullptr};
    std::shared_ptr<ProfileInfo> m_profile;
    int m_listener{-1};
    uint16_t m_proxyPort{0};
    std::atomic<bool> m_stop{false};
    std::thread m_accepting;
};

} // namespace

TEST_F(FileHandOffTest, APlayerGetsWhatTheRelayedRoadGaveWithTheFileSentFromTheFile)
{
    const long long L = static_cast<long long>(kFileBytes);
    const struct {
        const char* name;
        const char* headers;
        const char* method;
        bool ownPath;           // false: a session key the player has no right to
        const char* status;
        long long from, count;  // the body expected: count bytes from offset from
        bool handed;            // the file part goes from the file
    } rows[] = {
        {"whole file", "", "GET", true, "HTTP/1.1 200 OK", 0, L, true},
        {"a 1 MiB range", "Range: bytes=1048576-2097151\r\n", "GET", true, "HTTP/1.1 206 Partial Content", 1048576,
         1048576, true},
        {"the last bytes", "Range: bytes=-1000\r\n", "GET", true, "HTTP/1.1 206 Partial Content", L - 1000, 1000,
         true},
        {"a range to the end, closing", "Range: bytes=3000000-\r\nConnection: close\r\n", "GET", true,
         "HTTP/1.1 206 Partial Content", 3000000, L - 3000000, true},
        {"a range past the end", "Range: bytes=99999999-\r\n", "GET", true,
         "HTTP/1.1 416 Requested Range Not Satisfiable", 0, 0, false},
        {"a head", "", "HEAD", true, "HTTP/1.1 200 OK", 0, 0, false},
        {"a head of a range", "Range: bytes=100-199\r\n", "HEAD", true, "HTTP/1.1 200 OK", 0, 0, false},
        {"no right to the session", "", "GET", false, "HTTP/1.1 410 Gone", 0, 146, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = row.ownPath ? m_path : "/OTHERKEY/" + std::to_string(m_profile->profileId()) +
                                                           "/N1/live.ts";
        const bool head = std::string(row.method) == "HEAD";
        httptest::Answer answers[3];
        for (int road = 0; road < 3; ++road) {
            // Road 0: the relayed road (the server never waits for the relay
            // to take a part and sends the bytes itself); road 1: one hop;
            // road 2: the server's answer given to the relay, sent on the
            // player's connection.
            CRTSPSession::handOffWaitMs = road == 0 ? 0 : CRTSPSession::kHandOffWaitMs;
            StreamProxy::answerFilesOnConnection = road == 2;
            const uint64_t taken = FileHandOffSlot::takenInProcess();
            const uint64_t answered = FileAnswerDesk::answeredInProcess();
            answers[road] = httptest::fetch(m_proxyPort, request(path, row.headers, row.method), head, 300);
            EXPECT_EQ(FileHandOffSlot::takenInProcess() - taken, road == 1 && row.handed ? 1u : 0u) << road;
            EXPECT_EQ(FileAnswerDesk::answeredInProcess() - answered, road == 2 && row.ownPath ? 1u : 0u) << road;
        }
        const httptest::Answer& relayed = answers[0];
        EXPECT_EQ(relayed.statusLine, row.status);
        if (row.ownPath)
            EXPECT_EQ(relayed.body, httptest::pattern(static_cast<uint64_t>(row.from), static_cast<uint64_t>(row.count)));
        else
            EXPECT_EQ(relayed.body.size(), static_cast<std::size_t>(row.count));
        for (int road = 1; road < 3; ++road) {
            SCOPED_TRACE(road == 1 ? "one hop" : "on the connection");
            const httptest::Answer& other = answers[road];
            EXPECT_EQ(withoutDate(other), withoutDate(relayed));
            EXPECT_EQ(other.body.size(), relayed.body.size());
            EXPECT_TRUE(other.body == relayed.body) << "the bytes differ";
            EXPECT_EQ(other.closed, relayed.closed);
        }
    }
}

TEST_F(FileHandOffTest, RangesOnOneKeptConnectionEachFollowTheirOwnHead)
{
    // A player that asks range after range on one connection: each
    // answer's part goes right after its head, handed over (road 0) or
    // answered on the connection (road 1).
    for (int road = 0; road < 2; ++road) {
    SCOPED_TRACE(road == 0 ? "handed over" : "on the connection");
    StreamProxy::answerFilesOnConnection = road == 1;
    const int player = rtsptest::connectTo(m_proxyPort, nullptr);
    ASSERT_GE(player, 0);
    // (A range past the end ends the connection: it comes last.)
    const struct {
        const char* range;
        uint64_t from, count;
    } asks[] = {{"0-9", 0, 10}, {"2000000-2999999", 2000000, 1000000}, {"-5", kFileBytes - 5, 5}, {"99999999-", 0, 0}};
    const uint64_t before = FileHandOffSlot::takenInProcess();
    const uint64_t answered = FileAnswerDesk::answeredInProcess();
    for (const auto& ask : asks) {
        SCOPED_TRACE(ask.range);
        const std::string text = request(m_path, std::string("Range: bytes=") + ask.range + "\r\n");
        ASSERT_EQ(::send(player, text.data(), text.size(), MSG_NOSIGNAL), static_cast<long>(text.size()));
        std::string got;
        httptest::readUntil(player, got, 20000, [](const std::string& t) { return t.find("\r\n\r\n") != std::string::npos; });
        const std::size_t end = got.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << got;
        std::string body = got.substr(end + 4);
        httptest::readUntil(player, body, 20000, [&](const std::string& t) { return t.size() >= ask.count; });
        EXPECT_EQ(got.compare(0, 12, ask.count > 0 ? "HTTP/1.1 206" : "HTTP/1.1 416"), 0) << got.substr(0, end);
        EXPECT_EQ(body.size(), ask.count);
        EXPECT_TRUE(body == httptest::pattern(ask.from, ask.count)) << "the bytes differ";
    }
    EXPECT_EQ(FileHandOffSlot::takenInProcess() - before, road == 0 ? 3u : 0u);
    EXPECT_EQ(FileAnswerDesk::answeredInProcess() - answered, road == 0 ? 0u : 4u);
    // The range past the end closed the connection.
    char rest = 0;
    EXPECT_EQ(::recv(player, &rest, 1, 0), 0);
    ::close(player);
    }
}

TEST_F(FileHandOffTest, TheNextRequestGoesOnAConnectionMadeAheadOnlyWhileTheServerKeepsIt)
{
    // The loopback road's connections.
    StreamProxy::answerFilesOnConnection = false;
    const std::string range = "Range: bytes=500000-1548575\r\n";
    const httptest::Answer first = httptest::fetch(m_proxyPort, request(m_path, range));
    ASSERT_EQ(first.statusLine, "HTTP/1.1 206 Partial Content");
    // The player has gone, and its connection at the server with it (within
    // one of the server's 50 ms polls); one connection stays: the one made
    // ahead for the next player.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(m_server->activeSessionCount(), 1u);
    EXPECT_EQ(httptest::fetch(m_proxyPort, request(m_path, range)).body, first.body);

    // A server that went away took that connection with it: the next player
    // gets its bytes on a new one.
    stopServer();
    startServer();
    registerFile();
    const httptest::Answer after = httptest::fetch(m_proxyPort, request(m_path, range));
    EXPECT_EQ(after.statusLine, "HTTP/1.1 206 Partial Content");
    EXPECT_TRUE(after.body == httptest::pattern(500000, 1048576)) << after.body.size() << " bytes";
}

TEST_F(FileHandOffTest, AHundredRangesAskedAtOnceComeWholeAndNoConnectionIsDropped)
{
    // A player that asks many ranges at once, each on its own connection:
    // each comes whole, and no listener of the road (the relay's, the
    // server's behind it) drops a connection for a full queue, which a
    // relay would count as made and its player wait on for good.
    constexpr int kRanges = 100;
    for (int road = 0; road < 2; ++road) {
        SCOPED_TRACE(road == 0 ? "over the loopback connection" : "on the connection");
        StreamProxy::answerFilesOnConnection = road == 1;
        const uint64_t overflowsBefore = listenOverflows();
        std::atomic<int> whole{0};
        std::atomic<int> ready{0};
        std::vector<std::string> failures(kRanges);
        std::vector<std::thread> players;
        for (int i = 0; i < kRanges; ++i)
            players.emplace_back([&, i] {
                const uint64_t first = (static_cast<uint64_t>(i) * 7919u) % kFileBytes;
                const uint64_t last = std::min<uint64_t>(kFileBytes - 1, first + 4096 + (i * 131) % 65536);
                ++ready;
                while (ready < kRanges)
                    std::this_thread::yield();
                const httptest::Answer a = httptest::fetch(
                    m_proxyPort,
                    request(m_path, "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last) + "\r\n"));
                if (a.statusLine == "HTTP/1.1 206 Partial Content" && a.body == httptest::pattern(first, last - first + 1))
                    ++whole;
                else
                    failures[static_cast<std::size_t>(i)] = a.statusLine + " " + std::to_string(a.body.size());
            });
        for (std::thread& player : players)
            player.join();
        std::string failed;
        for (const std::string& f : failures)
            if (!f.empty())
                failed += " [" + f + "]";
        EXPECT_EQ(whole.load(), kRanges) << failed;
        EXPECT_EQ(listenOverflows() - overflowsBefore, 0u);
    }
}
