#pragma once
// A relay whose player side is one end of a socket pair, a one-shot HTTP
// encoder on 127.0.0.1, and a registered session with one medium, for the
// relay and rewriting tests.

#include "LoopbackRelay.h"

#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamProxy.h"
#include "kiv/streamerproxy/StreamProxyManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kiv::streamerproxy::test {

class PlayerProxy : public StreamProxy {
public:
    PlayerProxy(StreamProxyManager* manager, int playerSocket, bool direct = true) : StreamProxy(manager, direct)
    {
        m_clientSocket = playerSocket;
    }
    ~PlayerProxy() override
    {
        if (onDestroy)
            onDestroy();
        JoinThreads();
    }
    /// Called first in the destructor, on the thread that runs it.
    std::function<void()> onDestroy;

    bool SendToClient(int) override
    {
        ++sends;
        return ::send(m_clientSocket, m_answerBuffer.data(), static_cast<std::size_t>(m_answerLength),
                      MSG_NOSIGNAL) == m_answerLength;
    }
    bool ReceiveFromClient() override
    {
        const long got = ::recv(m_clientSocket, m_requestBuffer.data(), static_cast<std::size_t>(m_requestCapacity - 1), 0);
        if (got <= 0)
            return false;
        m_requestLength = static_cast<int>(got);
        m_requestBuffer[static_cast<std::size_t>(got)] = '\0';
        return true;
    }
    bool ReceiveRequest() override { return ReceiveFromClient(); }
    bool ForwardUdp(int, int, const char* data, int length) override
    {
        std::lock_guard<std::mutex> lock(m_udpMutex);
        m_udp.assign(data, static_cast<std::size_t>(length));
        return true;
    }
    std::string forwarded()
    {
        std::lock_guard<std::mutex> lock(m_udpMutex);
        return m_udp;
    }
    /// Channel 1's encoder side: the relay's socket and the encoder's port on 127.0.0.1.
    void setEncoderUdp(int socket, uint16_t port)
    {
        m_encoderUdpSockets[0] = socket;
        m_encoderUdpPorts[0] = port;
        m_encoderIp = htonl(INADDR_LOOPBACK);
    }
    int LaunchStream() override
    {
        ++launches;
        m_encoderHost = "127.0.0.1";
        m_encoderPort = encoderPort;
        m_streamId = nextStreamId;
        m_started = true;
        return 0;
    }

    void setRequest(const std::string& text)
    {
        std::memcpy(m_requestBuffer.data(), text.data(), text.size());
        m_requestLength = static_cast<int>(text.size());
        m_requestBuffer[text.size()] = '\0';
    }
    std::string request() const { return std::string(m_requestBuffer.data(), static_cast<std::size_t>(m_requestLength)); }
    void setAnswerText(const std::string& text)
    {
        std::memcpy(m_answerBuffer.data(), text.data(), text.size());
        m_answerLength = static_cast<int>(text.size());
        m_answerBuffer[text.size()] = '\0';
    }
    std::string answer() const { return std::string(m_answerBuffer.data(), static_cast<std::size_t>(m_answerLength)); }
    bool parse(bool full) { return ParseHttpRequest(m_requestBuffer.data(), m_requestLength, full); }
    bool rewriteRequest() { return RewriteRtspMessages(m_requestBuffer.data(), m_requestLength, m_requestCapacity, true); }
    bool rewriteAnswer() { return RewriteRtspMessages(m_answerBuffer.data(), m_answerLength, m_answerCapacity, false); }

    // What the tests set and read.
    void setStarted(bool started) { m_started = started; }
    void setStreamId(int32_t id) { m_streamId = id; }
    void setConnectionId(uint32_t id) { m_connectionId = id; }
    void setFigures(uint32_t speed, int64_t lastData)
    {
        m_speedBps = speed;
        m_lastDataTime = lastData;
    }
    /// The player as the relay tells it apart from others.
    void setPlayer(const std::string& address, const std::string& userAgent)
    {
        m_clientAddress = address;
        m_userAgent = userAgent;
        FixPlayer();
    }
    void setClosed(bool closed) { m_closed = closed; }
    /// What other relays lock to read this one's figures.
    PMutex& statsLock() { return m_statsLock; }
    std::thread::id outgoingThreadId() const { return m_outgoingThread.get_id(); }
    void setFromDisk(bool fromDisk) { m_fromDisk = fromDisk; }
    void setStatsSink(StreamStatsReporter::StatsSink sink) { m_statsSink = std::move(sink); }
    void setDuration(int32_t ms, bool seekable)
    {
        m_durationMs = ms;
        m_seekable = seekable;
    }
    void setLocalPorts(uint16_t first)
    {
        for (int i = 0; i < 4; ++i)
            m_localUdpPorts[i] = static_cast<uint16_t>(first + i);
    }
    uint16_t clientPort(int i) const { return m_clientUdpPorts[i]; }
    void setClientPort(int i, uint16_t port) { m_clientUdpPorts[i] = port; }
    int protocol() const { return m_protocol; }
    int requestKind() const { return m_requestKind; }
    bool seeking() const { return m_seeking; }
    int32_t resume() const { return m_resumePositionMs; }
    bool rangeRequest() const { return m_rangeRequest; }
    int64_t rangeStart() const { return m_rangeStart; }
    int64_t rangeEnd() const { return m_rangeEnd; }
    const std::string& mediumId() const { return m_mediumId; }
    const std::string& userAgent() const { return m_userAgent; }
    bool ended() const { return m_ended; }
    bool closed() const { return m_closed; }
    int requestCapacity() const { return m_requestCapacity; }
    int64_t totalSize() const { return m_totalSize; }

    std::atomic<int> sends{0};
    std::atomic<int> launches{0};
    uint16_t encoderPort{0};
    int32_t nextStreamId{7};

private:
    std::mutex m_udpMutex;
    std::string m_udp;
};

/// Reads a request head from socket: until the blank line that ends it, the
/// peer's close, stop, or 10 s without the head whole.
inline std::string readRequestHead(int socket, const std::atomic<bool>& stop)
{
    std::string head;
    char chunk[4096];
    for (int read = 0; read < 100 && !stop && head.find("\r\n\r\n") == std::string::npos; ++read) {
        pollfd reader{socket, POLLIN, 0};
        if (::poll(&reader, 1, 100) <= 0)
            continue;
        const long got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        head.append(chunk, static_cast<std::size_t>(got));
    }
    return head;
}

/// A TCP server on 127.0.0.1 (port 0) that takes one connection, reads one
/// request head, keeps its first line and answers with answer.
class OneShotEncoder {
public:
    /// What the encoder does with the connection once it answered.
    enum class Then { close, holdUntilRelease };

    /// With firstPiece > 0 the answer goes out in two writes, that many
    /// bytes and then the rest 100 ms later, as an engine may write its head.
    /// With holdUntilRelease the connection stays open after the answer
    /// until release (at most 20 s), as a live stream is while it plays.
    explicit OneShotEncoder(std::string answer, std::size_t firstPiece = 0, Then then = Then::close)
        : m_answer(std::move(answer)), m_firstPiece(firstPiece), m_hold(then == Then::holdUntilRelease)
    {
        m_listener = listenLoopback(port);
        m_thread = std::thread([this] { serve(); });
    }
    ~OneShotEncoder()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    uint16_t port{0};
    /// Ends the hold, or the wait for a connection when none came yet.
    void release() { m_stop = true; }
    std::string firstLine() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_firstLine;
    }
    bool waitRequest(int ms)
    {
        for (int waited = 0; waited < ms && firstLine().empty(); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !firstLine().empty();
    }

private:
    void serve()
    {
        pollfd entry{m_listener, POLLIN, 0};
        int socket = -1;
        for (int waited = 0; waited < 20000 && !m_stop && socket < 0; waited += 100)
            if (::poll(&entry, 1, 100) > 0)
                socket = ::accept(m_listener, nullptr, nullptr);
        if (socket < 0)
            return;
        const std::string head = readRequestHead(socket, m_stop);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_firstLine = head.substr(0, head.find("\r\n"));
        }
        const std::size_t first = std::min(m_firstPiece, m_answer.size());
        if (first > 0) {
            ::send(socket, m_answer.data(), first, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::send(socket, m_answer.data() + first, m_answer.size() - first, MSG_NOSIGNAL);
        for (int waited = 0; m_hold && waited < 20000 && !m_stop; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(socket);
    }

    std::string m_answer;
    std::size_t m_firstPiece{0};
    bool m_hold{false};
    int m_listener{-1};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_firstLine;
    std::thread m_thread;
};

/// Reads from socket until it closes, count bytes came or ms passed.
inline std::string readPlayer(int socket, std::size_t count, int ms)
{
    std::string got;
    char chunk[8192];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
        pollfd entry{socket, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        const long n = ::recv(socket, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

} // namespace kiv::streamerproxy::test
