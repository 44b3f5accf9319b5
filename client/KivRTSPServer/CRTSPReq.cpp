#include "kiv/rtsp/CRTSPReq.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

struct HeaderName {
    const char* key;
    const char* canonical;
};

// Keys are a name's letters in lower case; the first key that begins with a
// name's letters gives its spelling, so abbreviations match too.
constexpr HeaderName kHeaderNames[] = {
    {"accept", "Accept"},
    {"acceptencoding", "Accept-Encoding"},
    {"acceptlanguage", "Accept-Language"},
    {"allow", "Allow"},
    {"authorization", "Authorization"},
    {"bandwidth", "Bandwidth"},
    {"blocksize", "Blocksize"},
    {"cachecontrol", "Cache-Control"},
    {"clientchallenge", "ClientChallenge"},
    {"clientid", "ClientID"},
    {"conference", "Conference"},
    {"connection", "Connection"},
    {"contentbase", "Content-Base"},
    {"contentencoding", "Content-Encoding"},
    {"contentlanguage", "Content-Language"},
    {"contentlength", "Content-Length"},
    {"contentlocation", "Content-Location"},
    {"contenttype", "Content-Type"},
    {"cseq", "CSeq"},
    {"date", "Date"},
    {"expires", "Expires"},
    {"from", "From"},
    {"ifmodifiedsince", "If-Modified-Since"},
    {"lastmodified", "Last-Modified"},
    {"pragma", "Pragma"},
    {"proxyrequire", "Proxy-Require"},
    {"public", "Public"},
    {"range", "Range"},
    {"referer", "Referer"},
    {"require", "Require"},
    {"rentryafter", "Rentry-After"},
    {"rtpinfo", "RTP-Info"},
    {"scale", "Scale"},
    {"session", "Session"},
    {"server", "Server"},
    {"setdeliverybandwidth", "SetDeliveryBandwidth"},
    {"speed", "Speed"},
    {"transport", "Transport"},
    {"unsupported", "Unsupported"},
    {"useragent", "User-Agent"},
    {"via", "Via"},
    {"wwwauthenticate", "WWW-Authenticate"},
};
static_assert(sizeof kHeaderNames / sizeof kHeaderNames[0] == 42, "the header table has 42 entries");

struct TransportProtocol {
    const char* name; // lower case, as a transport offer begins
    int kind;
};

constexpr TransportProtocol kTransportProtocols[] = {
    {"x-real-rdt/udp", kTransportRdtUdp}, {"x-real-rdt/tcp", kTransportRdtTcp}, {"x-pn-tng/tcp", kTransportRdtTcp},
    {"rtp/avp", kTransportRtpAvp},        {"rtp/avp/udp", kTransportRtpAvpUdp}, {"rtp/avp/tcp", kTransportRtpAvpTcp},
    {"raw/raw/udp", kTransportRawUdp},
};

/// One transport a client offers: its kind and the ports it names (-1: none).
struct TransportOffer {
    int kind{kTransportNone};
    int port1{-1};
    int port2{-1};
    bool usable{false};
};

/// "a-b" or "a" into first and second (second stays -1 without it); false
/// when no number is there or a port is out of range.
bool scanPortPair(const std::string& value, int* first, int* second)
{
    int a = -1, b = -1;
    const int n = std::sscanf(value.c_str(), "%d-%d", &a, &b);
    if (n < 1 || a < 0 || a > 65535 || (n == 2 && (b < 0 || b > 65535)))
        return false;
    *first = a;
    *second = n == 2 ? b : -1;
    return true;
}

/// One comma-separated offer of a Transport header: the protocol first, then
/// parameters in any order ("unicast" is what this server serves anyway).
TransportOffer readOffer(const std::string& text)
{
    TransportOffer offer;
    std::size_t at = text.find(';');
    const std::string protocol = text.substr(0, at);
    for (const TransportProtocol& entry : kTransportProtocols)
        if (protocol == entry.name)
            offer.kind = entry.kind;
    if (offer.kind == kTransportNone)
        return offer;
    bool clientPorts = false, interleaved = false, multicast = false;
    int first = -1, second = -1;
    while (at != std::string::npos) {
        const std::size_t next = text.find(';', at + 1);
        const std::string parameter = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        const std::size_t equals = parameter.find('=');
        const std::string name = parameter.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : parameter.substr(equals + 1);
        if (name == "multicast")
            multicast = true;
        else if (name == "client_port")
            clientPorts = scanPortPair(value, &first, &second);
        else if (name == "interleaved")
            interleaved = scanPortPair(value, &first, &second);
        at = next;
    }
    if (multicast)
        return offer;
    switch (offer.kind) {
    case kTransportRtpAvp:
    case kTransportRtpAvpUdp:
        // A single port names the RTP port; RTCP goes on the next one.
        offer.usable = clientPorts && (second >= 0 || first < 65535);
        offer.port1 = first;
        offer.port2 = second >= 0 ? second : first + 1;
        break;
    case kTransportRdtUdp:
    case kTransportRawUdp:
        offer.usable = clientPorts;
        offer.port1 = first;
        break;
    case kTransportRtpAvpTcp:
        offer.usable = true;
        if (interleaved) {
            offer.port1 = first;
            offer.port2 = second >= 0 ? second : first + 1;
        }
        break;
    default:
        offer.usable = true;
        break;
    }
    return offer;
}

/// Copies at most capacity - 1 bytes of text and terminates.
void copyBounded(char* out, std::size_t capacity, const char* text, std::size_t length)
{
    const std::size_t n = std::min(length, capacity - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

/// Calls take(line) for each header line of the normalised copy, as a
/// terminated text without its "\r\n"; stops when take returns false.
template <typename Take>
void forEachHeaderLine(const char* copy, Take take)
{
    const char* position = copy;
    const char* line = nullptr;
    std::size_t length = 0;
    std::string text;
    while (nextHeaderLine(position, "\r\n", "\r\n\r\n", &line, &length)) {
        text.assign(line, length >= 2 ? length - 2 : length);
        if (!take(text.c_str()))
            return;
        position = line;
    }
}

/// The file kind of an RTSP URL: 1 for 3GP, 2 for MP4, 3 for MPEG when asked, else 0.
int fileKindOf(const char* url, bool withMpeg)
{
    if (std::strstr(url, ".3gp") || std::strstr(url, ".3GP"))
        return 1;
    if (std::strstr(url, ".mp4") || std::strstr(url, ".MP4"))
        return 2;
    if (withMpeg && (std::strstr(url, ".mpeg") || std::strstr(url, ".mpg")))
        return 3;
    return 0;
}

/// Writes the request with canonical header names into out.
void normalizeHeaders(const char* request, std::size_t length, std::string& out)
{
    out.clear();
    const char* end = request + length;
    const char* endMark = std::strstr(request, "\r\n\r\n");
    const char* firstBreak = std::strstr(request, "\r\n");
    const char* line = nullptr;
    std::size_t lineLength = 0;
    if (!endMark || !firstBreak || !nextHeaderLine(request, "\r\n", "\r\n\r\n", &line, &lineLength)) {
        out.assign(request, end);
        return;
    }
    out.assign(request, firstBreak + 2);
    const char* position = request;
    char canonical[64];
    while (nextHeaderLine(position, "\r\n", "\r\n\r\n", &line, &lineLength)) {
        const char* colon = static_cast<const char*>(std::memchr(line, ':', lineLength));
        if (colon && CRTSPReq::CanonicalHeaderName(line, static_cast<std::size_t>(colon - line), canonical,
                                                   sizeof canonical)) {
            out += canonical;
            out.append(colon, line + lineLength);
        } else {
            out.append(line, lineLength);
        }
        position = line;
    }
    out += "\r\n";
}

} // namespace

bool nextHeaderLine(const char* position, const char* separator, const char* endMark, const char** lineStart,
                    std::size_t* lineLength)
{
    const char* mark = std::strstr(position, endMark);
    if (!mark)
        return false;
    const char* found = std::strstr(position, separator);
    if (!found)
        return false;
    const char* next = found + std::strlen(separator);
    if (next >= mark)
        return false;
    const char* after = std::strstr(next, separator);
    // The end mark begins with the separator, so after is never null here.
    *lineStart = next;
    *lineLength = static_cast<std::size_t>(after - next) + std::strlen(separator);
    return true;
}

std::size_t toLowerCopy(const char* text, char* out, std::size_t capacity)
{
    std::size_t n = 0;
    for (; text[n] && n + 1 < capacity; ++n)
        out[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
    out[n] = '\0';
    return n;
}

bool CRTSPReq::CanonicalHeaderName(const char* name, std::size_t nameLength, char* out, std::size_t capacity)
{
    if (nameLength > static_cast<std::size_t>(kHeaderNameChars))
        return false;
    char letters[kHeaderNameChars + 1];
    std::size_t n = 0;
    for (std::size_t i = 0; i < nameLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            letters[n++] = static_cast<char>(std::tolower(c));
    }
    // Asked for every header line of every request: lengths are compared
    // before letters, and the spelling is copied, not formatted.
    for (const HeaderName& entry : kHeaderNames) {
        const std::size_t keyLength = std::char_traits<char>::length(entry.key);
        if (keyLength >= n && std::memcmp(entry.key, letters, n) == 0) {
            if (capacity > 0) {
                const std::size_t length = std::min(std::char_traits<char>::length(entry.canonical), capacity - 1);
                std::memcpy(out, entry.canonical, length);
                out[length] = '\0';
            }
            return true;
        }
    }
    return false;
}

CRTSPReq::CRTSPReq(int tunnelled, SOCKET tunnelSocket) : m_tunnelled(tunnelled), m_tunnelSocket(tunnelSocket) {}

int64_t CRTSPReq::byteRangeStart() const
{
    const bool start = m_byteRange.form == kiv::ByteRange::kFrom || m_byteRange.form == kiv::ByteRange::kFirstLast;
    return start ? m_byteRange.first : -1;
}

int64_t CRTSPReq::byteRangeEnd() const
{
    return m_byteRange.form == kiv::ByteRange::kFirstLast ? m_byteRange.last : -1;
}

int64_t CRTSPReq::byteRangeSuffix() const
{
    return m_byteRange.form == kiv::ByteRange::kSuffix ? m_byteRange.suffix : -1;
}

void CRTSPReq::setContentType(const char* type)
{
    std::snprintf(m_contentType, sizeof m_contentType, "%s", type);
}

void CRTSPReq::SetBody(const char* bytes, int length)
{
    if (length > kBodyBytes) {
        m_bodyLength = -1;
        return;
    }
    if (length <= 0 || !bytes) {
        m_bodyLength = 0;
        return;
    }
    std::memcpy(m_body, bytes, static_cast<std::size_t>(length));
    m_bodyLength = length;
}

int CRTSPReq::Parse(const char* request, int length)
{
    if (!request || length <= 0)
        return 0;
    // A terminated copy of at most the normalised size: the scans below never
    // run past it, and a NUL byte ends the text where it stands.
    const std::size_t rawLength = std::min(static_cast<std::size_t>(length), kNormalizedBytes);
    std::string raw(request, rawLength);
    std::string copy;
    normalizeHeaders(raw.c_str(), std::strlen(raw.c_str()), copy);
    if (copy.size() > kNormalizedBytes)
        copy.resize(kNormalizedBytes);

    char version[32] = {};
    if (std::sscanf(copy.c_str(), "%25s %120s %31s", m_method, m_url, version) < 1)
        return 0;

    static const struct {
        const char* method;
        int kind;
    } kMethods[] = {{"OPTIONS", kReqOptions},
                    {"DESCRIBE", kReqDescribe},
                    {"PLAY", kReqPlay},
                    {"PAUSE", kReqPause},
                    {"SETUP", kReqSetup},
                    {"SET_PARAMETER", kReqSetParameter},
                    {"GET_PARAMETER", kReqGetParameter},
                    {"TEARDOWN", kReqTeardown},
                    {"GET", kReqHttpGet},
                    {"POST", kReqTunnelPost},
                    {"HEAD", kReqHttpHead}};
    m_kind = kReqUnknown;
    for (const auto& entry : kMethods)
        if (std::strcmp(m_method, entry.method) == 0)
            m_kind = entry.kind;
    // A GET's player decides what it is: its User-Agent is read first (the
    // GET's own reading below finds the same).
    const bool get = m_kind == kReqHttpGet;
    if (get) {
        forEachHeaderLine(copy.c_str(), [this](const char* line) {
            scanUserAgent(line);
            return true;
        });
        m_quirks = kiv::players::PlayerQuirks::of(m_userAgent);
        if (m_quirks.tunnelsRtspOverGet)
            m_kind = kReqTunnelGet;
    }

    if (m_kind != kReqHttpGet && m_kind != kReqHttpHead && m_kind != kReqTunnelGet && m_kind != kReqTunnelPost)
        scanRtspHeaders(copy.c_str());

    switch (m_kind) {
    case kReqOptions: parseOptions(copy.c_str()); break;
    case kReqDescribe: parseDescribe(copy.c_str()); break;
    case kReqSetup: parseSetup(copy.c_str()); break;
    case kReqPause:
    case kReqPlay: parsePlayPause(copy.c_str()); break;
    case kReqGetParameter:
    case kReqSetParameter: parseParameter(copy.c_str()); break;
    case kReqTeardown: parseTeardown(copy.c_str()); break;
    case kReqTunnelGet: parseTunnel(copy.c_str(), true); break;
    case kReqTunnelPost: parseTunnel(copy.c_str(), false); break;
    case kReqHttpGet: parseHttp(copy.c_str(), false); break;
    case kReqHttpHead: parseHttp(copy.c_str(), true); break;
    default: break;
    }
    if (!get)
        m_quirks = kiv::players::PlayerQuirks::of(m_userAgent);
    return 0;
}

void CRTSPReq::scanRtspHeaders(const char* copy)
{
    forEachHeaderLine(copy, [this](const char* line) {
        if (std::sscanf(line, "CSeq: %d", &m_cseq) == 1) {
            m_hasCseq = true;
        } else if (std::strncmp(line, "Session:", 8) == 0) {
            // An id that is empty or longer than the field would be answered
            // as some other session.
            const char* id = line + 8;
            while (*id == ' ' || *id == '\t')
                ++id;
            const std::size_t length = std::strcspn(id, "; \t");
            m_sessionMalformed = length == 0 || length > static_cast<std::size_t>(kSessionIdChars);
        }
        return true;
    });
}

void CRTSPReq::MarkTunnelGet(const char* cookie)
{
    m_kind = kReqTunnelGet;
    m_tunnelGet = 1;
    m_tunnelled = 1;
    m_fileKind = 1;
    std::snprintf(m_sessionCookie, sizeof m_sessionCookie, "%.1024s", cookie ? cookie : "");
}

bool CRTSPReq::scanSession(const char* line)
{
    char word[81] = {};
    if (std::sscanf(line, "Session:%80s", word) != 1)
        return false;
    const std::size_t id = std::strcspn(word, ";");
    copyBounded(m_sessionId, sizeof m_sessionId, word, id);
    return true;
}

bool CRTSPReq::scanUserAgent(const char* line)
{
    // Every header line is offered: the name is compared before sscanf is asked.
    return std::strncmp(line, "User-Agent:", 11) == 0 && std::sscanf(line, "User-Agent: %100[^\r\n]", m_userAgent) == 1;
}

void CRTSPReq::parseOptions(const char* copy)
{
    forEachHeaderLine(copy, [this](const char* line) {
        char word[81] = {};
        if (std::sscanf(line, "CSeq: %d", &m_cseq) == 1) {
        } else if (scanUserAgent(line)) {
        } else if (std::sscanf(line, "Pragma:%80s", word) == 1) {
            if (std::strstr(word, "initiate-session"))
                m_initiateSession = true;
        } else {
            scanSession(line);
        }
        return true;
    });
}

void CRTSPReq::parseDescribe(const char* copy)
{
    std::sscanf(m_url, "rtsp://%40[^/:]:%d%80[^\r\n]", m_urlHost, &m_urlPort, m_urlPath);
    forEachHeaderLine(copy, [this](const char* line) {
        if (std::sscanf(line, "CSeq: %d", &m_cseq) != 1)
            scanSession(line);
        return true;
    });
    m_fileKind = fileKindOf(m_url, false);
}

void CRTSPReq::parseSetup(const char* copy)
{
    char before[257] = {};
    if (std::sscanf(m_url, "%256[^=]=%d", before, &m_trackNumber) != 2) {
        const char* equals = std::strchr(m_url, '=');
        m_trackNumber = equals ? std::atoi(equals + 1) : 0;
    }
    if (std::sscanf(m_url, "rtsp://%40[^/:]:%d%80[^\r\n]", m_urlHost, &m_urlPort, m_urlPath) != 3)
        std::sscanf(m_url, "rtsp://%40[^/]%80[^\r\n]", m_urlHost, m_urlPath);

    bool complete = true;
    forEachHeaderLine(copy, [this, &complete](const char* line) {
        char word[kSessionIdChars + 1] = {};
        char transport[kTransportChars + 1] = {};
        if (std::sscanf(line, "CSeq: %d", &m_cseq) == 1) {
        } else if (scanSession(line)) {
        } else if (std::sscanf(line, "If-Match:%50s", word) == 1) {
            std::snprintf(m_sessionId, sizeof m_sessionId, "%s", word);
        } else if (scanUserAgent(line)) {
        } else if (std::sscanf(line, "Transport: %512s", transport) == 1) {
            std::snprintf(m_transportText, sizeof m_transportText, "%s", transport);
            // The lines after a refused transport are still read: the
            // refusal names the request's CSeq.
            if (!chooseTransport(transport))
                complete = false;
        }
        return true;
    });
    if (complete)
        m_fileKind = fileKindOf(m_url, true);
}

bool CRTSPReq::chooseTransport(const char* word)
{
    char lower[kTransportChars + 1];
    toLowerCopy(word, lower, sizeof lower);
    // A client lists its transports by preference; a 3GP stream is best
    // carried interleaved, then in RTP over UDP, whatever the order.
    const bool is3gp = std::strstr(m_urlPath, "3gp") != nullptr;
    auto rank = [is3gp](int kind) {
        if (!is3gp)
            return 0;
        if (kind == kTransportRtpAvpTcp)
            return 2;
        return kind == kTransportRtpAvp || kind == kTransportRtpAvpUdp ? 1 : 0;
    };
    TransportOffer taken;
    const std::string text = lower;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const TransportOffer offer = readOffer(text.substr(at, comma - at));
        if (offer.usable && (!taken.usable || rank(offer.kind) > rank(taken.kind)))
            taken = offer;
        at = comma + 1;
    }
    if (!taken.usable)
        return false;
    m_transportKind = taken.kind;
    if (taken.kind == kTransportRdtUdp) {
        m_rdtClientPort = taken.port1;
    } else if (taken.kind != kTransportRdtTcp) {
        m_clientPort1 = taken.port1;
        m_clientPort2 = taken.port2;
    }
    return true;
}

void CRTSPReq::parsePlayPause(const char* copy)
{
    m_scale = 0.0;
    m_rangeStart = m_rangeEnd = -1.0;
    forEachHeaderLine(copy, [this](const char* line) {
        if (std::sscanf(line, "CSeq: %d", &m_cseq) == 1)
            return true;
        // A start that scanned stays even when the end is missing.
        if (std::sscanf(line, "Range: npt=%lf-%lf", &m_rangeStart, &m_rangeEnd) == 2)
            return true;
        if (std::sscanf(line, "Range: npt = %lf-%lf", &m_rangeStart, &m_rangeEnd) == 2)
            return true;
        if (std::sscanf(line, "Scale: %lf", &m_scale) == 1)
            return true;
        scanSession(line);
        return true;
    });
}

void CRTSPReq::parseParameter(const char* copy)
{
    forEachHeaderLine(copy, [this](const char* line) {
        char word[81] = {};
        if (std::sscanf(line, "CSeq: %d", &m_cseq) == 1) {
        } else if (std::sscanf(line, "SetDeliveryBandwidth: %80s", word) == 1) {
            if (const char* at = std::strstr(word, "Bandwidth"))
                std::sscanf(at, "Bandwidth=%d", &m_bandwidth);
        } else {
            scanSession(line);
        }
        return true;
    });
}

void CRTSPReq::parseTeardown(const char* copy)
{
    forEachHeaderLine(copy, [this](const char* line) {
        if (std::sscanf(line, "CSeq: %d", &m_cseq) != 1)
            scanSession(line);
        return true;
    });
}

void CRTSPReq::parseTunnel(const char* copy, bool get)
{
    forEachHeaderLine(copy, [this, get](const char* line) {
        if (get)
            scanUserAgent(line);
        if (std::strstr(line, "x-rtsp-tunnelled")) {
            m_tunnelled = 1;
            (get ? m_tunnelGet : m_tunnelPost) = 1;
        }
        if (std::sscanf(line, "x-sessioncookie: %1024s", m_sessionCookie) != 1)
            std::sscanf(line, "xsessioncookie: %1024s", m_sessionCookie);
        return true;
    });
    if (get) {
        if (m_quirks.realMediaTunnel)
            m_clientKind = 1;
        m_fileKind = 1;
        m_tunnelled = 1;
    }
}

void CRTSPReq::parseHttp(const char* copy, bool head)
{
    static const struct {
        const char* extension;
        int clientKind;
        const char* contentType;
    } kExtensions[] = {{".flv", 2, "video/flv"},
                       {".mpeg", 3, "video/mpeg"},
                       {".mp3", 0, "audio/mpeg"},
                       {".mp4", 0, "video/mp4"},
                       {".mov", 0, "video/quicktime"}};
    const std::size_t extensions = head ? 3 : sizeof kExtensions / sizeof kExtensions[0];
    if (std::sscanf(copy, head ? "HEAD %120s HTTP/1." : "GET %120s HTTP/1.", m_url) == 1) {
        for (std::size_t i = 0; i < extensions; ++i) {
            if (std::strstr(m_url, kExtensions[i].extension)) {
                m_clientKind = kExtensions[i].clientKind;
                setContentType(kExtensions[i].contentType);
                break;
            }
        }
    }
    forEachHeaderLine(copy, [this, head](const char* line) {
        if (scanUserAgent(line) || head) {
        } else if (std::strncmp(line, "Connection:", 11) == 0 &&
                   std::sscanf(line, "Connection: %80[^\r\n]", m_connection) == 1) {
        } else if (strncasecmp(line, "getcontentFeatures.dlna.org:", 28) == 0) {
            m_wantsContentFeatures = std::atoi(line + 28) == 1;
        } else if (std::strncmp(line, "Range:", 6) == 0) {
            // A value that is no byte range leaves the one read before.
            const kiv::ByteRange range = kiv::ByteRange::parse(line + 6);
            if (range.form != kiv::ByteRange::kNone && range.form != kiv::ByteRange::kMalformed)
                m_byteRange = range;
        }
        return true;
    });
    m_transportKind = kTransportHttp;
    m_fileKind = 4;
}
