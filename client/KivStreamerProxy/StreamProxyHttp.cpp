// The relay's HTTP side: the player's requests checked and rewritten for the
// engine, the answers made here, and the Windows Media header patch. Every
// search stays inside the request or chunk it concerns and every rewrite
// checks the room first: a rewrite that would not fit ends the connection.

#include "kiv/streamerproxy/StreamProxy.h"

#include "kiv/streamerproxy/AsfObject.h"
#include "kiv/streamerproxy/CKivImageProcessingInterface.h"
#include "kiv/streamerproxy/RelayBuffer.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamServerLink.h"
#include "kiv/vek/NetAddress.h"

#include "kiv/dms/ProtocolInfo.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/HttpRequestHead.h"
#include "kiv/platform/Text.h"
#include "kiv/players/PlayerHttpRequest.h"
#include "kiv/players/StatusLine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>
#include <unordered_map>
#include <utility>

namespace kiv::streamerproxy {

namespace {

/// The answers of the subnet test by (peer, own address), each kept for a
/// short time: a player asking range after range opens a connection for
/// each, and the routing and interface look-up cost more than a short
/// range's whole answer. An address change is seen once the entry expires.
class LanAnswers {
public:
    static constexpr auto kLifetime = std::chrono::seconds(2);
    static constexpr std::size_t kMostEntries = 256;

    bool find(uint32_t peer, uint32_t own, bool& lan)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto found = m_answers.find(key(peer, own));
        if (found == m_answers.end() || std::chrono::steady_clock::now() - found->second.made >= kLifetime)
            return false;
        lan = found->second.lan;
        return true;
    }
    void keep(uint32_t peer, uint32_t own, bool lan)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_answers.size() >= kMostEntries)
            m_answers.clear();
        m_answers[key(peer, own)] = Answer{lan, std::chrono::steady_clock::now()};
    }

private:
    struct Answer {
        bool lan{false};
        std::chrono::steady_clock::time_point made;
    };
    static uint64_t key(uint32_t peer, uint32_t own) { return static_cast<uint64_t>(peer) << 32 | own; }
    std::mutex m_lock;
    std::unordered_map<uint64_t, Answer> m_answers;
};

LanAnswers& lanAnswers()
{
    // Never destroyed: a connection thread may still ask at the process's exit.
    static auto* const answers = new LanAnswers();
    return *answers;
}

using StatusProtocol = kiv::players::Protocol;
using kiv::players::statusLine;

// The answers after their status lines.
const char kAnswer404[] = "Server: Kiv DMS\r\nAccept-Ranges: bytes\r\nContent-Type: "
                          "text/html\r\nContent-Length: 49\r\n\r\n<html>\r\n<body>\r\n404 Not Found\r\n</body>\r\n"
                          "</html>\r\n";
const char kAlbumArtHead[] = "Server: Kiv DMS\r\nAccept-Ranges: bytes\r\nContent-Type: "
                             "image/jpeg\r\nConnection: Close\r\nContent-Length: %d\r\n\r\n";
// The player takes this for a Windows Media server's probe answer only as it
// stands, byte for byte (the server's name and the date included).
const char kMPlayerAnswer[] =
    "Content-Type: video/x-ms-asf\r\nCache-Control: max-age=0, no-cache\r\nServer: "
    "Cougar/9.00.00.3380\r\nContent-Length: 0\r\nDate: Tue, 14 Mar 2006 18:41:15 GMT\r\nPragma: no-cache, "
    "xResetStrm=1\r\nSupported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.predstrm, "
    "com.microsoft.wm.fastcache\r\n\r\n";
/// The ASF File Properties Object.
const AsfGuid kFilePropertiesGuid = {0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};

/// The longest method and path (without its '/') a request may name: a
/// longer one is not taken for HTTP.
constexpr std::size_t kMostFieldChars = 1024;

bool equalsNoCase(const std::wstring& a, const char* b)
{
    return strcasecmp(kiv::platform::wideToUtf8(a).c_str(), b) == 0;
}

void sleepRefused(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void putLittleEndian(uint8_t* at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

void StreamProxy::setAnswer(const char* bytes, int length)
{
    length = std::min(length, m_answerCapacity - 1);
    std::memcpy(m_answerBuffer.data(), bytes, static_cast<std::size_t>(length));
    m_answerLength = length;
    m_answerBuffer[static_cast<std::size_t>(length)] = '\0';
}

bool StreamProxy::Answer404()
{
    const std::string answer = statusLine(StatusProtocol::kHttp11, 404) + kAnswer404;
    setAnswer(answer.data(), static_cast<int>(answer.size()));
    return SendToClient(4);
}

bool StreamProxy::AnswerRtsp454()
{
    return AnswerRtsp(454, "", "");
}

bool StreamProxy::AnswerRtsp(int code, const std::string& headers, const std::string& body)
{
    std::string answer = statusLine(StatusProtocol::kRtsp10, code);
    const std::string request(m_requestBuffer.data(), static_cast<std::size_t>(std::max(0, m_requestLength)));
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t field = lower.find("\ncseq:");
    if (field != std::string::npos) {
        std::size_t digits = request.find_first_not_of(" \t", field + 7);
        std::size_t end = digits == std::string::npos ? digits : request.find_first_not_of("0123456789", digits);
        if (digits != std::string::npos && end != digits && end - digits <= 10)
            answer += "CSeq: " + request.substr(digits, end - digits) + "\r\n";
    }
    answer += "Server: Kiv DMS\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    setAnswer(answer.data(), static_cast<int>(answer.size()));
    return SendToClient(4);
}

void StreamProxy::AnswerStartRefused(int admission, int launch)
{
    if (m_requestKind == kHttpPost)
        return; // a tunnel's POST side: its answers go out on the GET side
    // The admission's refusal passes once other streams end: the player may
    // come back. A failed launch says nothing of when it would work.
    std::string reason;
    std::string headers;
    if (admission == 504)
        reason = "Not enough idle processor time for another stream";
    else if (admission != 0)
        reason = "Not enough upload bandwidth for another stream";
    else if (!m_startFailure.empty())
        reason = "The stream could not be started: " + m_startFailure;
    else
        reason = "The stream could not be started (error " + std::to_string(launch) + ")";
    if (admission != 0)
        headers = "Retry-After: " + std::to_string(kRetryAfterS) + "\r\n";
    logWarn(L"%d: %hs: 503 to the player", m_clientSocket, reason.c_str());
    reason += "\r\n";
    if (m_protocol == kRtsp) {
        AnswerRtsp(503, headers, reason);
        return;
    }
    const std::string answer = statusLine(StatusProtocol::kHttp11, 503) + "Server: Kiv DMS\r\n" + headers +
                               "Content-Type: text/plain\r\nContent-Length: " + std::to_string(reason.size()) +
                               "\r\nConnection: close\r\n\r\n" + reason;
    setAnswer(answer.data(), static_cast<int>(answer.size()));
    SendToClient(4);
}

void StreamProxy::AnswerRefusedPath()
{
    if (!m_pathRefused)
        return;
    if (m_protocol == kRtsp)
        AnswerRtsp454();
    else if (m_sessionUnknown)
        AnswerSessionUnknown();
    else
        Answer404();
}

bool StreamProxy::AnswerSessionUnknown()
{
    static const std::string reason = "The stream session of this URL is not registered (the media server may have "
                                      "restarted): register the session again and ask for a new stream URL.\r\n";
    logWarn(L"%d: the URL's session is not registered: 410 to the player", m_clientSocket);
    const std::string answer = statusLine(StatusProtocol::kHttp11, 410) +
                               "Server: Kiv DMS\r\nContent-Type: text/plain\r\nContent-Length: " +
                               std::to_string(reason.size()) + "\r\nConnection: close\r\n\r\n" + reason;
    setAnswer(answer.data(), static_cast<int>(answer.size()));
    return SendToClient(4);
}

bool StreamProxy::AnswerMPlayerAsf()
{
    const std::string_view text(m_requestBuffer.data(), static_cast<std::size_t>(std::max(0, m_requestLength)));
    const HttpRequestHead head = HttpRequestHead::parse(text);
    notePlayer(kiv::players::PlayerHttpRequest::read(head, text));
    const std::string_view target = head.target();
    if (!m_quirks.wantsAsfProbeAnswer ||
        (target.find(".wmv") == std::string_view::npos && target.find(".wma") == std::string_view::npos))
        return true;
    const std::string answer = statusLine(StatusProtocol::kHttp10, 200) + kMPlayerAnswer;
    setAnswer(answer.data(), static_cast<int>(answer.size()));
    if (SendToClient(4) && ReceiveFromClient())
        return true;
    Close();
    return false;
}

void StreamProxy::SendAlbumArt()
{
    unsigned char* data = nullptr;
    int size = 0;
    const std::wstring user = m_profile ? m_profile->user() : std::wstring();
    if (CKivImageProcessingInterface::GetThumbnail(user, kiv::platform::utf8ToWide(m_mediumId), &data, &size) != 0 ||
        data == nullptr) {
        logError(L"Failed to get thumbnail data");
        Answer404();
        return;
    }
    char fields[256];
    std::snprintf(fields, sizeof fields, kAlbumArtHead, size);
    const std::string head = statusLine(StatusProtocol::kHttp11, 200) + fields;
    const int headLength = static_cast<int>(head.size());
    if (size >= 0 && headLength + static_cast<long>(size) < m_answerCapacity) {
        std::memcpy(m_answerBuffer.data(), head.data(), head.size());
        std::memcpy(m_answerBuffer.data() + headLength, data, static_cast<std::size_t>(size));
        m_answerLength = headLength + size;
        m_answerBuffer[static_cast<std::size_t>(m_answerLength)] = '\0';
        SendToClient(4);
    } else {
        Answer404();
    }
    delete[] data;
    logInfo(L"Album art sent");
}

bool StreamProxy::ParseHttpRequest(char* buffer, int& length, bool full)
{
    logDebug(L" Received HTTP \n%s", buffer);
    // The requests of the buffer: each one's header and the body its own
    // Content-Length gives, cut to the bytes present.
    std::vector<std::pair<int, int>> requests;
    for (int start = 0; start < length;) {
        const HttpRequestHead head =
            HttpRequestHead::parse(std::string_view(buffer + start, static_cast<std::size_t>(length - start)));
        if (head.length() == 0) {
            requests.emplace_back(start, length);
            break;
        }
        const int headEnd = start + static_cast<int>(head.length());
        long body = 0;
        if (const HttpRequestHead::Field* field = head.field("Content-Length")) {
            body = std::strtol(std::string(field->value).c_str(), nullptr, 10);
            body = std::max(0L, std::min(body, static_cast<long>(length - headEnd)));
        }
        requests.emplace_back(start, headEnd + static_cast<int>(body));
        start = headEnd + static_cast<int>(body);
    }
    if (requests.size() > 1)
        logInfo(L"DUAL PACKET");
    // The later requests first: rewriting one never moves those before it.
    for (auto request = requests.rbegin(); request != requests.rend(); ++request) {
        int end = request->second;
        if (!ParseOneHttpRequest(buffer, length, request->first, end, full))
            return false;
    }
    return true;
}

bool StreamProxy::CheckStreamPath(const std::string& path, bool rtsp, std::string& key, std::string& medium)
{
    // A path that names no stream is the peer's mistake (or its probe): a
    // warning, and the protocol's refusal once the first request is read.
    const std::size_t keyEnd = path.find('/');
    key = upper(path.substr(0, keyEnd));
    std::string rest = keyEnd == std::string::npos ? std::string() : path.substr(keyEnd + 1);
    const std::size_t profileEnd = rest.find('/');
    if (profileEnd != std::string::npos) {
        const int profileId = std::atoi(rest.substr(0, profileEnd).c_str());
        std::shared_ptr<ProfileInfo> profile = ProfileInfo::findProfileInfoById(profileId);
        // The media server's keys stand for a player's profile and last
        // across restarts, while the ids count the registrations of this
        // process: a renderer's saved URL is found by its key.
        if (key.compare(0, 6, "UPNPAV") == 0 &&
            (!profile || upper(kiv::platform::wideToUtf8(profile->sessionKey())) != key))
            if (std::shared_ptr<ProfileInfo> byKey = ProfileInfo::findProfileInfo(kiv::platform::utf8ToWide(key)))
                profile = byKey;
        if (!profile) {
            logWarn(L"Invalid profile ID %d", profileId);
            m_pathRefused = true;
            m_sessionUnknown = !ProfileInfo::findProfileInfo(kiv::platform::utf8ToWide(key));
        sleepRefused(m_refusePauseMs);
            return false;
        }
        m_profile = profile;
        rest = rest.substr(profileEnd + 1);
    } else if (!m_profile) {
        if (rtsp)
            logWarn(L"Invalid URL, no profileInfo found");
        else
            logWarn(L"Invalid URL %.1024s, no profileInfo found", path.c_str());
        m_pathRefused = true;
        sleepRefused(m_refusePauseMs);
        return false;
    } else {
        rest.clear();
    }
    const std::string profileKey = upper(kiv::platform::wideToUtf8(m_profile->sessionKey()));
    if (key != profileKey) {
        logWarn(L"Invalid Session ID %.256s, should be %.256s", key.c_str(), profileKey.c_str());
        m_pathRefused = true;
        // Profile ids count this process's registrations: after a restart
        // an old URL's id may name another session.
        m_sessionUnknown = !ProfileInfo::findProfileInfo(kiv::platform::utf8ToWide(key));
        sleepRefused(m_refusePauseMs);
        return false;
    }
    const std::string token = rest.substr(0, rest.find('/'));
    medium = kiv::platform::wideToUtf8(m_profile->mediumOfToken(kiv::platform::utf8ToWide(token)));
    if (medium.empty()) {
        logWarn(L"Unknown token %.256s", token.c_str());
        m_pathRefused = true;
        sleepRefused(m_refusePauseMs);
        return false;
    }
    m_token = token;
    // Keys of the local media server's players are let in only from the
    // local network on a connection of our own, never through the stream server.
    bool known = false;
    if (key.compare(0, 6, "UPNPAV") == 0)
        known = isDirectStream() && PeerIsLocal();
    else if (m_manager != nullptr)
        known = m_manager->link().isValidSession(m_profile->sessionKey());
    if (!known) {
        logWarn(L"Invalid or Expired Session ID %.256s", key.c_str());
        m_pathRefused = true;
        sleepRefused(m_refusePauseMs);
        return false;
    }
    notePlayedMedium(m_profile->sessionKey(), kiv::platform::utf8ToWide(medium));
    return true;
}

bool StreamProxy::PeerIsLocal()
{
    // The peer equals the socket's own address, or shares a subnet with it
    // or with the interface that leads to the peer.
    sockaddr_in peer{};
    sockaddr_in own{};
    socklen_t size = sizeof peer;
    if (m_clientSocket < 0 || ::getpeername(m_clientSocket, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        peer.sin_family != AF_INET)
        return false;
    size = sizeof own;
    if (::getsockname(m_clientSocket, reinterpret_cast<sockaddr*>(&own), &size) != 0 || own.sin_family != AF_INET)
        return false;
    const uint32_t peerIp = peer.sin_addr.s_addr;
    const uint32_t ownIp = own.sin_addr.s_addr;
    if (peerIp == ownIp)
        return true;
    bool known = false;
    if (lanAnswers().find(peerIp, ownIp, known))
        return known;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    std::string local;
    std::string mask;
    GetBestInterfaceAddress(text, local, mask);
    if (local.empty())
        local = GetLocalHostAddress();
    if (mask.empty())
        mask = "255.255.255.0";
    else
        logDebug(L"localSockIP: %.16s, clientIP: %.16s NetMask: %.16s, localIP: %.16s", inet_ntoa(own.sin_addr), text,
                 mask.c_str(), local.c_str());
    const uint32_t maskIp = inet_addr(mask.c_str());
    const uint32_t interfaceIp = inet_addr(local.c_str());
    const bool lan = (maskIp & peerIp) == (maskIp & ownIp) || (maskIp & peerIp) == (maskIp & interfaceIp);
    lanAnswers().keep(peerIp, ownIp, lan);
    return lan;
}

bool StreamProxy::ParseOneHttpRequest(char* buffer, int& length, int start, int& end, bool full)
{
    // "METHOD /PATH HTTP/1.MINOR"; anything else is not HTTP and stays as it is.
    const std::string_view text(buffer + start, static_cast<std::size_t>(end - start));
    const HttpRequestHead head = HttpRequestHead::parse(text);
    if (!head.hasRequestLine() || head.majorVersion() != 1 || head.target().front() != '/' ||
        head.method().size() > kMostFieldChars || head.target().size() > kMostFieldChars + 1)
        return true;
    const std::string method(head.method());
    // "/" alone names no stream, like any other unknown path: it is refused
    // with the answer of HTTP, not taken for something else.
    const std::string target(head.target().substr(1));
    const int minor = head.minorVersion();

    // Read before any rewrite: the views of head point into the buffer.
    const kiv::players::PlayerHttpRequest player = kiv::players::PlayerHttpRequest::read(head, text);
    m_protocol = kHttp;
    m_http11 = minor == 1;
    const std::size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? std::string() : target.substr(question + 1);

    std::string key;
    std::string medium;
    if (!CheckStreamPath(path, false, key, medium))
        return false;
    if (m_requestKind == kNoRequest || m_mediumId.empty() || m_previousMediumId.empty()) {
        m_mediumId = medium;
        m_previousMediumId = medium;
    }
    if (m_requestKind == kNoRequest)
        m_requestKind = method == "POST" ? kHttpPost : kHttpGet;
    m_forceTranscoding = target.find("forceTranscoding=1") != std::string::npos;
    if (medium != m_mediumId) {
        m_previousMediumId = m_mediumId;
        m_mediumId = medium;
        logInfo(L"New item in a playlist on the same TCP connection, do the startstream for it");
        m_previousStreamId = m_streamId.load();
        const int launched = LaunchStream();
        if ((launched == 0 || launched == 101) && !m_fromDisk) {
            CKivStreamerInterface::getInstance().NotifyClientDisconnected(m_previousStreamId);
            CKivStreamerInterface::getInstance().NotifyClientConnected(m_streamId);
        }
    }
    if (query == "albumArt=true") {
        SendAlbumArt();
        return false;
    }
    if (player.rtspTunnelled) {
        m_protocol = kTunnelledRtsp;
        m_skipPlayerFixes = true;
    }
    // Known here only from the session's stream entry: a session without
    // entries (the media server's) leaves it to the stream's start, which
    // asks the library.
    if (full && !m_isAudioKnown && m_profile) {
        for (const StreamEntry& entry : m_profile->entries())
            if (kiv::platform::wideToUtf8(entry.mediumId) == m_mediumId) {
                m_isAudio = entry.audio;
                m_isAudioKnown = true;
                break;
            }
    }
    if (m_fromDisk)
        return true;

    m_featuresAsked = player.featuresAsked;
    {
        const std::size_t dot = path.rfind('.');
        m_urlExtension = dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : path.substr(dot);
    }
    if (m_resumePositionMs == 0 && player.streamTimeMs) {
        m_resumePositionMs = *player.streamTimeMs;
        if (m_resumePositionMs != 0)
            m_seeking = true;
    }
    if (player.timeSeek) {
        logDebug(L"Kiv-Seek request");
        m_seeking = true;
    }
    {
        // Kept for the reuse of a stream by the player's next range, and
        // its log line: the engine answers the range itself.
        const ByteRange& range = player.range;
        if (range.form != ByteRange::kNone) {
            m_rangeRequest = true;
            m_rangeStart = range.form == ByteRange::kSuffix ? -range.suffix : std::max<int64_t>(range.first, 0);
            m_rangeEnd = range.form == ByteRange::kFirstLast ? range.last : 0;
        }
    }

    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < 1) {
        logError(L"No extension in URL, it will not be parsed");
        return true;
    }
    const std::string extension = path.substr(dot + 1);
    for (const char* subtitle : {"smi", "srt", "sub", "idx"})
        if (extension.compare(0, 3, subtitle) == 0) {
            logError(L"File extension %s not supported (subtitles)", extension.c_str());
            Answer404();
            return false;
        }

    if (m_started) {
        char line[4096];
        int written = std::snprintf(line, sizeof line, "%.1025s /%s/%u/%s/%d.%.12s", method.c_str(), key.c_str(),
                                    static_cast<unsigned>(m_profile->profileId()),
                                    RelayBuffer::percentEncode(m_token).c_str(), static_cast<int>(m_streamId),
                                    extension.c_str());
        if (!query.empty() && written > 0 && written < static_cast<int>(sizeof line))
            written += std::snprintf(line + written, sizeof line - static_cast<std::size_t>(written), "?%s",
                                     query.c_str());
        if (written > 0 && written < static_cast<int>(sizeof line))
            written += std::snprintf(line + written, sizeof line - static_cast<std::size_t>(written), " HTTP/1.%d",
                                     minor);
        if (written <= 0 || written >= static_cast<int>(sizeof line))
            return false;
        const int oldLine = static_cast<int>(head.requestLineLength());
        if (!RelayBuffer::replaceRange(buffer, length, m_requestCapacity, start, oldLine, line, written)) {
            logError(L"The rewritten request does not fit, closing");
            return false;
        }
        end += written - oldLine;
        m_skipPlayerFixes = true;
    }

    notePlayer(player);
    if (player.userAgent && m_quirks.leaveRequestsAsSent)
        m_skipPlayerFixes = true;
    if (!m_started && !m_skipPlayerFixes)
        return ApplyPlayerQuirks(buffer, length, start, end, player);
    return true;
}

void StreamProxy::notePlayer(const kiv::players::PlayerHttpRequest& request)
{
    if (!request.userAgent)
        return;
    // The record is looked up when the player names itself anew, as a
    // rule once per connection.
    if (!m_quirksKnown || *request.userAgent != m_quirksAgent) {
        m_quirks = kiv::players::PlayerQuirks::of(*request.userAgent);
        m_quirksAgent = *request.userAgent;
        m_quirksKnown = true;
    }
    m_userAgent = *request.userAgent;
}

bool StreamProxy::ApplyPlayerQuirks(char* buffer, int& length, int start, int& end,
                                    const kiv::players::PlayerHttpRequest& request)
{
    using kiv::players::PlayerQuirks;
    if (!m_profile)
        return true;
    // A request that names no player is answered as one of no name, whoever
    // the connection's earlier requests named.
    const PlayerQuirks quirks = request.userAgent ? m_quirks : PlayerQuirks::of(std::nullopt);
    const bool wmv = equalsNoCase(m_profile->deviceValue(L"videocodec"), "wmv");
    if (request.userAgent)
        logInfo(L"User-Agent: %.256s", m_userAgent.c_str());
    if (const char* replacement = quirks.userAgentForEngine) {
        const int value = start + static_cast<int>(request.userAgentAt);
        const int valueLength = static_cast<int>(request.userAgentLength);
        if (!RelayBuffer::replaceRange(buffer, length, m_requestCapacity, value, valueLength, replacement))
            return false;
        end += static_cast<int>(std::strlen(replacement)) - valueLength;
        m_userAgent = replacement;
    }
    if (!wmv)
        return true;
    // Log texts that readers of the logs search for: they stay as they are.
    if (quirks.wmvCodec == PlayerQuirks::WmvCodec::kWmv9) {
        m_profile->setDeviceValue(L"videocodec", L"wmv9");
        logInfo(L"Kinoma Player, videoCodec set to WMV9");
    } else if (quirks.wmvCodec == PlayerQuirks::WmvCodec::kWmv8) {
        m_profile->setDeviceValue(L"videocodec", L"wmv8");
        if (request.userAgent)
            logInfo(L"Old Windows Media Player, videoCodec set to WMV8");
    }
    return true;
}

void StreamProxy::AddDlnaFeatures()
{
    // A file's server answers its own features; the engine's streams are
    // the converted formats the listing names by the URL's extension.
    if (!m_featuresAsked || m_fromDisk)
        return;
    char* chunk = m_answerBuffer.data();
    const int blank = RelayBuffer::find(chunk, m_answerLength, "\r\n\r\n");
    if (blank < 0 || std::strncmp(chunk, "HTTP/1.", 7) != 0)
        return;
    std::string head(chunk, static_cast<std::size_t>(blank));
    for (char& c : head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head.find("\r\ncontentfeatures.dlna.org:") != std::string::npos)
        return;
    const ProtocolInfo& format =
        getProtocolInfo(m_isAudio ? DlnaAudio : DlnaVideo, kiv::platform::utf8ToWide(m_urlExtension));
    const std::string line = "\r\ncontentFeatures.dlna.org: " + format.features();
    if (!RelayBuffer::replaceRange(chunk, m_answerLength, m_answerCapacity, blank, 0, line.c_str()))
        logWarn(L"No room for the DLNA features in the stream's answer");
}

bool StreamProxy::FixAsfHeader()
{
    char* chunk = m_answerBuffer.data();
    if (m_totalSize == 0) {
        const int at = RelayBuffer::find(chunk, m_answerLength, "Content-Length:");
        m_totalSize = at < 0 ? -1 : std::strtoll(chunk + at + 15, nullptr, 10);
    }
    if (m_skipPlayerFixes || m_fromDisk || !m_profile)
        return true;
    const std::wstring transport = m_profile->deviceValue(m_isAudio ? L"audioTransport" : L"videoTransport");
    if (equalsNoCase(transport, "http") || equalsNoCase(transport, "mms"))
        return true;
    if (m_durationMs >= 1 &&
        !RelayBuffer::ReplaceText(chunk, m_answerLength, m_answerCapacity, "features=\"broadcast,playlist\"",
                                  m_seekable ? "features=\"seekable,stridable\"" : ""))
        return false;
    if (m_durationMs > 0) {
        if (!RelayBuffer::ReplaceHeaderLine(chunk, m_answerLength, m_answerCapacity, "Server:",
                                            "Server: Cougar 4.1.0.3917"))
            return false;
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(chunk);
        const uint8_t* end = begin + m_answerLength;
        const uint8_t* found = FindAsfObject(AsfCursor{begin, begin, end}, kFilePropertiesGuid);
        if (found != nullptr && end - found >= 104) {
            uint8_t* object = reinterpret_cast<uint8_t*>(chunk) + (found - begin);
            const uint64_t duration = static_cast<uint64_t>(m_durationMs) * 10000u;
            putLittleEndian(object + 64, duration, 8);
            putLittleEndian(object + 72, duration, 8);
            putLittleEndian(object + 80, 0, 4);
            putLittleEndian(object + 88, 2, 4);
        }
    }
    return true;
}

} // namespace kiv::streamerproxy
