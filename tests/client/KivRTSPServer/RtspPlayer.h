#pragma once
// A minimal RTSP player of the session tests: writes requests on a loopback
// connection and reads whole answers (header and Content-length body) and
// interleaved '$' frames, every wait bounded.

#include "RtspTestSupport.h"

#include <poll.h>
#include <regex>
#include <string>
#include <vector>

namespace rtsptest {

class Player {
public:
    explicit Player(int port) : m_socket(connectTo(port)) {}
    ~Player()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    bool connected() const { return m_socket >= 0; }
    int fd() const { return m_socket; }

    bool send(const std::string& text)
    {
        return ::send(m_socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }

    /// The next answer (empty after ms without one). '$' frames before it are kept in frames().
    std::string answer(int ms = 3000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            dropFrames();
            const std::size_t head = m_buffer.find("\r\n\r\n");
            if (head != std::string::npos && (m_buffer.empty() || m_buffer[0] != '$')) {
                std::size_t body = 0;
                std::smatch m;
                const std::string header = m_buffer.substr(0, head);
                if (std::regex_search(header, m, std::regex("Content-length: (\\d+)", std::regex::icase)))
                    body = std::stoul(m[1]);
                if (m_buffer.size() >= head + 4 + body) {
                    std::string out = m_buffer.substr(0, head + 4 + body);
                    m_buffer.erase(0, head + 4 + body);
                    return out;
                }
            }
            if (!fill(end))
                return std::string();
        }
    }

    /// The next '$' frame (channel, bytes), false after ms without one.
    bool frame(int* channel, std::string* bytes, int ms = 3000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (!m_frames.empty()) {
                *channel = m_frames.front().first;
                *bytes = m_frames.front().second;
                m_frames.erase(m_frames.begin());
                return true;
            }
            dropFrames();
            if (!m_frames.empty())
                continue;
            if (!fill(end))
                return false;
        }
    }

    /// True when the server closed the connection within ms.
    bool closedByServer(int ms = 3000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (fill(end)) {
        }
        return m_closed;
    }

private:
    void dropFrames()
    {
        while (m_buffer.size() >= 4 && m_buffer[0] == '$') {
            const std::size_t n = (static_cast<uint8_t>(m_buffer[2]) << 8) | static_cast<uint8_t>(m_buffer[3]);
            if (m_buffer.size() < 4 + n)
                return;
            m_frames.emplace_back(static_cast<uint8_t>(m_buffer[1]), m_buffer.substr(4, n));
            m_buffer.erase(0, 4 + n);
        }
    }
    /// Reads what comes before end; false on time-out or close.
    bool fill(std::chrono::steady_clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_closed)
            return false;
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_socket;
    std::string m_buffer;
    std::vector<std::pair<int, std::string>> m_frames;
    bool m_closed{false};
};

/// The answer with its dates, own session id and SSRC put in words.
inline std::string normalized(const std::string& answer, const std::string& ownId)
{
    std::string s = std::regex_replace(answer, std::regex("(Date|Last-Modified|Expires): [^\r]*"), "$1: <date>");
    s = std::regex_replace(s, std::regex("ssrc=[0-9a-f]{8}"), "ssrc=<ssrc>");
    if (!ownId.empty()) {
        std::size_t at;
        while ((at = s.find(ownId)) != std::string::npos)
            s.replace(at, ownId.size(), "<own>");
    }
    return s;
}

} // namespace rtsptest
