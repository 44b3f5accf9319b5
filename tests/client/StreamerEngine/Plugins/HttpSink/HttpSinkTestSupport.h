/*
 * Lets a test drive an HttpSinkPlugin from both ends within one process. Stream supplies the
 * descriptions and options for init, and feed and endStream then push packets in through write, as
 * a muxer would. Client connects to the plug-in's port and reads the answers back against
 * deadlines, while SeekRecorder stands in for the engine and keeps the positions passed to it.
 * CacheFolder changes environment variables of the whole process, so it has to exist before the
 * plug-in that should see them.
 */
#pragma once
// Helpers of the HttpSink tests: a plain blocking client on 127.0.0.1,
// description objects and an options map, a private cache folder, and an
// engine that records its seeks.

#include "TempRoot.h"
#include "httpsink/HttpSinkPlugin.h"
#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/MapGeneric.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"
#include "kiv/streamer/PacketDescriptionInternal.h"
#include "kiv/streamer/StreamerEngine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kiv::httpsink::test {

/// An options map by exact key.
class Options : public kiv::streamer::MapGeneric {
public:
    Options() = default;
    Options(std::initializer_list<std::pair<const std::string, std::string>> values) : m_values(values) {}
    // A null key is looked up as the empty string. The returned pointer refers to the string held
    // in m_values, so it holds only until that entry is changed or erased.
    const char* getValue(const char* key) override
    {
        auto it = m_values.find(key ? key : "");
        return it == m_values.end() ? nullptr : it->second.c_str();
    }
    std::map<std::string, std::string> m_values;
};

/// An engine that records the seeks asked of it.
class SeekRecorder : public kiv::streamer::StreamerEngine {
public:
    int start() override { return 0; }
    void stop() override {}
    int run(double, uint64_t, uint64_t) override { return 0; }
    int pause() override { return 0; }
    int resume() override { return 0; }
    int seek(uint64_t position) override
    {
        timeSeeks.push_back(position);
        return result;
    }
    int seekBytes(uint64_t offset) override
    {
        byteSeeks.push_back(offset);
        // The offset is recorded even when the call is refused, so a test can see that a byte seek
        // was tried first.
        return refusesBytes ? 2 : result;
    }
    int resetPosition(uint64_t) override { return 0; }
    int setRate(double) override { return 0; }
    int getPosition(uint64_t& position) override
    {
        position = 0;
        return 0;
    }
    int result{0};
    /// As a transcoding engine: no byte positions of its own.
    bool refusesBytes{false};
    std::vector<uint64_t> timeSeeks;
    std::vector<uint64_t> byteSeeks;
};

/// The descriptions init takes, filled for a muxed stream.
struct Stream {
    kiv::streamer::MediumDescriptionInternal medium;
    kiv::streamer::InputStreamDescriptionInternal input;
    kiv::streamer::RequestedStreamDescriptionInternal requested;
    Options options;

    Stream(uint64_t durationMs = 60000, int videoBitrate = 800000, bool live = false)
    {
        medium.setUrl("file:///media/clip.mpg");
        medium.setDuration(durationMs);
        medium.setLive(live);
        input.setType(1);
        input.setFormat("mpeg");
        input.store().video->setBitrate(videoBitrate);
        requested.store().format = "mpeg";
    }
    // Kept apart from the constructor so that a test can alter the descriptions and options first,
    // as Segmented does when it replaces the format with mpegts.
    kiv::streamer::PluginErrorCodes init(HttpSinkPlugin& plugin, kiv::streamer::StreamerEngine* engine = nullptr)
    {
        return plugin.init(0, engine, &medium, &input, &requested, &options);
    }
};

/// Hands bytes to the plug-in as muxed packets.
inline void feed(HttpSinkPlugin& plugin, const std::vector<uint8_t>& bytes, size_t piece = 65536)
{
    // The last packet carries the remainder: 150000 bytes go out as 65536, 65536 and 18928. Empty
    // input writes no packet, and piece must be above zero for the loop to advance.
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        auto* packet = new kiv::streamer::SimpleSamplePacket();
        auto* data = new unsigned char[n];
        std::memcpy(data, bytes.data() + at, n);
        packet->set(kiv::streamer::MUXED, data, static_cast<uint32_t>(n), 0, 0, false);
        plugin.write(packet);
    }
}

// The end is signalled by a packet on which set was never called, so it carries no data.
inline void endStream(HttpSinkPlugin& plugin) { plugin.write(new kiv::streamer::SimpleSamplePacket()); }

// The same size and seed give the same bytes, so a test can recompute the body it expects instead
// of storing it.
inline std::vector<uint8_t> pattern(size_t size, uint32_t seed = 1)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 because the low bits of such a generator repeat after few steps.
        // Seed 1 gives x = 1103527590 and a first byte of 198.
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

/// A blocking TCP client with deadlines.
class Client {
public:
    explicit Client(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // MSG_NOSIGNAL turns a write to a closed peer into a false result; without it SIGPIPE could
    // end the test process.
    bool send(const std::string& text) { return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size(); }

    /// Reads until the empty line; empty on time-out or close.
    std::string readHead(int timeoutMs = 5000)
    {
        // Fixed once for the whole call, so a peer that trickles bytes cannot extend the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The buffer is searched before the socket is read, since an earlier read may already
            // have brought in the whole head.
            const auto end = m_buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string head = m_buffer.substr(0, end + 4);
                // Only the head is removed; body bytes that came with it stay for readBody.
                m_buffer.erase(0, end + 4);
                return head;
            }
            if (!fill(deadline))
                return {};
        }
    }
    /// Reads exactly n body bytes (fewer on time-out or close).
    std::string readBody(size_t n, int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_buffer.size() < n && fill(deadline)) {
        }
        std::string body = m_buffer.substr(0, std::min(n, m_buffer.size()));
        // Surplus bytes are kept for the next answer: with 1400 buffered and n = 1000, 400 remain.
        m_buffer.erase(0, body.size());
        return body;
    }
    /// True when the peer closes within the time with no further byte.
    bool closesWithin(int timeoutMs, size_t* extra = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fill(deadline)) {
        }
        // Counts everything unread, including bytes left over from an earlier readHead or
        // readBody.
        if (extra)
            *extra = m_buffer.size();
        return m_closed;
    }
    bool connected{false};

private:
    // Makes one poll and at most one recv. False means that time ran out, the poll failed or the
    // connection ended; only the last sets m_closed.
    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_closed)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char block[65536];
        const ssize_t n = ::recv(m_fd, block, sizeof block, 0);
        // Zero is an orderly close and a negative value an error; both end the connection for
        // good, so later calls return at once.
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_buffer.append(block, static_cast<size_t>(n));
        return true;
    }
    int m_fd{-1};
    bool m_closed{false};
    std::string m_buffer;
};

/// A private folder for the stream cache and the temporary folder, set as
/// the process's runtime and temporary folders while it lives, beside a
/// private root for the settings and logs.
class CacheFolder {
public:
    TempRoot root;
    CacheFolder()
    {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/httpsink-test-XXXXXX";
        path = ::mkdtemp(name);
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
        std::filesystem::create_directory(path + "/tmp");
        ::setenv("TMPDIR", (path + "/tmp").c_str(), 1);
    }
    ~CacheFolder()
    {
        // With an error code remove_all reports failure without throwing a filesystem error, which
        // would terminate the process if it left a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("TMPDIR");
    }
    std::string cache() const { return path + "/KivStreamCache/"; }
    std::string path;
};

// The match is case-sensitive and starts at a line break, so the status line or the tail of a
// longer header name cannot match. An absent header gives a marker distinct from an empty value.
inline std::string headerValue(const std::string& head, const std::string& name)
{
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "<absent>";
    // The 4 covers the line break and the colon with its space: after "HTTP/1.1 200 OK",
    // Content-Length is found at 15 and its value starts at 15 + 14 + 4 = 33.
    const auto from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
}

} // namespace kiv::httpsink::test
