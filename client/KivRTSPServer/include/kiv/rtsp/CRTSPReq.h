#pragma once
// One RTSP or HTTP request of a client, parsed into fixed-size fields. The
// parser is lenient: unknown headers are ignored, a header that does not scan
// leaves its field at the default and every text is cut at its field's size.

#include "kiv/foundation/HttpRequestHead.h"
#include "kiv/platform/Socket.h"
#include "kiv/players/PlayerQuirks.h"

#include <cstddef>
#include <cstdint>

/// Request kinds, from the method (and, for GET, the client).
enum RTSPReqKind {
    kReqUnknown = 0,
    kReqOptions = 1,
    kReqDescribe = 2,
    kReqPause = 3,
    kReqPlay = 4,
    kReqSetup = 5,
    kReqGetParameter = 6,
    kReqSetParameter = 7,
    kReqTeardown = 8,
    kReqTunnelGet = 9,
    kReqTunnelPost = 10,
    kReqHttpGet = 11,
    kReqHttpHead = 12,
};

/// Transport kinds, from a SETUP's Transport header, or HTTP.
enum RTSPTransportKind {
    kTransportNone = 0,
    kTransportRdtUdp = 1,
    kTransportRdtTcp = 2,
    kTransportRtpAvp = 3,
    kTransportRtpAvpUdp = 4,
    kTransportRtpAvpTcp = 5,
    kTransportHttp = 6,
    kTransportRawUdp = 7,
};

class CRTSPReq {
public:
    // Text capacities (characters, without the terminating zero).
    static constexpr int kMethodChars = 25;
    static constexpr int kUrlChars = 120;
    static constexpr int kHostChars = 40;
    static constexpr int kPathChars = 80;
    static constexpr int kContentTypeChars = 39;
    static constexpr int kConnectionChars = 80;
    static constexpr int kSessionIdChars = 50;
    static constexpr int kUserAgentChars = 100;
    static constexpr int kTransportChars = 512;
    static constexpr int kCookieChars = 1024;
    static constexpr int kBodyBytes = 1024;
    /// The normalised copy of a request holds at most this many bytes.
    static constexpr std::size_t kNormalizedBytes = 65536;
    /// A header name longer than this is never canonicalised.
    static constexpr int kHeaderNameChars = 50;

    CRTSPReq(int tunnelled = 0, SOCKET tunnelSocket = INVALID_SOCKET);
    virtual ~CRTSPReq() = default;

    /// Parses the request text of length bytes into the fields; always 0.
    int Parse(const char* request, int length);
    /// Makes a plain HTTP GET the GET side of an HTTP tunnel with cookie.
    void MarkTunnelGet(const char* cookie);
    /// Keeps a body of at most kBodyBytes; a longer one sets the body length to -1.
    void SetBody(const char* bytes, int length);

    /// The canonical spelling of a header name into out (capacity bytes);
    /// false when the name is longer than 50 characters or matches no entry.
    static bool CanonicalHeaderName(const char* name, std::size_t nameLength, char* out, std::size_t capacity);

    int kind() const { return m_kind; }
    const char* method() const { return m_method; }
    const char* url() const { return m_url; }
    const char* urlHost() const { return m_urlHost; }
    const char* urlPath() const { return m_urlPath; }
    const char* contentType() const { return m_contentType; }
    void setContentType(const char* type);
    const char* connection() const { return m_connection; }
    const char* sessionId() const { return m_sessionId; }
    int cseq() const { return m_cseq; }
    /// Whether an RTSP request carried a readable CSeq header.
    bool hasCseq() const { return m_hasCseq; }
    /// Whether a Session header names no usable id (empty, or longer than 50 characters).
    bool sessionMalformed() const { return m_sessionMalformed; }
    const char* userAgent() const { return m_userAgent; }
    /// The needs of the player the User-Agent names (a plain player's when
    /// the request kind reads none).
    const kiv::players::PlayerQuirks& quirks() const { return m_quirks; }
    /// Whether a GET asked for the DLNA features ("getcontentFeatures.dlna.org: 1").
    bool wantsContentFeatures() const { return m_wantsContentFeatures; }
    int trackNumber() const { return m_trackNumber; }
    int clientPort1() const { return m_clientPort1; }
    int clientPort2() const { return m_clientPort2; }
    const char* transportText() const { return m_transportText; }
    int bandwidth() const { return m_bandwidth; }
    double rangeStart() const { return m_rangeStart; }
    double rangeEnd() const { return m_rangeEnd; }
    double scale() const { return m_scale; }
    /// The Range of an HTTP GET (kNone when absent or not read).
    const kiv::ByteRange& byteRange() const { return m_byteRange; }
    /// "bytes=a-b": a and b; "bytes=a-": a and -1; -1 and -1 otherwise.
    int64_t byteRangeStart() const;
    int64_t byteRangeEnd() const;
    /// "bytes=-n": the last n bytes are asked for (n); -1 when no such range.
    int64_t byteRangeSuffix() const;
    bool initiateSession() const { return m_initiateSession; }
    int fileKind() const { return m_fileKind; }
    int clientKind() const { return m_clientKind; }
    int transportKind() const { return m_transportKind; }
    int rdtClientPort() const { return m_rdtClientPort; }
    int tunnelled() const { return m_tunnelled; }
    void setTunnelled(int value) { m_tunnelled = value; }
    SOCKET tunnelSocket() const { return m_tunnelSocket; }
    const char* sessionCookie() const { return m_sessionCookie; }
    int tunnelPost() const { return m_tunnelPost; }
    int tunnelGet() const { return m_tunnelGet; }
    const char* body() const { return m_body; }
    int bodyLength() const { return m_bodyLength; }

private:
    void parseOptions(const char* copy);
    void parseDescribe(const char* copy);
    void parseSetup(const char* copy);
    void parsePlayPause(const char* copy);
    void parseParameter(const char* copy);
    void parseTeardown(const char* copy);
    void parseTunnel(const char* copy, bool get);
    void parseHttp(const char* copy, bool head);
    /// The headers every RTSP request has: CSeq and the form of its Session.
    void scanRtspHeaders(const char* copy);
    /// The transport choice of a SETUP line; false when nothing usable was named.
    bool chooseTransport(const char* line);
    /// "Session:" with one word; true when the line was taken.
    bool scanSession(const char* line);
    /// "User-Agent:"; true when the line was taken.
    bool scanUserAgent(const char* line);

    int m_kind{kReqUnknown};
    char m_method[kMethodChars + 1]{};
    char m_url[kUrlChars + 1]{};
    char m_urlHost[kHostChars + 1]{};
    int m_urlPort{0};
    char m_urlPath[kPathChars + 1]{};
    char m_contentType[kContentTypeChars + 1]{};
    char m_connection[kConnectionChars + 1]{};
    char m_sessionId[kSessionIdChars + 1]{};
    int m_cseq{0};
    bool m_hasCseq{false};
    bool m_sessionMalformed{false};
    char m_userAgent[kUserAgentChars + 1]{};
    kiv::players::PlayerQuirks m_quirks;
    bool m_wantsContentFeatures{false};
    int m_trackNumber{0};
    int m_clientPort1{-1};
    int m_clientPort2{-1};
    char m_transportText[kTransportChars + 1]{};
    int m_bandwidth{0};
    double m_rangeStart{-1.0};
    double m_rangeEnd{-1.0};
    double m_scale{0.0};
    kiv::ByteRange m_byteRange;
    bool m_initiateSession{false};
    int m_fileKind{0};
    int m_clientKind{0};
    int m_transportKind{kTransportNone};
    int m_rdtClientPort{0};
    int m_tunnelled;
    SOCKET m_tunnelSocket;
    char m_sessionCookie[kCookieChars + 1]{};
    int m_tunnelPost{0};
    int m_tunnelGet{0};
    char m_body[kBodyBytes]{};
    int m_bodyLength{0};
};

/// The header line after the one at position in text: its start and its
/// length with its separator; false when the next line would begin at or
/// after the end mark, or there is no end mark.
bool nextHeaderLine(const char* position, const char* separator, const char* endMark, const char** lineStart,
                    std::size_t* lineLength);
/// The lower-cased copy of text into out (capacity bytes, always terminated); its length.
std::size_t toLowerCopy(const char* text, char* out, std::size_t capacity);
