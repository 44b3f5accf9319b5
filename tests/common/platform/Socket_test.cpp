/*
 * Exercises the socket helpers against real kernel objects: socket pairs, loopback TCP
 * connections, pipes and temporary files. Non-blocking mode and timing options are set through the
 * helpers and read back, in places with plain fcntl and getsockopt. The sending helpers are run
 * against a peer that is closed beforehand or in the middle of a transfer, with SIGPIPE at its
 * default action so that a leaked signal ends the process. SIGPIPE's action is shared by the whole
 * process, so tests that change it in the test process set it to ignored before they end.
 */
#include "kiv/platform/Socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <netinet/tcp.h>

TEST(Socket, NonBlockingPollAndPendingError)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(kiv::platform::setSocketNonBlocking(sv[0], true), 0);
    EXPECT_NE(fcntl(sv[0], F_GETFL) & O_NONBLOCK, 0);
    char c;
    // Nothing has been sent yet, so a non-blocking recv must fail at once; on a blocking socket
    // this line would hang.
    EXPECT_LT(recv(sv[0], &c, 1, 0), 0);
    EXPECT_TRUE(kiv::platform::isWouldBlock(kiv::platform::socketLastError()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kiv::platform::waitSocket(sv[0], kiv::platform::SocketWait::Read, 100), 0);
    // 90 rather than 100 ms leaves room for timer rounding while still proving that the wait did
    // not return at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    EXPECT_EQ(kiv::platform::waitSocket(sv[0], kiv::platform::SocketWait::Write, 100), 1);
    EXPECT_EQ(kiv::platform::sendNoSignal(sv[1], "x", 1), 1);
    // A zero timeout only polls; the byte sent on the line above is already queued, so the socket
    // counts as ready.
    EXPECT_EQ(kiv::platform::waitSocket(sv[0], kiv::platform::SocketWait::Read, 0), 1);
    EXPECT_EQ(kiv::platform::socketPendingError(sv[0]), 0);
    close(sv[0]);
    // A send to a closed peer fails instead of raising SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    EXPECT_LT(kiv::platform::sendNoSignal(sv[1], "y", 1), 0);
    signal(SIGPIPE, SIG_IGN);
    closesocket(sv[1]);
    int err = 0;
    // poll skips a negative descriptor and would merely time out with 0, so the expected -1 tells
    // an invalid socket from a quiet one.
    EXPECT_EQ(kiv::platform::waitSocket(-1, kiv::platform::SocketWait::Read, 10, &err), -1);
}

TEST(Socket, TimeoutsInMillisecondsAndKeepAliveTiming)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    // 1500 ms is not a whole number of seconds, so a conversion that dropped the fraction would
    // read back as 1000.
    EXPECT_EQ(kiv::platform::setSocketTimeoutMs(s, true, 1500), 0);
    EXPECT_EQ(kiv::platform::getSocketTimeoutMs(s, true), 1500);
    // The send timeout was never set and reads as 0, which shows that the two directions are kept
    // apart.
    EXPECT_EQ(kiv::platform::getSocketTimeoutMs(s, false), 0);
    EXPECT_EQ(kiv::platform::setKeepAliveTiming(s, 15000, 1000), 0);
    int idle = 0;
    socklen_t len = sizeof(idle);
    getsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
    // The kernel counts the idle time in seconds, so 15000 ms must arrive as 15.
    EXPECT_EQ(idle, 15);
    closesocket(s);
}

TEST(Socket, SendfileAndSpliceMoveBytesAndNeverRaiseSigpipe)
{
    char name[] = "/tmp/kiv_socket_test_XXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "hello world", 11), 11);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int64_t offset = 6;
    // From offset 6 of the 11-byte file only "world" is left, so asking for 100 bytes yields 5 and
    // moves the offset to 11.
    EXPECT_EQ(kiv::platform::sendFileNoSignal(sv[1], file, &offset, 100), 5);
    EXPECT_EQ(offset, 11);
    int channel[2];
    ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
    ASSERT_EQ(write(channel[1], "!?", 2), 2);
    EXPECT_EQ(kiv::platform::spliceNoSignal(channel[0], sv[1], 2, 0), 2);
    // Eight zeroed bytes leave a terminator after the seven received, 5 from the file and 2 from
    // the pipe.
    char got[8] = {};
    EXPECT_EQ(recv(sv[0], got, sizeof got, 0), 7);
    EXPECT_STREQ(got, "world!?");

    // A closed peer: both fail with EPIPE, and no SIGPIPE is left behind.
    close(sv[0]);
    signal(SIGPIPE, SIG_DFL);
    // At offset 11 sendfile would report end of file with 0 and never reach the closed peer.
    offset = 0;
    EXPECT_EQ(kiv::platform::sendFileNoSignal(sv[1], file, &offset, 100), -1);
    EXPECT_EQ(errno, EPIPE);
    // The first splice emptied the pipe; without a new byte the next would wait, as the write end
    // is still open.
    ASSERT_EQ(write(channel[1], "x", 1), 1);
    EXPECT_EQ(kiv::platform::spliceNoSignal(channel[0], sv[1], 1, 0), -1);
    EXPECT_EQ(errno, EPIPE);
    // A SIGPIPE that was raised while blocked does not kill the process but stays pending, so it
    // has to be looked for here.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    signal(SIGPIPE, SIG_IGN);
    close(sv[1]);
    close(channel[0]);
    close(channel[1]);
    close(file);
    unlink(name);
}

TEST(Socket, APeerThatGoesInTheMiddleOfASendfileNeverRaisesSigpipe)
{
    // A file larger than the connection's buffers, so that each sendfile
    // blocks with part of its chunk sent when the player drops the connection.
    char name[] = "/tmp/kiv_socket_test_XXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    // The 64 MiB are a hole in a sparse file, so no data has to be written to disk.
    ASSERT_EQ(ftruncate(file, 64 << 20), 0);
    // In a child with SIGPIPE's default action, which a leaked one kills.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            _exit(2);
        for (int round = 0; round < 20; ++round) {
            const int out = socket(AF_INET, SOCK_STREAM, 0);
            // The kernel completes the connection into the listen backlog, so one thread can
            // connect first and accept afterwards.
            if (connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
            const int player = accept(listener, nullptr, nullptr);
            // The player reads a little, then goes, as an impatient one does.
            std::thread impatient([player, round] {
                char buffer[65536];
                long taken = 0;
                // The limit grows from 100000 bytes in round 0 to 2000000 in round 19, so the
                // connection drops at different points of the transfer.
                while (taken < (round + 1) * 100000L) {
                    const long n = recv(player, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    taken += n;
                }
                close(player);
            });
            int64_t offset = 0;
            // Ends on -1 when the peer has gone, or on 0 at the end of the file.
            while (kiv::platform::sendFileNoSignal(out, file, &offset, 16 << 20) > 0) {
            }
            impatient.join();
            close(out);
        }
        // _exit leaves without running the exit handlers or flushing the output buffers copied
        // from the test process.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status)));
    close(file);
    unlink(name);
}
