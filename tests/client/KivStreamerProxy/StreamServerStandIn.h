/*
 * Runs small servers on the loopback address, each with one background thread that serves its
 * connections one after the other. Their constructors open the listener before they start the
 * thread, so port is valid once the object exists. A StreamServer script first calls readLogin,
 * which uses up everything before the plain packets, then sends its own bytes and usually ends in
 * record or closedByPeer. What the thread notes goes into vectors behind a mutex, and the getters
 * give the test copies. The destructors set a stop flag and join, so a script that waits long
 * holds up the end of the test.
 */
#pragma once
// Stand-ins for the service's stream-proxy host and stream server, on
// 127.0.0.1. The stream server takes the link's opening byte, the login
// inside TLS (with the test CA's certificate), then speaks plain packets:
// each connection runs the script given for its number (which may send
// player connections' packets) and the stand-in records what the client
// sent and when it connected.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

using Clock = std::chrono::steady_clock;

// port is both input and output: 0 lets the kernel choose, and the number really bound is written
// back in host byte order. Returns -1 and leaves port alone when bind or listen fails.
inline int listenLoopback(uint16_t& port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 8) != 0) {
        ::close(s);
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return s;
}

// Waits up to ms for a connection; -1 when none came.
inline int acceptWithin(int listener, int ms)
{
    pollfd wanted{listener, POLLIN, 0};
    // poll gives 0 for the time-out and -1 for an error. Both count as no connection.
    if (::poll(&wanted, 1, ms) != 1)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Fills the buffer with exactly n bytes, over several recv calls if need be. The ms limit holds
// for each wait and not for the whole, so bytes that trickle in can take longer. On false some
// bytes may already be used up, and the stream can't be read on as packets.
inline bool readAll(int s, void* buffer, std::size_t n, int ms = 5000)
{
    auto* bytes = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < n) {
        pollfd wanted{s, POLLIN, 0};
        if (::poll(&wanted, 1, ms) != 1)
            return false;
        const ssize_t r = ::recv(s, bytes + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Appends the host's own byte order, so 7 becomes 07 00 00 00 on a little-endian machine. The
// proxy host's messages are big-endian and don't use this.
inline void putU32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

inline bool sendBytes(int s, const std::string& bytes)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the test process.
    return ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

/// Waits up to ms for the peer to close; true when it did.
inline bool closedByPeer(int s, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    char buffer[256];
    while (Clock::now() < end) {
        pollfd wanted{s, POLLIN, 0};
        // Data that still arrives is read and dropped. A reset counts as a close, like an orderly
        // end.
        if (::poll(&wanted, 1, 50) == 1 && ::recv(s, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
    return false;
}

// One packet as the client sent it. at is taken when its type has been read, before its body, and
// id stays 0 for types that carry none.
struct Packet {
    uint32_t type;
    std::string body;
    Clock::time_point at;
    uint32_t id{0}; ///< the connection id of a player connection's packet
};

/// A packet of a player connection as the server sends it: type, id, length, data.
inline std::string playerPacket(uint32_t type, uint32_t id, const std::string& data)
{
    // For type 10, id 999 and "rtp" this makes 12 bytes of header and 3 of data. The length is
    // that of the data alone.
    std::string out;
    putU32(out, type);
    putU32(out, id);
    putU32(out, static_cast<uint32_t>(data.size()));
    return out + data;
}

class StreamServer {
public:
    /// One connection after its login: the socket and the connection's number.
    using Script = std::function<void(StreamServer&, int, int)>;

    StreamServer(const std::string& certificate, const std::string& key, Script script)
        : m_script(std::move(script))
    {
        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(m_context, certificate.c_str());
        SSL_CTX_use_PrivateKey_file(m_context, key.c_str(), SSL_FILETYPE_PEM);
        // KIV_LINK_PORT sets a fixed port. Without it port stays 0 and the kernel chooses.
        if (const char* fixed = std::getenv("KIV_LINK_PORT"))
            port = static_cast<uint16_t>(std::atoi(fixed));
        m_listener = listenLoopback(port);
        m_thread = std::thread([this] { run(); });
    }
    ~StreamServer()
    {
        // The thread uses the listener and the TLS context, so it has to be joined before either
        // is released.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
        SSL_CTX_free(m_context);
    }

    /// The login as the stand-in read it inside TLS (false when none came).
    bool readLogin(int s, std::string& login, std::string& password)
    {
        // The opening byte comes in plain before TLS, so it has to be taken off the socket before
        // SSL_accept looks for the handshake.
        unsigned char opening = 0;
        if (!readAll(s, &opening, 1) || opening != 0xFF)
            return false;
        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, s);
        bool done = SSL_accept(ssl) == 1;
        std::string text;
        char c = 0;
        int zeros = 0;
        // Reads up to the second zero: "ann", zero, "pw", zero gives the login at 0 and the
        // password at 3 + 1 = 4. The limit of 1024 ends a login that never closes.
        while (done && zeros < 2 && text.size() < 1024) {
            if (SSL_read(ssl, &c, 1) != 1) {
                done = false;
                break;
            }
            text += c;
            zeros += c == '\0';
        }
        if (done) {
            // 0 means that our close notice is sent but the client's has not come yet. The second
            // call reads it; left on the socket, its bytes would be taken for the plain integer
            // that follows.
            if (SSL_shutdown(ssl) == 0)
                SSL_shutdown(ssl);
            login = text.c_str();
            password = text.c_str() + login.size() + 1;
        }
        // Frees the TLS state only. The socket stays open for the plain packets, and run() closes
        // it.
        SSL_free(ssl);
        // After TLS the client sends the plain integer 60. The login counts only when that arrives
        // as well.
        uint32_t sixty = 0;
        return done && readAll(s, &sixty, 4) && sixty == 60;
    }

    /// Reads the client's packets until it closes or ms pass.
    void record(int s, int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end && !m_stop) {
            pollfd wanted{s, POLLIN, 0};
            // The short wait lets the loop notice the stop flag soon when the client is silent.
            if (::poll(&wanted, 1, 20) != 1)
                continue;
            uint32_t type = 0;
            if (!readAll(s, &type, 4))
                return;
            Packet packet{type, {}, Clock::now()};
            // The type alone decides what is read next. A type not listed here, such as 1, is
            // noted without a body; if it had one, its bytes would be taken for the next type.
            if (type == 26 || type == 28) {
                uint32_t length = 0;
                // A length above the limit, or a packet cut short, ends the recording without
                // noting that packet.
                if (!readAll(s, &length, 4) || length > 4096)
                    return;
                packet.body.resize(length);
                if (length && !readAll(s, packet.body.data(), length))
                    return;
            } else if (type == 4 || type == 6 || type == 9 || type == 10 || (type >= 42 && type <= 44)) {
                uint32_t length = 0;
                if (!readAll(s, &packet.id, 4) || !readAll(s, &length, 4) || length > 65536)
                    return;
                packet.body.resize(length);
                if (length && !readAll(s, packet.body.data(), length))
                    return;
            } else if (type == 5) {
                if (!readAll(s, &packet.id, 4))
                    return;
            } else if (type == 50) {
                packet.body.resize(4);
                if (!readAll(s, packet.body.data(), 4))
                    return;
            }
            // Locked only once the packet is complete, so the getters don't have to wait for the
            // network.
            std::lock_guard<std::mutex> lock(m_lock);
            m_packets.push_back(packet);
        }
    }

    std::vector<Packet> packets()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_packets;
    }
    std::vector<Clock::time_point> connections()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_connections;
    }
    std::vector<std::string> logins()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_logins;
    }
    bool stopping() const { return m_stop; }
    void addLogin(const std::string& login)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_logins.push_back(login);
    }

    uint16_t port{0};

private:
    void run()
    {
        // Counts every accepted connection from 0, refused ones too, so a script can treat the
        // first link unlike the later ones.
        int number = 0;
        while (!m_stop) {
            const int s = acceptWithin(m_listener, 50);
            if (s < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // Noted before the script runs, so the times are those of the client's arrival
                // even when the script refuses it at once.
                m_connections.push_back(Clock::now());
            }
            // The socket is closed when the script returns, so a script refuses a connection
            // simply by returning. The next one is accepted only after that.
            m_script(*this, s, number++);
            ::close(s);
        }
    }

    Script m_script;
    SSL_CTX* m_context{nullptr};
    int m_listener{-1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<Packet> m_packets;
    std::vector<Clock::time_point> m_connections;
    std::vector<std::string> m_logins;
};

/// The stream-proxy host: answers each query with answer (big-endian type,
/// then the bytes given), or stays silent when answer is empty; records the
/// logins asked for.
class ProxyHost {
public:
    explicit ProxyHost(std::string answer) : m_answer(std::move(answer))
    {
        m_listener = listenLoopback(port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int s = acceptWithin(m_listener, 50);
                if (s < 0)
                    continue;
                uint32_t type = 0;
                std::string login;
                char c = 1;
                // A connection that closes without sending is noted too, as "0:".
                if (readAll(s, &type, 4))
                    while (readAll(s, &c, 1) && c != '\0')
                        login += c;
                {
                    // Noted before the answer goes out, so the query is in the list by the time
                    // the client has its answer.
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_queries.push_back(std::to_string(ntohl(type)) + ":" + login);
                }
                if (!m_answer.empty())
                    sendBytes(s, m_answer);
                else
                    closedByPeer(s, 5000);
                ::close(s);
            }
        });
    }
    ~ProxyHost()
    {
        // A silent host may still be waiting for its client to close, so the join can take up to 5
        // s.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    std::vector<std::string> queries()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_queries;
    }
    /// Type 16 (or another), the name and its zero, the big-endian port.
    static std::string answerOf(uint32_t type, const std::string& name, uint16_t port)
    {
        std::string out(4, '\0');
        const uint32_t big = htonl(type);
        std::memcpy(out.data(), &big, 4);
        out += name;
        out += '\0';
        const uint16_t bigPort = htons(port);
        out.append(reinterpret_cast<const char*>(&bigPort), 2);
        return out;
    }

    uint16_t port{0};

private:
    std::string m_answer;
    int m_listener{-1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_queries;
};

} // namespace standin
