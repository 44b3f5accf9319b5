#pragma once
// A plain HTTP client for the download tests: one request on a new loopback
// connection, the answer's status, headers and body (Content-Length bytes),
// and the fixture files.

#include "RtspTestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace httptest {

struct Answer {
    std::string statusLine;
    std::map<std::string, std::string> headers;
    std::string head;
    std::string body;
    /// The server closed the connection after the body.
    bool closed{false};
};

/// Reads into text until done(text) or close or timeout; false on close.
template <typename Done>
inline bool readUntil(int s, std::string& text, int ms, Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[65536];
    while (!done(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        pollfd in{s, POLLIN, 0};
        if (::poll(&in, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

/// Sends request and reads the answer; head: no body is expected. closeWaitMs:
/// how long to wait for the server's close after the body (0: not waited);
/// source: the client's loopback address (nullptr: any).
inline Answer fetch(int port, const std::string& request, bool head = false, int closeWaitMs = 0,
                    const char* source = nullptr)
{
    Answer a;
    const int s = rtsptest::connectTo(port, source);
    if (s < 0)
        return a;
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text;
    bool open = readUntil(s, text, 5000, [](const std::string& t) { return t.find("\r\n\r\n") != std::string::npos; });
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
        ::close(s);
        a.closed = !open;
        return a;
    }
    a.head = text.substr(0, end + 4);
    a.statusLine = a.head.substr(0, a.head.find("\r\n"));
    std::size_t at = a.head.find("\r\n") + 2;
    while (at < end) {
        const std::size_t line = a.head.find("\r\n", at);
        const std::string h = a.head.substr(at, line - at);
        const std::size_t colon = h.find(": ");
        if (colon != std::string::npos)
            a.headers[h.substr(0, colon)] = h.substr(colon + 2);
        at = line + 2;
    }
    std::string body = text.substr(end + 4);
    const auto length = a.headers.count("Content-Length") ? std::stoull(a.headers["Content-Length"]) : 0ULL;
    const uint64_t want = head ? 0 : length;
    if (open)
        open = readUntil(s, body, 20000, [want](const std::string& t) { return t.size() >= want; });
    if (open && closeWaitMs > 0) {
        std::string more;
        open = readUntil(s, more, closeWaitMs, [](const std::string&) { return false; });
        body += more;
    }
    a.body = body;
    a.closed = !open;
    ::close(s);
    return a;
}

/// The fixture byte at offset: a pattern that tells offsets apart.
inline char patternByte(uint64_t offset) { return static_cast<char>((offset * 131 + offset / 977) & 0xFF); }

/// Writes count pattern bytes from offset into path (made if missing).
inline bool writePattern(const std::string& path, uint64_t offset, uint64_t count)
{
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f)
        f = std::fopen(path.c_str(), "w+b");
    if (!f || fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    std::string block;
    for (uint64_t i = 0; i < count; ++i)
        block.push_back(patternByte(offset + i));
    const bool ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
    return std::fclose(f) == 0 && ok;
}

inline std::string pattern(uint64_t offset, uint64_t count)
{
    std::string out;
    for (uint64_t i = 0; i < count; ++i)
        out.push_back(patternByte(offset + i));
    return out;
}

} // namespace httptest
