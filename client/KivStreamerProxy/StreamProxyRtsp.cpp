// The relay's RTSP side: the player's requests pointed at the RTSP server,
// the server's answers pointed back at the address the player reaches, the
// RTP/RTCP ports swapped both ways, and RTSP tunnelled in HTTP bodies. As on
// the HTTP side, every rewrite checks the room and stays in its message.

#include "kiv/streamerproxy/StreamProxy.h"

#include "kiv/streamerproxy/RelayBuffer.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/vek/NetAddress.h"

#include "kiv/foundation/Base64.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kiv::streamerproxy {

namespace {

bool readToken(const char* buffer, int end, int& position, std::string& field)
{
    const int begin = position;
    while (position < end && !std::isspace(static_cast<unsigned char>(buffer[position])) && buffer[position] != '\0')
        ++position;
    if (position == begin || position - begin > 1024)
        return false;
    field.assign(buffer + begin, static_cast<std::size_t>(position - begin));
    return true;
}

/// Where a transport value that starts at from ends: ';' or CR, the nearer; -1 without either.
int valueEnd(const char* buffer, int from, int end)
{
    for (int i = from; i < end; ++i)
        if (buffer[i] == ';' || buffer[i] == '\r')
            return i;
    return -1;
}

bool replaceIn(char* buffer, int& length, int capacity, int& end, int position, int count, const std::string& text)
{
    if (!RelayBuffer::replaceRange(buffer, length, capacity, position, count, text.data(),
                                   static_cast<int>(text.size()))) {
        logError(L"The rewritten RTSP message does not fit, closing");
        return false;
    }
    end += static_cast<int>(text.size()) - count;
    return true;
}

std::string ports(uint16_t a, uint16_t b, bool pair)
{
    char text[32];
    if (pair)
        std::snprintf(text, sizeof text, "%d-%d", a, b);
    else
        std::snprintf(text, sizeof text, "%d", a);
    return text;
}

} // namespace

bool StreamProxy::RewriteRtspMessages(char* buffer, int& length, int capacity, bool fromPlayer)
{
    std::vector<std::pair<int, int>> messages;
    for (int start = 0;;) {
        const int blank = RelayBuffer::find(buffer, length, "\r\n\r\n", start);
        if (blank < 0)
            break;
        messages.emplace_back(start, blank + 4);
        start = blank + 4;
    }
    if (messages.empty())
        return false;
    // The later messages first: rewriting one never moves those before it.
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        int end = message->second;
        const bool done = fromPlayer ? RewriteRtspRequest(buffer, length, capacity, message->first, end)
                                     : RewriteRtspAnswer(buffer, length, capacity, message->first, end);
        if (!done)
            return false;
    }
    return true;
}

bool StreamProxy::RewriteRtspRequest(char* buffer, int& length, int capacity, int start, int& end)
{
    int position = start;
    std::string method;
    std::string url;
    std::string version;
    if (!readToken(buffer, end, position, method))
        return false;
    while (position < end && buffer[position] == ' ')
        ++position;
    if (!readToken(buffer, end, position, url))
        return false;
    while (position < end && buffer[position] == ' ')
        ++position;
    if (end - position < 7 || std::strncmp(buffer + position, "RTSP/1.", 7) != 0)
        return false;
    position += 7;
    if (!readToken(buffer, end, position, version))
        return false;
    const int lineLength = position - start;
    if (m_protocol != kTunnelledRtsp)
        m_protocol = kRtsp;

    char line[4096];
    if (method == "OPTIONS") {
        m_requestKind = kOptions;
        const int port = m_manager != nullptr ? m_manager->localRtspServerPort.load() : 554;
        std::snprintf(line, sizeof line, "OPTIONS rtsp://localhost:%d RTSP/1.%.1025s", port, version.c_str());
        return replaceIn(buffer, length, capacity, end, start, lineLength, line);
    }

    const std::size_t scheme = url.find("://");
    const std::size_t pathStart = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    const std::string path = pathStart == std::string::npos ? std::string() : url.substr(pathStart + 1);
    std::string key;
    std::string medium;
    if (!CheckStreamPath(path, true, key, medium))
        return false;
    if (m_requestKind == kNoRequest || m_mediumId.empty() || m_previousMediumId.empty()) {
        m_mediumId = medium;
        m_previousMediumId = medium;
    }

    if (method == "DESCRIBE") {
        m_requestKind = kDescribe;
        if (medium != m_previousMediumId) {
            m_previousMediumId = m_mediumId;
            m_mediumId = medium;
            logInfo(L"New item in a playlist on the same TCP connection, do the startstream for it");
            m_previousStreamId = m_streamId.load();
            for (int i = 0; i < 4; ++i) {
                m_clientUdpPorts[i] = 0;
                m_encoderUdpPorts[i] = 0;
            }
            const int launched = LaunchStream();
            if (launched == 0 || launched == 101) {
                CKivStreamerInterface::getInstance().NotifyClientConnected(m_streamId);
                KeepEncoderUdpAsPrevious();
                if (!OpenLocalUdp()) {
                    Close();
                    return false;
                }
            }
        }
    } else if (method == "TEARDOWN") {
        if (medium == m_previousMediumId && medium != m_mediumId) {
            CKivStreamerInterface::getInstance().NotifyClientDisconnected(m_previousStreamId);
            ClosePreviousEncoderUdp();
        } else if (medium == m_mediumId) {
            CKivStreamerInterface::getInstance().NotifyClientDisconnected(m_streamId);
            CloseEncoderUdp();
        }
    } else if (method == "SETUP") {
        if (!m_started)
            return true;
        m_requestKind = kSetup;
        if (m_clientUdpPorts[0] == 0) {
            if (!RewriteClientPorts(buffer, length, capacity, start, end, 0, 1, 0))
                return false;
            if (m_clientUdpPorts[0] != 0 && !OpenClientUdp(1))
                return false;
        } else {
            const bool second = m_clientUdpPorts[1] != 0;
            if (!RewriteClientPorts(buffer, length, capacity, start, end, second ? 2 : 0, second ? 3 : 1, 2))
                return false;
            if (m_clientUdpPorts[3] != 0 && !OpenClientUdp(0))
                return false;
        }
    }

    if (!m_started)
        return true;
    const std::string host = m_encoderHost.empty() ? std::string("localhost") : m_encoderHost;
    const int port = m_encoderPort;
    const char* m = method.c_str();
    const char* h = host.c_str();
    const char* v = version.c_str();
    int written = -1;
    if (url.find(".rm") != std::string::npos) {
        const int stream = medium == m_mediumId ? m_streamId.load() : m_previousStreamId.load();
        const std::size_t live = url.find("/live.rm");
        const std::size_t slash = live == std::string::npos ? std::string::npos : url.find('/', live + 8);
        if (slash != std::string::npos)
            written = std::snprintf(line, sizeof line, "%.1025s rtsp://%.256s:%d/%d.rm%.256s RTSP/1.%.1025s", m, h,
                                    port, stream, url.c_str() + slash, v);
        else
            written = std::snprintf(line, sizeof line, "%.1025s rtsp://%.256s:%d/%d.rm RTSP/1.%.1025s", m, h, port,
                                    stream, v);
    } else {
        static const char* const kTracks[][2] = {{".3gp/trackID=1", "/trackID=1"},
                                                 {".3gp/trackID=2", "/trackID=2"},
                                                 {".3gp//trackID=1", "//trackID=1"},
                                                 {".3gp//trackID=2", "//trackID=2"}};
        const int stream = m_streamId;
        for (const auto& track : kTracks)
            if (url.find(track[0]) != std::string::npos) {
                written = std::snprintf(line, sizeof line, "%.1025s rtsp://%.256s:%d/%d.3gp%s RTSP/1.%.1025s", m, h,
                                        port, stream, track[1], v);
                break;
            }
        if (written < 0 && url.find(".3gp") != std::string::npos)
            written = std::snprintf(line, sizeof line, "%.1025s rtsp://%.256s:%d/%d.3gp RTSP/1.%.1025s", m, h, port,
                                    stream, v);
        if (written < 0 && url.find(".mpeg") != std::string::npos)
            written = std::snprintf(line, sizeof line, "%.1025s rtsp://%.256s:%d/%d.mpeg RTSP/1.%.1025s", m, h, port,
                                    stream, v);
    }
    if (written < 0)
        return true;
    if (written >= static_cast<int>(sizeof line))
        return false;
    return replaceIn(buffer, length, capacity, end, start, lineLength, line);
}

bool StreamProxy::RewriteClientPorts(char* buffer, int& length, int capacity, int start, int& end, int first,
                                     int second, int recordFirst)
{
    for (int at = RelayBuffer::find(buffer, end, "client_port=", start); at >= 0;
         at = RelayBuffer::find(buffer, end, "client_port=", at + 12)) {
        const int value = at + 12;
        const int stop = valueEnd(buffer, value, end);
        if (stop < 0) {
            logError(L"Impossible error!!");
            return false;
        }
        const std::string text(buffer + value, static_cast<std::size_t>(stop - value));
        const std::size_t dash = text.find('-');
        const std::string a = text.substr(0, dash);
        if (a.size() >= 12) {
            logError(L"Should not go there! Will screw up 3GP ports");
            return false;
        }
        uint16_t& recordA = m_clientUdpPorts[recordFirst];
        uint16_t& recordB = m_clientUdpPorts[recordFirst + 1];
        std::string replacement;
        if (dash != std::string::npos) {
            const std::string b = text.substr(dash + 1);
            if (b.size() >= 12)
                return false;
            replacement = ports(m_localUdpPorts[first], m_localUdpPorts[second], true);
            if (recordA == 0)
                recordA = static_cast<uint16_t>(std::atoi(a.c_str()));
            if (recordB == 0)
                recordB = static_cast<uint16_t>(std::atoi(b.c_str()));
        } else {
            replacement = ports(m_localUdpPorts[first], 0, false);
            if (recordA == 0)
                recordA = static_cast<uint16_t>(std::atoi(a.c_str()));
        }
        if (replacement.size() > 15)
            return false;
        if (!replaceIn(buffer, length, capacity, end, value, stop - value, replacement))
            return false;
        at = value + static_cast<int>(replacement.size()) - 12;
    }
    return true;
}

bool StreamProxy::ParseServerPorts(const char* buffer, int start, int end, uint16_t& a, uint16_t& b)
{
    a = 0;
    b = 0;
    const int at = RelayBuffer::find(buffer, end, "server_port=", start);
    if (at < 0)
        return false;
    const int value = at + 12;
    const int stop = valueEnd(buffer, value, end);
    if (stop < 0) {
        logError(L"End of line not found, aborting parsing!");
        return false;
    }
    const std::string text(buffer + value, static_cast<std::size_t>(stop - value));
    const std::size_t dash = text.find('-');
    const std::string first = text.substr(0, dash);
    const std::string second = dash == std::string::npos ? std::string() : text.substr(dash + 1);
    if (first.size() > 5 || second.size() > 5)
        return false;
    a = static_cast<uint16_t>(std::atoi(first.c_str()));
    b = static_cast<uint16_t>(std::atoi(second.c_str()));
    return true;
}

bool StreamProxy::RestoreClientPorts(char* buffer, int& length, int capacity, int start, int& end)
{
    // The value ends at ';' or at the line's end: a client_port that is the
    // last transport parameter is restored too.
    const bool second = m_clientUdpPorts[3] != 0;
    const uint16_t a = second ? m_clientUdpPorts[2] : m_clientUdpPorts[0];
    const uint16_t b = second ? m_clientUdpPorts[3] : m_clientUdpPorts[1];
    for (int at = RelayBuffer::find(buffer, end, "client_port=", start); at >= 0;
         at = RelayBuffer::find(buffer, end, "client_port=", at + 12)) {
        const int value = at + 12;
        const int stop = valueEnd(buffer, value, end);
        if (stop < 0) {
            logError(L"Impossible error!!");
            return false;
        }
        const bool pair = std::memchr(buffer + value, '-', static_cast<std::size_t>(stop - value)) != nullptr;
        const std::string replacement = ports(a, b, pair);
        if (!replaceIn(buffer, length, capacity, end, value, stop - value, replacement))
            return false;
        at = value + static_cast<int>(replacement.size()) - 12;
    }
    return true;
}

bool StreamProxy::RewriteServerPorts(char* buffer, int& length, int capacity, int start, int& end)
{
    const int at = RelayBuffer::find(buffer, end, "server_port=", start);
    if (at < 0)
        return true;
    const int value = at + 12;
    const int stop = valueEnd(buffer, value, end);
    if (stop < 0)
        return true;
    const uint16_t base = m_manager != nullptr ? m_manager->udpPort.load() : 0;
    const int offset = m_clientUdpPorts[3] != 0 ? 2 : 0;
    const bool pair = std::memchr(buffer + value, '-', static_cast<std::size_t>(stop - value)) != nullptr;
    return replaceIn(buffer, length, capacity, end, value, stop - value,
                     ports(static_cast<uint16_t>(base + offset), static_cast<uint16_t>(base + offset + 1), pair));
}

void StreamProxy::PublicAddress(std::string& host, int& port)
{
    host = "127.0.0.1";
    port = 554;
    if (m_manager == nullptr)
        return;
    if (IsLanStream()) {
        std::string mask;
        std::string address;
        GetBestInterfaceAddress("8.8.8.8", address, mask);
        if (address.empty())
            address = GetLocalHostAddress();
        if (!address.empty())
            host = address;
        port = m_manager->rtspPort;
    } else if (isDirectStream()) {
        host = kiv::platform::wideToUtf8(m_manager->publicAddress());
        port = m_manager->rtspPort;
    } else {
        host = kiv::platform::wideToUtf8(m_manager->serverAddress());
        port = m_manager->serverRtspPort;
    }
}

bool StreamProxy::RewriteRtspBase(char* buffer, int& length, int capacity, int start, int& end)
{
    if (!m_profile)
        return true;
    std::string host;
    int port = 0;
    PublicAddress(host, port);
    char base[4096];
    std::snprintf(base, sizeof base, "%.1024s:%d/%.256s/%d/%.1024s/live", host.c_str(), port,
                  kiv::platform::wideToUtf8(m_profile->sessionKey()).c_str(),
                  static_cast<int>(m_profile->profileId()), RelayBuffer::percentEncode(m_token).c_str());
    // The text between the scheme and the stream's extension, on the same line.
    auto rewriteAt = [&](int from) -> int {
        const int line = RelayBuffer::find(buffer, end, "\r\n", from);
        const int lineStop = line < 0 ? end : line;
        int ext = RelayBuffer::find(buffer, lineStop, ".rm", from);
        if (ext < 0)
            ext = RelayBuffer::find(buffer, lineStop, ".3gp", from);
        if (ext < 0)
            return from;
        if (!replaceIn(buffer, length, capacity, end, from, ext - from, base))
            return -1;
        return from + static_cast<int>(std::strlen(base));
    };
    const int content = RelayBuffer::find(buffer, end, "Content-base: rtsp://", start);
    if (content >= 0)
        return rewriteAt(content + 21) >= 0;
    for (int at = RelayBuffer::find(buffer, end, "url=rtsp://", start); at >= 0;
         at = RelayBuffer::find(buffer, end, "url=rtsp://", at)) {
        at = rewriteAt(at + 11);
        if (at < 0)
            return false;
    }
    return true;
}

bool StreamProxy::RewriteRtspAnswer(char* buffer, int& length, int capacity, int start, int& end)
{
    uint16_t a = 0;
    uint16_t b = 0;
    ParseServerPorts(buffer, start, end, a, b);
    bool started = true;
    if (m_encoderUdpPorts[0] == 0 && a != 0) {
        m_encoderUdpPorts[0] = a;
        m_encoderUdpPorts[1] = b;
        started = StartUdpRelay(1) && (b == 0 || StartUdpRelay(2));
    } else if (m_encoderUdpPorts[0] != 0 && b != 0 && m_encoderUdpPorts[3] == 0) {
        m_encoderUdpPorts[2] = a;
        m_encoderUdpPorts[3] = b;
        started = (a == 0 || StartUdpRelay(3)) && StartUdpRelay(4);
    }
    if (!started) {
        logError(L"%d: connection closed: couldn't create thread", m_encoderSocket.load());
        // The answer is dropped.
        RelayBuffer::replaceRange(buffer, length, capacity, start, end - start, "", 0);
        end = start;
        return true;
    }
    if (!RestoreClientPorts(buffer, length, capacity, start, end))
        return false;
    if (isDirectStream() && !RewriteServerPorts(buffer, length, capacity, start, end))
        return false;
    return RewriteRtspBase(buffer, length, capacity, start, end);
}

bool StreamProxy::RewriteTunnelledRtsp()
{
    if (m_protocol != kTunnelledRtsp || m_requestKind != kHttpPost)
        return true;
    char* request = m_requestBuffer.data();
    const int blank = RelayBuffer::find(request, m_requestLength, "\r\n\r\n");
    const int body = blank < 0 ? 0 : blank + 4;
    if (body >= m_requestLength)
        return true; // the body comes with the next data
    std::vector<unsigned char> decoded(static_cast<std::size_t>(kTunnelCapacity));
    const int size = Base64::decode(request + body, decoded.data(), decoded.size() - 1);
    if (size <= 0) {
        logError(L"bad packet, closing thread");
        return false;
    }
    decoded[static_cast<std::size_t>(size)] = '\0';
    int decodedLength = size;
    // The tunnelled requests do not change what this connection is: a POST.
    const int kind = m_requestKind;
    const bool rewritten =
        RewriteRtspMessages(reinterpret_cast<char*>(decoded.data()), decodedLength, kTunnelCapacity, true);
    m_requestKind = kind;
    if (!rewritten)
        return false;
    if (Base64::encodeBufferSize(static_cast<std::size_t>(decodedLength)) > static_cast<std::size_t>(kTunnelCapacity))
        return false;
    std::vector<char> encoded(static_cast<std::size_t>(kTunnelCapacity));
    Base64::encode(decoded.data(), static_cast<std::size_t>(decodedLength), encoded.data());
    return RelayBuffer::replaceRange(request, m_requestLength, m_requestCapacity, body, m_requestLength - body,
                                     encoded.data());
}

} // namespace kiv::streamerproxy
