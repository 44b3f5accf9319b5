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
