// The request parser: one table of request texts and the fields they give,
// then the limits (long texts, NUL bytes, sizes) and the header names.

#include "kiv/rtsp/CRTSPReq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Expected {
    const char* name;
    std::string text;
    int kind;
    int cseq = 0;
    const char* sessionId = "";
    int transportKind = 0;
    int port1 = -1, port2 = -1;
    int rdtPort = 0;
    int fileKind = 0;
    int clientKind = 0;
    int track = 0;
    const char* path = "";
    double rangeStart = -1.0, rangeEnd = -1.0;
    long long byteStart = -1, byteEnd = -1, byteSuffix = -1;
    const char* cookie = "";
    const char* contentType = "";
    bool initiate = false;
    int bandwidth = 0;
};

std::vector<Expected> cases()
{
    std::vector<Expected> all;
    auto add = [&all](Expected e) { all.push_back(std::move(e)); };
    Expected e{};

    e = {"options lower-case cseq", "OPTIONS rtsp://h:954/a RTSP/1.0\r\ncseq: 7\r\nPragma: initiate-session\r\n\r\n",
         kReqOptions, 7};
    e.initiate = true;
    add(e);
    e = {"describe upper-case cseq, session cut at ;",
         "DESCRIBE rtsp://h:954/live.3gp RTSP/1.0\r\nCSEQ:7\r\nSession: 4711;timeout=60\r\n\r\n", kReqDescribe, 7,
         "4711"};
    e.fileKind = 1;
    e.path = "/live.3gp";
    add(e);
    e = {"describe without a port leaves the path empty", "DESCRIBE rtsp://h/s.mp4 RTSP/1.0\r\nC-Seq: 3\r\n\r\n",
         kReqDescribe, 3};
    e.fileKind = 2;
    add(e);
    e = {"setup tcp first wins on any url",
         "SETUP rtsp://h:954/s/trackID=2 RTSP/1.0\r\nCSeq: 4\r\nTransport: "
         "RTP/AVP/TCP;unicast;interleaved=0-1,RTP/AVP;unicast;client_port=6970-6971\r\n\r\n",
         kReqSetup, 4};
    e.transportKind = 5, e.port1 = 0, e.port2 = 1, e.track = 2, e.path = "/s/trackID=2";
    add(e);
    e = {"setup 3gp prefers a later tcp",
         "SETUP rtsp://h:954/s.3gp/trackID=1 RTSP/1.0\r\nCSeq: 5\r\nTransport: "
         "RTP/AVP;unicast;client_port=6970-6971,RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
         kReqSetup, 5};
    e.transportKind = 5, e.port1 = 0, e.port2 = 1, e.track = 1, e.fileKind = 1, e.path = "/s.3gp/trackID=1";
    add(e);
    e = {"setup other url keeps the first listed udp",
         "SETUP rtsp://h:954/s.mp4/trackID=1 RTSP/1.0\r\nTransport: "
         "RTP/AVP;unicast;client_port=6970-6971,RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
         kReqSetup};
    e.transportKind = 3, e.port1 = 6970, e.port2 = 6971, e.track = 1, e.fileKind = 2, e.path = "/s.mp4/trackID=1";
    add(e);
    e = {"setup rdt udp before tng",
         "SETUP rtsp://h/s.rm/streamid=1 RTSP/1.0\r\nTransport: "
         "x-real-rdt/udp;client_port=6970;mode=play,x-pn-tng/tcp;mode=play\r\n\r\n",
         kReqSetup};
    e.transportKind = 1, e.rdtPort = 6970, e.track = 1, e.path = "/s.rm/streamid=1";
    add(e);
    e = {"setup raw udp", "SETUP rtsp://h:954/s.mpg RTSP/1.0\r\nTransport: "
                          "RAW/RAW/UDP;unicast;destination=10.0.0.1;client_port=5004;\r\n\r\n",
         kReqSetup};
    e.transportKind = 7, e.port1 = 5004, e.fileKind = 3, e.path = "/s.mpg";
    add(e);
    e = {"setup unknown transport still reads the cseq after it",
         "SETUP rtsp://h:954/s.3gp RTSP/1.0\r\nTransport: TCP/FOO\r\nCSeq: 9\r\n\r\n", kReqSetup, 9};
    e.path = "/s.3gp";
    add(e);
    e = {"setup rtp without client ports is no transport",
         "SETUP rtsp://h:954/s.3gp RTSP/1.0\r\nTransport: RTP/AVP;unicast;mode=play\r\nCSeq: 9\r\n\r\n", kReqSetup,
         9};
    e.path = "/s.3gp";
    add(e);
    // Transport parameters come in any order and "unicast" may be left out.
    e = {"setup udp without unicast, mode after the ports, cseq last",
         "SETUP rtsp://h:954/1.3gp//trackID=1 RTSP/1.0\r\nTransport: RTP/AVP/UDP;client_port=17084-17085;mode=play"
         "\r\nIf-Match: 1-1\r\nCSeq: 4\r\n\r\n",
         kReqSetup, 4, "1-1"};
    e.transportKind = 4, e.port1 = 17084, e.port2 = 17085, e.track = 1, e.fileKind = 1, e.path = "/1.3gp//trackID=1";
    add(e);
    e = {"setup one client port gives rtcp the next", "SETUP rtsp://h:954/s.mp4/trackID=1 RTSP/1.0\r\nTransport: "
                                                      "RTP/AVP;client_port=7000;unicast\r\nCSeq: 2\r\n\r\n",
         kReqSetup, 2};
    e.transportKind = 3, e.port1 = 7000, e.port2 = 7001, e.track = 1, e.fileKind = 2, e.path = "/s.mp4/trackID=1";
    add(e);
    e = {"setup skips a multicast offer for a later unicast one",
         "SETUP rtsp://h:954/s.mp4/trackID=1 RTSP/1.0\r\nTransport: RTP/AVP;multicast;client_port=7000-7001,"
         "RTP/AVP/TCP;interleaved=4-5\r\nCSeq: 2\r\n\r\n",
         kReqSetup, 2};
    e.transportKind = 5, e.port1 = 4, e.port2 = 5, e.track = 1, e.fileKind = 2, e.path = "/s.mp4/trackID=1";
    add(e);
    e = {"setup if-match sets the session", "SETUP rtsp://h:954/x RTSP/1.0\r\nIf-Match: abc-123\r\n"
                                            "Transport: x-pn-tng/tcp;mode=play\r\n\r\n",
         kReqSetup, 0, "abc-123"};
    e.transportKind = 2, e.path = "/x";
    add(e);
    e = {"play open range", "PLAY rtsp://h:954/s RTSP/1.0\r\nCSeq: 6\r\nRange: npt=0-\r\n\r\n", kReqPlay, 6};
    e.rangeStart = 0.0;
    add(e);
    e = {"play start without end stays", "PLAY rtsp://h:954/s RTSP/1.0\r\nRange: npt = 12.5-\r\n\r\n", kReqPlay};
    e.rangeStart = 12.5;
    add(e);
    e = {"pause full range", "PAUSE rtsp://h:954/s RTSP/1.0\r\nRange: npt=1.5-9\r\nSession: 77\r\n\r\n", kReqPause,
         0, "77"};
    e.rangeStart = 1.5, e.rangeEnd = 9.0;
    add(e);
    e = {"play no range", "PLAY rtsp://h:954/s RTSP/1.0\r\nCSeq: 2\r\n\r\n", kReqPlay, 2};
    add(e);
    e = {"set parameter bandwidth",
         "SET_PARAMETER rtsp://h:954/s RTSP/1.0\r\nSetDeliveryBandwidth: Bandwidth=64000;BackOff=0\r\n\r\n",
         kReqSetParameter};
    e.bandwidth = 64000;
    add(e);
    e = {"teardown", "TEARDOWN rtsp://h:954/s RTSP/1.0\r\nCSeq: 12\r\nSession: 1-2\r\n\r\n", kReqTeardown, 12,
         "1-2"};
    add(e);
    e = {"tunnel get from quicktime",
         "GET /s.3gp HTTP/1.0\r\nUser-Agent: QuickTime/7.6\r\nx-sessioncookie: Zk93AbC\r\n"
         "Accept: application/x-rtsp-tunnelled\r\n\r\n",
         kReqTunnelGet};
    e.fileKind = 1, e.cookie = "Zk93AbC";
    add(e);
    e = {"tunnel get from a realmedia client",
         "GET /s HTTP/1.0\r\nUser-Agent: QuickTime (RMA)\r\nxsessioncookie: q1\r\n\r\n", kReqTunnelGet};
    e.fileKind = 1, e.clientKind = 1, e.cookie = "q1";
    add(e);
    e = {"tunnel post", "POST /s HTTP/1.0\r\nx-sessioncookie: Zk93AbC\r\n"
                        "Content-Type: application/x-rtsp-tunnelled\r\n\r\n",
         kReqTunnelPost};
    e.cookie = "Zk93AbC";
    add(e);
    e = {"http get flv with open range", "GET /media/a.flv HTTP/1.1\r\nRange: bytes=100-\r\n\r\n", kReqHttpGet};
    e.transportKind = 6, e.fileKind = 4, e.clientKind = 2, e.byteStart = 100, e.contentType = "video/flv";
    add(e);
    e = {"http get closed range", "GET /a.mp4 HTTP/1.1\r\nUser-Agent: VLC\r\nRange: bytes=100-199\r\n\r\n",
         kReqHttpGet};
    e.transportKind = 6, e.fileKind = 4, e.byteStart = 100, e.byteEnd = 199, e.contentType = "video/mp4";
    add(e);
    e = {"http get suffix range stays a suffix", "GET /a.mpeg HTTP/1.1\r\nRange: bytes=-500\r\n\r\n", kReqHttpGet};
    e.transportKind = 6, e.fileKind = 4, e.clientKind = 3, e.byteSuffix = 500, e.contentType = "video/mpeg";
    add(e);
    e = {"http get unparsable range", "GET /a.mov HTTP/1.1\r\nRange: bytes=abc\r\n\r\n", kReqHttpGet};
    e.transportKind = 6, e.fileKind = 4, e.contentType = "video/quicktime";
    add(e);
    e = {"http head ignores mp4", "HEAD /a.mp4 HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n", kReqHttpHead};
    e.transportKind = 6, e.fileKind = 4;
    add(e);
    // Its answer (501) names the CSeq.
    e = {"unknown method gives only its cseq", "FOO rtsp://h:954/s RTSP/1.0\r\nCSeq: 3\r\n\r\n", kReqUnknown, 3};
    add(e);
    e = {"methods are case-sensitive", "options rtsp://h:954/s RTSP/1.0\r\nCSeq: 3\r\n\r\n", kReqUnknown, 3};
    add(e);
    e = {"empty request", "", kReqUnknown};
    add(e);
    return all;
}

TEST(CRTSPReqTest, TableOfRequestsGivesTheirFields)
{
    for (const Expected& e : cases()) {
        SCOPED_TRACE(e.name);
        CRTSPReq r;
        EXPECT_EQ(r.Parse(e.text.data(), static_cast<int>(e.text.size())), 0);
        EXPECT_EQ(r.kind(), e.kind);
        EXPECT_EQ(r.cseq(), e.cseq);
        EXPECT_STREQ(r.sessionId(), e.sessionId);
        EXPECT_EQ(r.transportKind(), e.transportKind);
        EXPECT_EQ(r.clientPort1(), e.port1);
        EXPECT_EQ(r.clientPort2(), e.port2);
        EXPECT_EQ(r.rdtClientPort(), e.rdtPort);
        EXPECT_EQ(r.fileKind(), e.fileKind);
        EXPECT_EQ(r.clientKind(), e.clientKind);
        EXPECT_EQ(r.trackNumber(), e.track);
        EXPECT_STREQ(r.urlPath(), e.path);
        EXPECT_DOUBLE_EQ(r.rangeStart(), e.rangeStart);
        EXPECT_DOUBLE_EQ(r.rangeEnd(), e.rangeEnd);
        EXPECT_EQ(r.byteRangeStart(), e.byteStart);
        EXPECT_EQ(r.byteRangeEnd(), e.byteEnd);
        EXPECT_EQ(r.byteRangeSuffix(), e.byteSuffix);
        EXPECT_STREQ(r.sessionCookie(), e.cookie);
        EXPECT_STREQ(r.contentType(), e.contentType);
        EXPECT_EQ(r.initiateSession(), e.initiate);
        EXPECT_EQ(r.bandwidth(), e.bandwidth);
    }
}

// What the session refuses before it acts: no readable CSeq (400) and a
// Session header with no usable id (454).
TEST(CRTSPReqTest, CseqPresenceAndSessionFormAreReadForEveryRtspMethod)
{
    const std::string longId(51, 'a');
    const struct {
        const char* name;
        std::string text;
        bool hasCseq;
        bool sessionMalformed;
    } rows[] = {
        {"options with cseq", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", true, false},
        {"describe without cseq", "DESCRIBE rtsp://h/s RTSP/1.0\r\nAccept: application/sdp\r\n\r\n", false, false},
        {"cseq that is no number", "PLAY rtsp://h/s RTSP/1.0\r\nCSeq: abc\r\n\r\n", false, false},
        {"unknown method with cseq", "FOO rtsp://h/s RTSP/1.0\r\nCSeq: 2\r\n\r\n", true, false},
        {"garbage line", "hello\r\n\r\n", false, false},
        {"session with timeout", "PAUSE rtsp://h/s RTSP/1.0\r\nCSeq: 3\r\nSession: 1-2;timeout=80\r\n\r\n", true,
         false},
        {"empty session", "PLAY rtsp://h/s RTSP/1.0\r\nCSeq: 3\r\nSession:\r\n\r\n", true, true},
        {"session of only parameters", "TEARDOWN rtsp://h/s RTSP/1.0\r\nCSeq: 3\r\nSession: ;timeout=5\r\n\r\n",
         true, true},
        {"session longer than its field",
         "GET_PARAMETER rtsp://h/s RTSP/1.0\r\nCSeq: 3\r\nSession: " + longId + "\r\n\r\n", true, true},
        {"session exactly its field", "SETUP rtsp://h/s RTSP/1.0\r\nCSeq: 3\r\nSession: " + longId.substr(1) +
                                          "\r\nTransport: RTP/AVP/TCP\r\n\r\n",
         true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CRTSPReq r;
        r.Parse(row.text.data(), static_cast<int>(row.text.size()));
        EXPECT_EQ(r.hasCseq(), row.hasCseq);
        EXPECT_EQ(r.sessionMalformed(), row.sessionMalformed);
    }
}

TEST(CRTSPReqTest, TextsAreCutAtTheirFieldsAndNulEndsTheText)
{
    const std::string agent(300, 'a');
    const std::string cookie(3000, 'c');
    const std::string session(200, 's');
    const std::string url = "rtsp://h:954/" + std::string(500, 'p');
    const std::string text = "SETUP " + url + " RTSP/1.0\r\nUser-Agent: " + agent + "\r\nSession: " + session +
                             "\r\nTransport: x-pn-tng/tcp;" + std::string(2000, 'x') + "\r\n\r\n";
    CRTSPReq r;
    r.Parse(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(r.kind(), kReqSetup);
    EXPECT_EQ(std::strlen(r.url()), 120u);
    EXPECT_EQ(std::strlen(r.userAgent()), 100u);
    EXPECT_EQ(std::strlen(r.sessionId()), 50u);
    EXPECT_EQ(std::strlen(r.transportText()), 512u);
    EXPECT_EQ(r.transportKind(), kTransportRdtTcp);

    const std::string get = "GET /s HTTP/1.0\r\nUser-Agent: QuickTime\r\nx-sessioncookie: " + cookie + "\r\n\r\n";
    CRTSPReq g;
    g.Parse(get.data(), static_cast<int>(get.size()));
    EXPECT_EQ(g.kind(), kReqTunnelGet);
    EXPECT_EQ(std::strlen(g.sessionCookie()), 1024u);

    // A NUL byte ends the text: the CSeq after it is never read.
    static const char kWithNul[] = "OPTIONS rtsp://h/s RTSP/1.0\r\nSession: 1\0\r\nCSeq: 5\r\n\r\n";
    const std::string withNul(kWithNul, sizeof kWithNul - 1);
    CRTSPReq n;
    n.Parse(withNul.data(), static_cast<int>(withNul.size()));
    EXPECT_EQ(n.kind(), kReqOptions);
    EXPECT_EQ(n.cseq(), 0);

    // A request that does not end in a blank line has no header lines.
    const std::string open = "OPTIONS rtsp://h/s RTSP/1.0\r\nCSeq: 5\r\n";
    CRTSPReq o;
    o.Parse(open.data(), static_cast<int>(open.size()));
    EXPECT_EQ(o.kind(), kReqOptions);
    EXPECT_EQ(o.cseq(), 0);
}

TEST(CRTSPReqTest, HeaderNamesTakeTheFirstMatchingCanonicalSpelling)
{
    const struct {
        const char* name;
        const char* canonical; // null: no match
    } rows[] = {{"CSEQ", "CSeq"},
                {"c-seq", "CSeq"},
                {"Content", "Content-Base"},
                {"user_agent", "User-Agent"},
                {"RealChallenge2", nullptr},
                {"x-sessioncookie", nullptr},
                {"wwwauthenticate", "WWW-Authenticate"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        char out[64] = {};
        const bool found = CRTSPReq::CanonicalHeaderName(row.name, std::strlen(row.name), out, sizeof out);
        EXPECT_EQ(found, row.canonical != nullptr);
        if (row.canonical) {
            EXPECT_STREQ(out, row.canonical);
        }
    }
    // At 50 characters a name still matches; at 51 it is left alone.
    const std::string fifty = "CSeq" + std::string(46, '-');
    const std::string fiftyOne = fifty + "-";
    char out[64] = {};
    EXPECT_TRUE(CRTSPReq::CanonicalHeaderName(fifty.data(), fifty.size(), out, sizeof out));
    EXPECT_FALSE(CRTSPReq::CanonicalHeaderName(fiftyOne.data(), fiftyOne.size(), out, sizeof out));
    const std::string longName = "OPTIONS rtsp://h/s RTSP/1.0\r\n" + fiftyOne + ": 9\r\n" + fifty + ": 8\r\n\r\n";
    CRTSPReq r;
    r.Parse(longName.data(), static_cast<int>(longName.size()));
    EXPECT_EQ(r.cseq(), 8);
}

TEST(CRTSPReqTest, BodyUpTo1024BytesIsKept)
{
    const std::string bytes(1025, 'b');
    const struct {
        int length;
        int expected;
    } rows[] = {{0, 0}, {1, 1}, {1024, 1024}, {1025, -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        CRTSPReq r;
        r.SetBody(bytes.data(), row.length);
        EXPECT_EQ(r.bodyLength(), row.expected);
        if (row.expected > 0) {
            EXPECT_EQ(std::memcmp(r.body(), bytes.data(), static_cast<std::size_t>(row.expected)), 0);
        }
    }
}

TEST(CRTSPReqTest, NextHeaderLineWalksUpToTheBlankLine)
{
    const char* text = "REQ x\r\nA: 1\r\nB: 2\r\n\r\nbody";
    const char* line = nullptr;
    std::size_t length = 0;
    std::vector<std::string> lines;
    const char* position = text;
    while (nextHeaderLine(position, "\r\n", "\r\n\r\n", &line, &length)) {
        lines.emplace_back(line, length);
        position = line;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"A: 1\r\n", "B: 2\r\n"}));
    EXPECT_FALSE(nextHeaderLine("REQ x\r\n\r\n", "\r\n", "\r\n\r\n", &line, &length));
    EXPECT_FALSE(nextHeaderLine("REQ x\r\nA: 1\r\n", "\r\n", "\r\n\r\n", &line, &length));
}

} // namespace
