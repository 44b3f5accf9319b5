// The write buffer of both socket classes on a local socket pair: what is
// buffered, what goes straight out, the byte count, and failures on a closed
// connection.

#include "kiv/module/CPlainSocket.h"
#include "kiv/module/CSSLSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/// A connected pair: the socket under test owns one end, the test the other.
struct Pair {
    Pair()
    {
        int fds[2];
        // A constructor cannot use ASSERT_EQ, which returns from the function, so this is an
        // EXPECT.
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        mine = fds[0];
        peer = fds[1];
    }
    ~Pair()
    {
        // Only the peer end is closed here. The other end belongs to the socket made from it, or
        // to the test after detach(), and closing it here too could hit a reused descriptor
        // number.
        if (peer >= 0)
            close(peer);
    }
    /// Bytes the peer can read now, without waiting.
    std::string available()
    {
        std::string got;
        char chunk[65536];
        for (;;) {
            // With nothing queued, MSG_DONTWAIT makes recv fail instead of blocking. Bytes sent on
            // a local pair are readable as soon as send returns, so no delay is needed before
            // looking.
            const ssize_t n = recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0)
                break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }
    void closePeer()
    {
        close(peer);
        // Marks the end as closed for the destructor.
        peer = -1;
    }
    int mine{-1};
    int peer{-1};
};

// Returns either class through the common base, so the parameterised tests run one body for both.
// The socket takes over the descriptor.
std::unique_ptr<CMySocket> makeSocket(bool ssl, int descriptor)
{
    if (ssl)
        return CSSLSocket::create(descriptor, 2); // no SSL object: plain TCP with the SSL class's buffer
    return CPlainSocket::create(descriptor);
}

class BothSockets : public ::testing::TestWithParam<bool> {};

} // namespace

TEST(PlainSocketWrite, HalfTheBufferIsTheLimitForBuffering)
{
    // The limit is half of 1460: 730 bytes are still buffered, 731 go straight out.
    struct Case {
        int length;
        bool buffered;
    } cases[] = {{1, true}, {730, true}, {731, false}, {1460, false}, {5000, false}};
    for (const Case& c : cases) {
        Pair pair;
        auto socket = CPlainSocket::create(pair.mine);
        ASSERT_TRUE(socket);
        const std::string data(static_cast<std::size_t>(c.length), 'x');
        // write reports the full length in both cases, so the result alone does not show whether
        // anything was sent; bufferedBytes and the peer's view do.
        EXPECT_EQ(c.length, socket->write(data.data(), c.length, 0)) << c.length;
        EXPECT_EQ(c.buffered ? c.length : 0, socket->bufferedBytes()) << c.length;
        EXPECT_EQ(c.buffered ? 0u : data.size(), pair.available().size()) << c.length;
        // flush returns the number of bytes it sent, which is 0 for an empty buffer.
        EXPECT_EQ(c.buffered ? c.length : 0, socket->flush()) << c.length;
        EXPECT_EQ(0, socket->takeByteCount()); // the plain socket counts nothing
    }
}

TEST(PlainSocketWrite, FullBufferIsFlushedInOrderBeforeMore)
{
    Pair pair;
    auto socket = CPlainSocket::create(pair.mine);
    ASSERT_TRUE(socket);
    // Two writes of 700 make 1400 and still fit in 1460. The next 100 would make 1500, so the
    // first 1400 are sent and the 100 stay behind.
    const std::string a(700, 'a'), b(700, 'b'), c(100, 'c');
    EXPECT_EQ(700, socket->write(a.data(), 700, 0));
    EXPECT_EQ(700, socket->write(b.data(), 700, 0));
    EXPECT_EQ("", pair.available());
    EXPECT_EQ(100, socket->write(c.data(), 100, 0));
    EXPECT_EQ(a + b, pair.available());
    EXPECT_EQ(100, socket->bufferedBytes());
    // A direct write sends the buffered bytes first.
    const std::string d(1000, 'd');
    EXPECT_EQ(1000, socket->write(d.data(), 1000, 0));
    EXPECT_EQ(c + d, pair.available());
}

TEST(SSLSocketWrite, BufferGrowsForOnePacketAndShrinksAtTheNextFlush)
{
    Pair pair;
    auto socket = CSSLSocket::create(pair.mine, 2);
    ASSERT_TRUE(socket);
    EXPECT_FALSE(socket->isSSL());
    const std::string big(100000, 'g');
    EXPECT_EQ(100000, socket->write(big.data(), 100000, 0));
    // Twice 100000 is 200000, which the cap cuts to 0x20000, or 131072.
    EXPECT_EQ(0x20000, socket->bufferCapacity()); // twice the need, at most 128 KiB
    std::string received;
    // A blocking flush of this size could wait for space in the pair's kernel buffer, so another
    // thread must drain it. The thread stops after 100010 bytes, both flushes together, and the
    // main thread looks at the string only after join.
    std::thread reader([&] {
        while (received.size() < big.size() + 10) {
            char chunk[65536];
            const ssize_t n = recv(pair.peer, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            received.append(chunk, static_cast<std::size_t>(n));
        }
    });
    EXPECT_EQ(100000, socket->flush());
    EXPECT_EQ(0x20000, socket->bufferCapacity()); // a full buffer is not shrunk before it is sent
    // Shrinking takes a second flush: the ten bytes go out and the capacity falls back to
    // kSegmentSize.
    EXPECT_EQ(10, socket->write("0123456789", 10, 0));
    EXPECT_EQ(10, socket->flush());
    EXPECT_EQ(CMySocket::kSegmentSize, socket->bufferCapacity());
    reader.join();
    EXPECT_EQ(big + "0123456789", received);
    // Taking the count also resets it, so the second call gives 0.
    EXPECT_EQ(100010, socket->takeByteCount());
    EXPECT_EQ(0, socket->takeByteCount());
}

TEST(SSLSocketWrite, WriteAboveTheLargestBufferFlushesAndSendsDirectly)
{
    Pair pair;
    auto socket = CSSLSocket::create(pair.mine, 2);
    ASSERT_TRUE(socket);
    EXPECT_EQ(5, socket->write("head:", 5, 0));
    // 200000 bytes exceed even the 131072 byte maximum, so the buffer is not grown. The five
    // buffered bytes have to go first to keep the stream in order.
    const std::string big(200000, 'z');
    std::string received;
    std::thread reader([&] {
        while (received.size() < big.size() + 5) {
            char chunk[65536];
            const ssize_t n = recv(pair.peer, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            received.append(chunk, static_cast<std::size_t>(n));
        }
    });
    const int sent = socket->write(big.data(), static_cast<int>(big.size()), 0);
    reader.join();
    EXPECT_GT(sent, 0);
    EXPECT_EQ(0, socket->bufferedBytes());
    EXPECT_EQ(CMySocket::kSegmentSize, socket->bufferCapacity());
    // The count covers both parts: with all 200000 bytes sent it is 200005.
    EXPECT_EQ(5 + sent, socket->takeByteCount());
    EXPECT_EQ("head:" + big.substr(0, static_cast<std::size_t>(sent)), received);
}

TEST_P(BothSockets, ClosedConnectionFailsWithoutSignalAndKeepsTheRest)
{
    Pair pair;
    auto socket = makeSocket(GetParam(), pair.mine);
    ASSERT_TRUE(socket);
    pair.closePeer();
    // The process would die of SIGPIPE here without MSG_NOSIGNAL.
    const std::string big(200000, 'b');
    // This is far above the buffering limit, so it is sent at once and the failure shows in write
    // itself.
    EXPECT_EQ(-1, socket->write(big.data(), static_cast<int>(big.size()), 0));
    // Ten bytes only enter the buffer, so write succeeds on the dead connection and the error
    // first appears at the flush.
    EXPECT_EQ(10, socket->write("0123456789", 10, 0));
    EXPECT_EQ(-1, socket->flush());
    EXPECT_EQ(10, socket->bufferedBytes()); // nothing was sent: nothing is lost
}

TEST_P(BothSockets, DescriptorClosedUnderneathFailsWithMinusOne)
{
    // A closed descriptor (no socket any more) used to count as success (0).
    Pair pair;
    auto socket = makeSocket(GetParam(), pair.mine);
    ASSERT_TRUE(socket);
    EXPECT_EQ(4, socket->write("data", 4, 0));
    // Closes the descriptor behind the object's back; the object still holds the number, and its
    // flush must report the failed send.
    close(pair.mine);
    EXPECT_EQ(-1, socket->flush());
    EXPECT_EQ(4, socket->bufferedBytes());
    // detach hands the number back, so the destructor will not close it again, when it might
    // already belong to something else.
    EXPECT_EQ(pair.mine, socket->detach()); // already closed: not closed twice
}

TEST_P(BothSockets, DetachedSocketRefusesWritesAndFlushes)
{
    Pair pair;
    auto socket = makeSocket(GetParam(), pair.mine);
    ASSERT_TRUE(socket);
    // From here the test owns the descriptor and the object holds -1, which is why write, flush
    // and read must all fail below.
    const int descriptor = socket->detach();
    EXPECT_EQ(pair.mine, descriptor);
    EXPECT_EQ(-1, socket->descriptor());
    EXPECT_EQ(-1, socket->write("x", 1, 0));
    EXPECT_EQ(-1, socket->flush());
    char byte;
    EXPECT_EQ(-1, socket->read(&byte, 1, 0));
    // Destroying the object first is the point: the send after it proves that the destructor left
    // the descriptor alone.
    socket.reset();
    // The detached descriptor still works: the socket did not close it.
    EXPECT_EQ(1, send(descriptor, "y", 1, MSG_NOSIGNAL));
    EXPECT_EQ("y", pair.available());
    close(descriptor);
}

// The generator ends the test names in Plain or SSLClass instead of an index.
INSTANTIATE_TEST_SUITE_P(PlainAndSSLClass, BothSockets, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "SSLClass" : "Plain"; });

TEST(SSLSocketPlainMode, FlagsCountsAndReads)
{
    Pair pair;
    auto socket = CSSLSocket::create(pair.mine, 2);
    ASSERT_TRUE(socket);
    // A new socket starts with flag 1 set and flag 2 clear.
    EXPECT_TRUE(socket->getUserFlag1());
    EXPECT_FALSE(socket->getUserFlag2());
    socket->setUserFlag1(false);
    socket->raiseUserFlag2();
    EXPECT_FALSE(socket->getUserFlag1());
    EXPECT_TRUE(socket->getUserFlag2());
    // Without an SSL object pendingInput gives 1 even though the peer has sent nothing, there is
    // no session to hand out, and stopSSL still succeeds.
    EXPECT_EQ(1, socket->pendingInput());
    EXPECT_EQ(nullptr, socket->getSession());
    EXPECT_TRUE(socket->stopSSL());
    EXPECT_FALSE(socket->sessionReused(nullptr));
    ASSERT_EQ(3, send(pair.peer, "abc", 3, 0));
    char got[8] = {};
    // read returns what has arrived, 3 bytes of the 8 asked for. The zeroed array supplies the
    // terminator for the string comparison.
    EXPECT_EQ(3, socket->read(got, sizeof got, 0));
    EXPECT_STREQ("abc", got);
    pair.closePeer();
    // End of stream is 0, distinct from the -1 of a detached socket.
    EXPECT_EQ(0, socket->read(got, sizeof got, 0)); // orderly close
}
