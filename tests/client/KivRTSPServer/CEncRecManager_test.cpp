// The receiver pool on real UDP sockets, inside a network namespace of the
// test's own (the pool binds fixed ports).
#include "FeedDatagrams.h"

#include "kiv/rtsp/CEncRecManager.h"
#include "kiv/foundation/ScopedLocks.h"
#include "CiSkip.h"
#include "Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace feedtest;

namespace {

// Returns a bound socket that the caller must close, or -1 when the address or port cannot be
// bound. Port 0 lets the kernel choose a free one.
int udpSocket(const char* address, int port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &at.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// The assertion needs a void function, and its failure leaves only this helper: the calling test
// runs on.
void sendTo(int s, const char* address, int port, const Bytes& b)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &to.sin_addr);
    ASSERT_EQ(::sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(b.size()));
}

// Polls every 10 ms for about 2 seconds, then looks one last time so that a change during the
// final sleep still counts.
template <typename Predicate>
bool waitFor(Predicate done)
{
    for (int i = 0; i < 200; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The ports are fixed, so outside the private namespace another process could hold them and change
// the results.
#define REQUIRE_NETNS()                                                                  \
    if (!std::getenv("KIV_IN_NETNS"))                                                    \
    KIV_SKIP_OR_FAIL("needs the private network namespace of run_in_netns.sh")

} // namespace

TEST(CEncRecManager, BindsTheFirstFreeBlockAndReceivesFeedsOverUdp)
{
    REQUIRE_NETNS();
    // Port 30007 lies inside the first block of 15, 30001 to 30015, so that block cannot be bound
    // whole and the next one, 30016 to 30030, is expected.
    const int busy = udpSocket("127.0.0.1", 30007);
    ASSERT_GE(busy, 0);
    {
        CEncRecManager manager;
        ASSERT_EQ(manager.Initialize(30001, 15), 0);
        EXPECT_EQ(manager.firstPort(), 30016) << "the receivers move together";
        ASSERT_EQ(manager.count(), 15);
        EXPECT_EQ(manager.receiver(14)->port(), 30030);
        EXPECT_TRUE(manager.receiver(14)->bound());
        // The kernel grants at most its limit (and reports twice what it grants).
        int limit = CEncReceiver::kReceiveBuffer;
        // When the limit cannot be read, the full kReceiveBuffer is expected below.
        if (std::FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
            if (std::fscanf(f, "%d", &limit) != 1)
                limit = CEncReceiver::kReceiveBuffer;
            std::fclose(f);
        }
        EXPECT_GE(manager.receiver(0)->receiveBufferBytes(), std::min(CEncReceiver::kReceiveBuffer, limit));

        const int sender = udpSocket("127.0.0.1", 0);
        // Port 30018 is the block's first port 30016 plus 2, so receiver(2) gets these datagrams.
        sendTo(sender, "127.0.0.1", 30018, setup("1234.3gp"));
        Properties p;
        p.number("StreamCount", 1);
        sendTo(sender, "127.0.0.1", 30018, p.bytes);
        // 70000 bytes do not fit in one UDP datagram, so the sample travels in parts; one queue
        // entry of 70000 bytes shows that they were joined.
        for (const Bytes& d : sample(DataHeader{}, Bytes(70000, 5)))
            sendTo(sender, "127.0.0.1", 30018, d);
        CEncReceiver* r = manager.receiver(2);
        ASSERT_TRUE(waitFor([&] {
            // There is no packet stream before the setup datagram has been handled, hence the null
            // check in the polling.
            auto s = r->packetStream();
            return s && s->queueSize(0) == 1;
        }));
        EXPECT_EQ(r->packetStream()->totalBytes(), 70000u);
        ::close(sender);

        // GetEncReceiver may shorten the path it is given: "/trackID=2" is cut off, a "broadcast/"
        // prefix stays. The name matches with or without its extension, but not by a mere
        // beginning: neither "12" nor "12345.3gp" finds "1234.3gp".
        struct Case {
            const char* path;
            int result;
            const char* cutPath;
        } const cases[] = {
            {"1234.3gp", 1, "1234.3gp"},           {"broadcast/1234.3gp", 1, "broadcast/1234.3gp"},
            {"1234.3gp/trackID=2", 1, "1234.3gp"}, {"1234", 1, "1234"},
            {"a/b", -1, "a/b"},                    {"12", 0, "12"},
            {"", 0, ""},                           {"12345.3gp", 0, "12345.3gp"},
        };
        for (const Case& c : cases) {
            std::string path = c.path;
            CEncReceiver* found = nullptr;
            EXPECT_EQ(manager.GetEncReceiver(path, &found), c.result) << c.path;
            EXPECT_EQ(path, c.cutPath);
            if (c.result == 1) {
                EXPECT_EQ(found, r) << c.path;
            }
        }
        char sdp[4096];
        // The size goes in as the buffer's capacity and comes back as the text's length without
        // the terminator, so it must be set again before the next call.
        int size = sizeof sdp;
        EXPECT_GT(manager.GetSDPFile("rtsp://127.0.0.1:954/1234.3gp", "127.0.0.1", "1234.3gp", sdp, &size), 0);
        EXPECT_EQ(size, int(std::strlen(sdp)));
        size = sizeof sdp;
        EXPECT_EQ(manager.GetSDPFile(nullptr, nullptr, "99.3gp", sdp, &size), -1);
    }
    ::close(busy);
}

TEST(CEncRecManager, NoFreeBlockLeavesTheReceiversUnbound)
{
    REQUIRE_NETNS();
    // The loop runs 51 times and holds the last port of each block of five: 30105, 30110 and so on
    // up to 30355. One busy port is enough to spoil a block.
    std::vector<int> held;
    for (int base = 30101; base <= 30101 + 250; base += 5)
        held.push_back(udpSocket("127.0.0.1", base + 4));
    CEncRecManager manager;
    ASSERT_EQ(manager.Initialize(30101, 5), 0);
    // Initialize still returns 0 here; a caller learns that nothing was bound only from
    // firstPort() being 0 or from bound().
    EXPECT_EQ(manager.firstPort(), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(manager.receiver(i)->bound());
    std::string path = "1.3gp";
    CEncReceiver* found = nullptr;
    EXPECT_EQ(manager.GetEncReceiver(path, &found), 0);
    for (int s : held)
        ::close(s);
}

TEST(CEncRecManager, DatagramsFromOtherHostsAreDropped)
{
    REQUIRE_NETNS();
    // Two addresses on the loopback device let one process play both the local host and a
    // stranger. They stay until the namespace goes, and adding them a second time would fail.
    ASSERT_EQ(std::system("ip addr add 10.9.0.1/24 dev lo && ip addr add 10.9.0.2/24 dev lo"), 0);
    CEncRecManager manager("10.9.0.1");
    ASSERT_EQ(manager.Initialize(30201, 1), 0);
    CEncReceiver* r = manager.receiver(0);
    const int stranger = udpSocket("10.9.0.2", 0);
    // The stranger sends first. If its setup were accepted, the name would already be "6.3gp" when
    // the wait below ends, or would change during the pause after it.
    sendTo(stranger, "10.9.0.1", 30201, setup("6.3gp"));
    const int local = udpSocket("10.9.0.1", 0);
    sendTo(local, "10.9.0.1", 30201, setup("7.3gp"));
    ASSERT_TRUE(waitFor([&] { return !r->GetStreamName().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(r->GetStreamName(), "7.3gp");
    sendTo(stranger, "10.9.0.1", 30201, endOfStream());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(r->packetStream()->endOfStream()) << "another host cannot end the stream";
    ::close(stranger);
    ::close(local);
}

TEST(CEncRecManager, IdleReceiversSleepUntilADatagramOrTheStop)
{
    REQUIRE_NETNS();
    constexpr int kReceivers = 16;
    // Taken before the manager exists, so that the difference afterwards holds just the threads it
    // started.
    const std::set<pid_t> before = kiv::test::threadsOfThisProcess();
    auto manager = std::make_unique<CEncRecManager>();
    ASSERT_EQ(manager->Initialize(30301, kReceivers), 0);
    ASSERT_EQ(manager->firstPort(), 30301);
    std::set<pid_t> receivers;
    ASSERT_TRUE(waitFor([&] {
        receivers = kiv::test::threadsStartedSince(before);
        return receivers.size() >= size_t(kReceivers);
    }));
    // A receiver that looks at its stop flag every 100 ms wakes 8 times in
    // 800 ms, 128 times for the block; one asleep on its socket not at all.
    const long wakeups = kiv::test::wakeupsDuring(
        receivers, [] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); });
    // Fewer than one wakeup per receiver on average leaves room for a stray one but none for
    // regular polling.
    EXPECT_LT(wakeups, kReceivers) << "the idle receivers keep waking";

    // A datagram still wakes its receiver at once.
    const int sender = udpSocket("127.0.0.1", 0);
    const auto sent = std::chrono::steady_clock::now();
    // Port 30305 is 30301 plus 4, so only receiver 4 should take the name.
    sendTo(sender, "127.0.0.1", 30305, setup("42.3gp"));
    ASSERT_TRUE(waitFor([&] { return manager->receiver(4)->GetStreamName() == "42.3gp"; }));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(500));
    ::close(sender);

    // The stop ends each wait at once (a 100 ms look at the flag made the
    // block's stop take up to 1.6 s).
    const auto stopping = std::chrono::steady_clock::now();
    // Destroying the manager is what stops the receivers, so the time of this line is the time of
    // the whole block's stop.
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(400));
}

namespace {

/// Another user's socket bound to 0.0.0.0:port (0: any) in a child that
/// sends the datagram to 127.0.0.1:to and holds the socket until destroyed.
class OtherUsersFeed {
public:
    // The parent returns right after the fork, while the child changes its user, binds, sends and
    // reports one byte: 'y' when the whole datagram went out, 'n' otherwise. Failures do not show
    // here, only in sent().
    OtherUsersFeed(int port, int to, const Bytes& datagram)
    {
        if (::pipe(m_ready) != 0 || ::pipe(m_done) != 0) return;
        m_child = ::fork();
        if (m_child != 0) return;
        ::close(m_done[1]);
        char byte = 'n';
        // The group has to change first: once the user id is given up, the process no longer has
        // the right to change its group.
        if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
            const int s = udpSocket("0.0.0.0", port);
            if (s >= 0) {
                sockaddr_in at{};
                at.sin_family = AF_INET;
                at.sin_port = htons(uint16_t(to));
                at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at) ==
                    ssize_t(datagram.size()))
                    byte = 'y';
            }
        }
        // The read blocks until the parent closes its end of m_done, which keeps the socket and
        // its port held. That works only because the child closed its own copy of the write end;
        // otherwise the end of file would never come. _exit then leaves without running the test
        // program's exit handlers in the child.
        if (::write(m_ready[1], &byte, 1) != 1 || ::read(m_done[0], &byte, 1) < 0) ::_exit(3);
        ::_exit(0);
    }
    // Closing the write end comes before waitpid, since the child leaves only at that end of file;
    // the other order would wait forever.
    ~OtherUsersFeed()
    {
        ::close(m_done[1]);
        if (m_child > 0) ::waitpid(m_child, nullptr, 0);
        for (int fd : {m_ready[0], m_ready[1], m_done[0]}) ::close(fd);
    }
    // A copy would close the same descriptors and wait for the same child twice.
    OtherUsersFeed(const OtherUsersFeed&) = delete;
    OtherUsersFeed& operator=(const OtherUsersFeed&) = delete;
    // Blocks until the child has reported. The byte is consumed, so ask only once per object: a
    // second call would find nothing to read and hang.
    bool sent()
    {
        char byte = 0;
        return m_child > 0 && ::read(m_ready[0], &byte, 1) == 1 && byte == 'y';
    }

private:
    // m_ready carries the child's report to the parent; m_done carries no data, its closing is the
    // signal to leave.
    int m_ready[2]{-1, -1};
    int m_done[2]{-1, -1};
    pid_t m_child{-1};
};

// Reads back the port the kernel chose for a socket bound to port 0.
int portOf(int s)
{
    sockaddr_in at{};
    socklen_t length = sizeof at;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
}

} // namespace

TEST(CEncReceiverSenders, OnlyTheEnginesOfThisUserFeedAReceiver)
{
    REQUIRE_NETNS();
    // The child can switch to another user id only when the test starts as root.
    if (::geteuid() != 0) KIV_SKIP_OR_FAIL("only root can send as another uid");
    constexpr int kPort = 30301;
    // Every datagram's sender looked up afresh, so that each step below is seen.
    CEncReceiver r("127.0.0.1", 1 << 16, 0);
    ASSERT_EQ(r.Initialize(kPort), 0);
    r.Start();
    // A dropped datagram leaves nothing to wait for, so the test gives the thread a fixed time in
    // which a wrong acceptance would show.
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
    {
        OtherUsersFeed other(0, kPort, setup("theirs.3gp"));
        ASSERT_TRUE(other.sent());
        settle();
        EXPECT_EQ(r.GetStreamName(), "") << "another user's datagram is dropped";
    }
    // The engine binds as it does: every address, its port its own.
    int engine = udpSocket("0.0.0.0", 0);
    ASSERT_GE(engine, 0);
    sendTo(engine, "127.0.0.1", kPort, setup("mine.3gp"));
    Properties p;
    p.number("StreamCount", 1);
    sendTo(engine, "127.0.0.1", kPort, p.bytes);
    for (const Bytes& d : sample(DataHeader{}, Bytes(1000, 5)))
        sendTo(engine, "127.0.0.1", kPort, d);
    ASSERT_TRUE(waitFor([&] {
        auto s = r.packetStream();
        return s && s->queueSize(0) == 1;
    })) << "the engine's datagrams are read";
    EXPECT_EQ(r.GetStreamName(), "mine.3gp");
    {
        OtherUsersFeed other(0, kPort, setup("theirs.3gp"));
        ASSERT_TRUE(other.sent());
        settle();
        EXPECT_EQ(r.GetStreamName(), "mine.3gp") << "nor while the engine streams";
    }
    // The engine goes without a word, and another user takes its port.
    const int enginePort = portOf(engine);
    ::close(engine);
    {
        // Binding the engine's old port makes address and port the same as before, so only a fresh
        // look at the socket's owner can tell the two senders apart.
        OtherUsersFeed other(enginePort, kPort, setup("theirs.3gp"));
        ASSERT_TRUE(other.sent());
        settle();
        EXPECT_EQ(r.GetStreamName(), "mine.3gp") << "the port's new owner is looked up";
    }
    // The next engine's end of stream is read although its socket closes at
    // once: the thread looks at it only after the close (it waits for the lock).
    engine = udpSocket("0.0.0.0", 0);
    ASSERT_GE(engine, 0);
    sendTo(engine, "127.0.0.1", kPort, setup("mine.3gp"));
    // A setup with the name already in use keeps the stream but resets the records. The count
    // drops from 1 to 0, which shows that the new engine's setup has been read.
    ASSERT_TRUE(waitFor([&] { return r.recordCount() == 0; }));
    {
        // The property datagram goes first and gives the thread something to take up and wait with
        // at the lock. The end of stream then arrives and the engine closes, all before the
        // scope's end lets the thread go on.
        PScopedLock hold(r);
        sendTo(engine, "127.0.0.1", kPort, p.bytes);
        settle();
        Bytes eos(40, 0);
        eos[0] = CEncReceiver::kEndOfStream;
        sendTo(engine, "127.0.0.1", kPort, eos);
        ::close(engine);
    }
    EXPECT_TRUE(waitFor([&] { return r.packetStream()->endOfStream(); }));
    r.Stop();
}
