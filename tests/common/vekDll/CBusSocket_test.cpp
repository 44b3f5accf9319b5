#include "kiv/vek/CBusSocket.h"

#include "BusTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Bytes waiting on a socket right now, without blocking.
std::string pending(SOCKET s)
{
    std::string got;
    char buf[65536];
    for (;;) {
        long n = ::recv(s, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

} // namespace

TEST(CBusSocket, SmallWritesWaitInTheBufferUntilFlush)
{
    TcpPair pair;
    CBusSocket s(pair.takeClient(), CBusSocket::kBufferSize);
    EXPECT_EQ(s.getCapacity(), 16384);
    EXPECT_EQ(s.write("abc", 3), 3);
    EXPECT_EQ(s.getUsed(), 3);
    EXPECT_EQ(pending(pair.server()), "");
    EXPECT_EQ(s.flush(), 3);
    EXPECT_EQ(s.flush(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pending(pair.server()), "abc");
}

TEST(CBusSocket, AFieldAboveHalfTheBufferGoesOutDirectlyAfterWhatWasBuffered)
{
    TcpPair pair;
    CBusSocket s(pair.takeClient(), CBusSocket::kBufferSize);
    const std::string big(8193, 'b');
    EXPECT_EQ(s.write("a", 1), 1);
    EXPECT_EQ(s.write(big.data(), static_cast<int>(big.size())), 8193);
    EXPECT_EQ(s.getUsed(), 0);
    // A write that does not fit flushes what is buffered first.
    const std::string half(8000, 'c');
    EXPECT_EQ(s.write(half.data(), 8000), 8000);
    EXPECT_EQ(s.write(half.data(), 8000), 8000);
    EXPECT_EQ(s.getUsed(), 16000);
    EXPECT_EQ(s.write(half.data(), 8000), 8000);
    EXPECT_EQ(s.getUsed(), 8000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string got = pending(pair.server());
    EXPECT_EQ(got.size(), 1 + big.size() + 16000);
    EXPECT_TRUE(got == "a" + big + half + half);
}

TEST(CBusSocket, WithoutABufferEveryWriteCountsAsFailed)
{
    TcpPair pair;
    CBusSocket s(pair.takeClient(), 0);
    EXPECT_EQ(s.getCapacity(), 0);
    EXPECT_EQ(s.write("x", 1), 0);
}

TEST(CBusSocket, ReceiveSeesCloseWaitAndClosedSocket)
{
    TcpPair pair;
    CBusSocket s(pair.takeServer(), CBusSocket::kBufferSize);
    char buf[8];
    EXPECT_EQ(s.waitReady(CBusSocket::Direction::Read, 100), 0);
    EXPECT_EQ(s.waitReady(CBusSocket::Direction::Write, 100), 1);
    ::send(pair.client(), "hi", 2, MSG_NOSIGNAL);
    EXPECT_EQ(s.recvSome(buf, sizeof(buf)), 2);
    ::shutdown(pair.client(), SHUT_WR);
    EXPECT_EQ(s.recvSome(buf, sizeof(buf)), 0);
    s.closeSocket();
    EXPECT_EQ(s.getSocket(), INVALID_SOCKET);
    EXPECT_EQ(s.recvSome(buf, sizeof(buf)), -1);
    EXPECT_EQ(s.waitReady(CBusSocket::Direction::Read, 10), -1);
    EXPECT_EQ(s.getCapacity(), CBusSocket::kBufferSize) << "the buffer outlives closeSocket";
    s.close();
    EXPECT_EQ(s.getCapacity(), 0);
}

TEST(CBusSocket, SendToAClosedPeerFailsWithoutSignal)
{
    TcpPair pair;
    CBusSocket s(pair.takeClient(), CBusSocket::kBufferSize);
    ::close(pair.takeServer());
    std::string big(1 << 20, 'z');
    // The first sends may still be taken by the kernel; a later one fails.
    int result = 0;
    for (int i = 0; i < 20 && result >= 0; ++i) result = s.sendAll(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(result, -1);
}

TEST(CBusSocket, ReceiveWaitingTimesOutBuffersWakesOnShutdownAndSeesTheEnd)
{
    TcpPair pair;
    CBusSocket s(pair.takeServer(), CBusSocket::kBufferSize);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.receiveWaiting(150), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(140));

    ::send(pair.client(), "ping", 4, MSG_NOSIGNAL);
    ASSERT_EQ(s.receiveWaiting(0), 1);
    EXPECT_TRUE(s.hasBufferedInput());
    char buf[8] = {};
    EXPECT_EQ(s.recvSome(buf, sizeof(buf)), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");

    // The stream's own waits still keep their limits.
    EXPECT_EQ(s.waitReady(CBusSocket::Direction::Read, 50), 0);

    // A wait without limit ends when another thread shuts the socket down.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s.shutdownSocket(SHUT_RDWR);
    });
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.receiveWaiting(0), 1) << "a shut-down socket reads as its end";
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
    stopper.join();
    EXPECT_EQ(s.recvSome(buf, sizeof(buf)), 0);
}

TEST(CBusSocket, ReceiveWaitingReportsThePeersCloseAsReadable)
{
    TcpPair pair;
    CBusSocket s(pair.takeClient(), CBusSocket::kBufferSize);
    ::send(pair.server(), "x", 1, MSG_NOSIGNAL);
    ::close(pair.takeServer());
    ASSERT_EQ(s.receiveWaiting(1000), 1);
    char buf[4];
    EXPECT_EQ(s.recvSome(buf, sizeof(buf)), 1);
    EXPECT_EQ(s.receiveWaiting(1000), 1);
    EXPECT_EQ(s.recvSome(buf, sizeof(buf)), 0);
    s.closeSocket();
    EXPECT_EQ(s.receiveWaiting(10), -1);
}

TEST(CBusSocket, SendsAfterABlockingWaitStillEndAtTheWaitLimit)
{
    TcpPair pair;
    // The bus waits 5 s for its peer; the path is the same after a fraction
    // of it. The peer stays open and reads nothing.
    const CBusSocket peer(pair.takeServer(), CBusSocket::kBufferSize);
    EXPECT_EQ(peer.waitMs(), 5000);
    const int waitMs = 700;
    CBusSocket s(pair.takeClient(), CBusSocket::kBufferSize, waitMs);
    EXPECT_EQ(s.receiveWaiting(10), 0);
    // The kernel's buffers fill, and the send gives up after the stream's
    // wait limit instead of blocking for ever.
    const std::string big(64 << 20, 'z');
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.sendAll(big.data(), static_cast<int>(big.size())), -1);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(waitMs - 100));
    EXPECT_LT(took, std::chrono::milliseconds(waitMs + 5000));
}
