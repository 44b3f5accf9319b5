// The listener: the port search, the accept loop and the session tables on
// real loopback sockets.

#include "RtspTestSupport.h"
#include "Waits.h"
#include "kiv/rtsp/CServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

using namespace rtsptest;

namespace {

// Drives a CServer over real TCP connections and judges it by its session counts, by elapsed time
// and by what /proc lists for the process. The fixture owns one server and one thread: start()
// binds, then enters Run() on that thread, and TearDown() stops the server before it joins. Tests
// that need a moment between binding and running, or a second server, call Initialize() and Run()
// themselves. Offsets from this base port keep those cases apart from the fixture's own listener.
constexpr int kBasePort = 20954;

class CServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!inOwnNetwork())
            GTEST_SKIP() << "[allowed skip] runs in its own network namespace (ctest rtspserver_netns_tests)";
    }
    /// Binds the server and runs its accept loop on a thread.
    void start(int port = kBasePort)
    {
        // A failed ASSERT here leaves only start(), before the thread exists, so m_loop stays
        // unjoinable and TearDown() has nothing to join.
        ASSERT_EQ(m_server.Initialize(port, 30001, 15), 0);
        m_loop = std::thread([this] { m_server.Run(); });
    }
    void TearDown() override
    {
        // This also runs after a skip in SetUp() and after tests that stopped the server
        // themselves, so Stop() must accept a server that was never bound and a second call.
        m_server.Stop();
        // Some tests join the loop themselves or never start it, and join() on such a thread would
        // throw.
        if (m_loop.joinable())
            m_loop.join();
    }
    /// The port bound.
    int port() { return m_server.boundPort(); }
    // A closed session leaves the active count first and stays in the ended count until the accept
    // loop frees it. Active is read first for that reason: with the reads swapped, a session
    // ending between them could be missed by both.
    bool noSessions()
    {
        return m_server.activeSessionCount() == 0 && m_server.endedSessionCount() == 0;
    }

    CServer m_server;
    std::thread m_loop;
};

TEST_F(CServerTest, PortSearchMovesOnOnlyPastBusyPortsAndEndsAt65535)
{
    const int held = holdPort(kBasePort + 10);
    ASSERT_GE(held, 0);
    // With 65535 taken as well, a search that starts there has no higher port to try.
    const int last = holdPort(65535);
    ASSERT_GE(last, 0);
    // The bound column is 0 wherever Initialize() fails. In the first row 20964 is held, so the
    // search must settle on 20965 and still return 0.
    const struct {
        const char* name;
        int port;
        const char* address;
        int result;
        int bound;
    } rows[] = {{"busy port: the next one", kBasePort + 10, "127.0.0.1", 0, kBasePort + 11},
                {"65535 busy: no port left", 65535, "127.0.0.1", -1, 0},
                {"address not on this host: fails at once", kBasePort + 20, "10.9.9.9", -1, 0},
                {"not an address", kBasePort + 20, "localhost", -1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row, so boundPort() cannot show the port of an earlier row.
        CServer server;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(server.Initialize(row.port, 30001, 15, row.address), row.result);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
        EXPECT_EQ(server.boundPort(), row.bound);
    }
    ::close(held);
    ::close(last);
}

TEST_F(CServerTest, ListenerIsOnLoopbackOnly)
{
    start();
    // Only a lower bound holds, because the search may have moved past a busy base port; the tests
    // therefore connect to port(), not to kBasePort.
    EXPECT_GE(m_server.boundPort(), kBasePort);
    const int s = connectTo(port());
    EXPECT_GE(s, 0);
    ::close(s);
    // Bound to 127.0.0.1 alone: another loopback address finds no listener.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port()));
    inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
    EXPECT_NE(::connect(other, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(other);
}

TEST_F(CServerTest, SessionsOfClosedClientsAreReapedWithinAPass)
{
    start();
    const int a = connectTo(port());
    const int b = connectTo(port());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // connectTo() can return as soon as the kernel has completed the handshake from the backlog,
    // so the count has to be waited for until the loop has accepted both.
    EXPECT_TRUE(waitUntil(2000, [&] { return m_server.activeSessionCount() == 2; }));
    ::close(a);
    EXPECT_TRUE(waitUntil(2000, [&] { return m_server.activeSessionCount() == 1; }));
    // Reaped by the loop: about one 50 ms pass after the session ended.
    EXPECT_TRUE(waitUntil(500, [&] { return m_server.endedSessionCount() == 0; }));
    ::close(b);
    EXPECT_TRUE(waitUntil(2000, [&] { return noSessions(); }));
}

TEST_F(CServerTest, IdleAcceptLoopSleepsUntilAConnectionAnEndedSessionOrTheStop)
{
    // Initialize() and Run() are called apart, not through start(), because the thread snapshot
    // has to fall between them.
    ASSERT_EQ(m_server.Initialize(kBasePort, 30001, 15), 0);
    // The feed receivers are started by now: only the loop's thread is new.
    const std::set<pid_t> before = kiv::test::threadsOfThisProcess();
    m_loop = std::thread([this] { m_server.Run(); });
    std::set<pid_t> started;
    ASSERT_TRUE(waitUntil(2000, [&] {
        started = kiv::test::threadsStartedSince(before);
        return !started.empty();
    }));
    // A loop that looks at its listener every 50 ms wakes some 16 times here.
    const long wakeups =
        kiv::test::wakeupsDuring(started, [] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); });
    // Up to two stray wakeups are tolerated, which is still far below what a polling loop would
    // reach.
    EXPECT_LT(wakeups, 3) << "the idle accept loop keeps waking";

    // Still at once: a connection, and the freeing of its ended session.
    const int a = connectTo(port());
    ASSERT_GE(a, 0);
    EXPECT_TRUE(waitUntil(500, [&] { return m_server.activeSessionCount() == 1; }));
    ::close(a);
    // No further connection arrives here, so the end of the session itself has to wake the
    // sleeping loop.
    EXPECT_TRUE(waitUntil(1000, [&] { return noSessions(); }));
    const auto stopping = std::chrono::steady_clock::now();
    m_server.Stop();
    // Joining inside the timed span makes the limit cover the return of Run(), not just that of
    // Stop().
    m_loop.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(200));
}

TEST_F(CServerTest, RequestWithoutEndOver32768BytesEndsOnlyItsSession)
{
    start();
    const int s = connectTo(port());
    ASSERT_GE(s, 0);
    // One byte over the limit and without the blank line that ends a request, so the session can
    // only go on collecting or give up.
    const std::string flood(32769, 'a');
    ASSERT_EQ(::send(s, flood.data(), flood.size(), MSG_NOSIGNAL), static_cast<ssize_t>(flood.size()));
    // Bounds the recv() below, so that a connection left open cannot hang the test.
    timeval limit{3, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    // Zero is an orderly close; a negative result is accepted too, since closing a socket with
    // unread bytes can reset the connection.
    EXPECT_LE(::recv(s, &byte, 1, 0), 0) << "the session must close the connection";
    ::close(s);
    EXPECT_TRUE(waitUntil(2000, [&] { return noSessions(); }));
    // The server goes on accepting; a complete request keeps its session open.
    const int next = connectTo(port());
    ASSERT_GE(next, 0);
    const char request[] = "OPTIONS rtsp://127.0.0.1/s RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ::send(next, request, sizeof request - 1, MSG_NOSIGNAL);
    EXPECT_TRUE(waitUntil(2000, [&] { return m_server.activeSessionCount() == 1; }));
    // The count is 1 from the accept on, before the request is handled. The pause gives the
    // session time to answer, so the second check shows that it outlived the request.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(m_server.activeSessionCount(), 1u);
    ::close(next);
}

TEST_F(CServerTest, ConnectionsThatCloseAtOnceLeaveNoDescriptorOrThread)
{
    start();
    // Let the first pass settle before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The baseline includes the listener, the receivers and the loop thread, so the counts must
    // return to exactly these values.
    const int fds = countEntries("/proc/self/fd");
    const int tasks = countEntries("/proc/self/task");
    // A short pause between clients: a burst would overflow the backlog of 5,
    // and the kernel's retransmit of a dropped connect takes a second.
    for (int i = 0; i < 300; ++i) {
        const int s = connectTo(port());
        ASSERT_GE(s, 0) << i;
        ::close(s);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_TRUE(waitUntil(5000, [&] {
        return noSessions() && countEntries("/proc/self/fd") == fds && countEntries("/proc/self/task") == tasks;
    })) << "fds " << countEntries("/proc/self/fd") << " of " << fds << ", tasks " << countEntries("/proc/self/task")
        << " of " << tasks;
}

TEST_F(CServerTest, StopEndsTheLoopWithItsSessionsARestartGetsThePortAndAStopBeforeRunHolds)
{
    start();
    const int a = connectTo(port());
    const int b = connectTo(port());
    ASSERT_TRUE(waitUntil(2000, [&] { return m_server.activeSessionCount() == 2; }));
    const auto begin = std::chrono::steady_clock::now();
    m_server.Stop();
    m_loop.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
    // Checked without waiting: once Run() has returned, both tables must already be empty.
    EXPECT_TRUE(noSessions());
    char byte;
    // Exactly 0, an orderly close, is expected here because these clients sent nothing that could
    // be left unread.
    EXPECT_EQ(::recv(a, &byte, 1, 0), 0);
    EXPECT_EQ(::recv(b, &byte, 1, 0), 0);
    ::close(a);
    ::close(b);
    EXPECT_LT(connectTo(port()), 0);
    // The server closed first, so its port holds TIME_WAIT entries: a
    // restarted server still gets that same port.
    {
        CServer again;
        ASSERT_EQ(again.Initialize(port(), 30001, 15), 0);
        // Initialize() would also return 0 after moving on to the next port, so only this
        // comparison shows that the old port was obtained.
        EXPECT_EQ(again.boundPort(), port());
    }

    CServer early;
    ASSERT_EQ(early.Initialize(kBasePort + 30, 30001, 15), 0);
    // The stop has to be remembered until Run() is entered. No other thread would end that call,
    // so a forgotten stop would block the test here.
    early.Stop();
    const auto runStart = std::chrono::steady_clock::now();
    EXPECT_EQ(early.Run(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - runStart, std::chrono::milliseconds(200));
}

TEST_F(CServerTest, DirectFileRegisteredTwiceKeepsTheSecond)
{
    // Only existing regular files are registered.
    char folder[] = "/tmp/kiv-direct-XXXXXX";
    // mkdtemp() writes the chosen name over the X characters, which is why folder is a writable
    // array.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string one = std::string(folder) + "/one.mp4", two = std::string(folder) + "/two.mp4";
    for (const std::string& path : {one, two})
        std::fclose(std::fopen(path.c_str(), "wb"));
    // Widening byte by byte is enough because the path is plain ASCII.
    const std::wstring twoWide(two.begin(), two.end());
    EXPECT_EQ(m_server.RegisterDirectFileStream(L"a.mp4", std::wstring(one.begin(), one.end()), L"video/mp4"), 0);
    EXPECT_EQ(m_server.RegisterDirectFileStream(L"a.mp4", twoWide, L"video/quicktime"), 0);
    ::unlink(one.c_str());
    ::unlink(two.c_str());
    ::rmdir(folder);
    CFileStreamInfo info;
    // Both files are deleted by now: the lookup answers from the table and does not need the file
    // to exist.
    ASSERT_TRUE(m_server.FindDirectFileStream(L"a.mp4", &info));
    EXPECT_EQ(info.path, twoWide);
    EXPECT_EQ(info.contentType, L"video/quicktime");
    EXPECT_FALSE(m_server.FindDirectFileStream(L"b.mp4", &info));
    // Stop() also empties the table of direct files, even though Run() was never called.
    m_server.Stop();
    EXPECT_FALSE(m_server.FindDirectFileStream(L"a.mp4", &info));
}

TEST_F(CServerTest, SessionEndedWithUnknownOrBadIdsChangesNothing)
{
    start();
    const int s = connectTo(port());
    ASSERT_TRUE(waitUntil(2000, [&] { return m_server.activeSessionCount() == 1; }));
    // The ids cover an empty one, text, a number without a dash, the dashed form with an unknown
    // number, and a dashed form whose second half is no number.
    for (const char* id : {"", "x", "5", "1-999", "1-x"})
        m_server.SessionEnded(id);
    EXPECT_EQ(m_server.activeSessionCount(), 1u);
    EXPECT_EQ(m_server.findSession("no-such-cookie"), -1);
    ::close(s);
}

} // namespace
