// RTSP sessions on real loopback connections: the answers to each request
// form, the state machine on a fed stream, the HTTP tunnel and the RTP
// sender on UDP and interleaved. The server binds fixed ports, so the tests
// run in a network namespace of their own.

#include "FeedDatagrams.h"
#include "LogCapture.h"
#include "RdtTestSupport.h"
#include "RtspPlayer.h"
#include "kiv/foundation/Base64.h"
#include "kiv/rtsp/CPacketStream.h"
#include "kiv/rtsp/CRDTSession.h"
#include "kiv/rtsp/CRTPSession.h"
#include "kiv/rtsp/CRTSPSession.h"
#include "kiv/rtsp/RdtPackets.h"
#include "kiv/rtsp/CServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <poll.h>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

using namespace rtsptest;
using namespace feedtest;

namespace {

// Only handed to Initialize. The tests ask boundPort() for the port they connect to, so they
// follow whatever port the server really holds.
constexpr int kPort = 21954;

// Encodes one text as a complete Base64 unit of its own. Texts encoded by separate calls and then
// joined therefore carry padding in the middle: the 31 bytes of a short OPTIONS request become 44
// characters ending in "==". The tunnel tests use this to feed the decoder several units in one
// stream.
std::string b64(const std::string& s)
{
    // The buffer is filled with zero bytes first, so the end of the text can be found afterwards
    // even where encodeBufferSize() asks for more room than the text takes.
    std::string out(Base64::encodeBufferSize(s.size()), '\0');
    Base64::encode(reinterpret_cast<const unsigned char*>(s.data()), s.size(), &out[0]);
    // Base64 text holds no zero byte, so strlen stops right behind it and the spare room is cut
    // off. Left in place, those zero bytes would be sent to the server as part of the request.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Runs one server per test, with its loop on a second thread. The test body plays both ends: it
// connects as a player over TCP and hands feed datagrams straight to a receiver, from the test's
// own thread and without a feed socket.
class CRTSPSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves out the test body but not TearDown, which then meets a server
        // that was never initialized and a thread that was never started.
        if (!inOwnNetwork())
            GTEST_SKIP() << "[allowed skip] runs in its own network namespace (ctest rtspserver_session_netns_tests)";
        // A failed assertion returns from SetUp here, so the loop is never started on a server
        // that could not bind its ports.
        ASSERT_EQ(m_server.Initialize(kPort, 30001, 15), 0);
        m_loop = std::thread([this] { m_server.Run(); });
        // The counter is static and outlives a session, so without the reset the server ports
        // given out would depend on the tests that ran before in the same process.
        CRTPSession::ResetPortCounter();
    }
    void TearDown() override
    {
        // Stop has to come before join, which waits for Run to return. The join cannot be left out
        // either: destroying a std::thread that is still joinable ends the whole process.
        m_server.Stop();
        if (m_loop.joinable())
            m_loop.join();
    }
    int port() { return m_server.boundPort(); }

    /// Announces a one-video-stream feed named name on the first receiver.
    CEncReceiver* feed(const std::string& name, int durationMs)
    {
        // The receiver belongs to the server, so the returned pointer is good only as long as the
        // fixture's m_server. Tests keep it to send media later through data().
        CEncReceiver* r = m_server.encRecManager()->receiver(0);
        auto give = [r](const Bytes& b) { r->HandlePacket(b.data(), b.size()); };
        give(setup(name));
        Properties general;
        // Stream number -1 marks the properties of the feed as a whole; the streams themselves
        // count from 0, as the video set below does. A duration of 0 announces a live feed, and
        // 120500 is a clip of 120.5 s.
        general.number("StreamNumber", -1).number("StreamCount", 1).number("Duration", durationMs);
        general.text("StreamID", "1234");
        for (int i = 0; i < 3; ++i)
            give(general.bytes);
        Properties video;
        // Payload type 96 and the 90000 Hz clock in Rtpmap are what the RTP tests later find in
        // the packets: type 96 in the header, and 90 ticks of timeB for each millisecond.
        video.number("StreamNumber", 0).number("AvgBitRate", 300000).number("MaxBitRate", 400000);
        video.text("MimeType", "video/MP4V-ES").text("Rtpmap", "96 MP4V-ES/90000");
        give(video.bytes);
        return r;
    }
    // Sends one media datagram into the feed. timeA is the media time in microseconds and timeB
    // the stream's own RTP time; they are independent arguments, so a test can move one without
    // the other. The default of 200 payload bytes is relied on by tests that check frame and
    // payload sizes.
    void data(CEncReceiver* r, uint32_t timeA, uint32_t timeB, std::size_t size = 200)
    {
        DataHeader h;
        h.timeA = timeA;
        h.timeB = timeB;
        // The namespace has to be written out: inside the class the plain name data finds this
        // method and hides the function that builds the datagram.
        const Bytes b = feedtest::data(h, Bytes(size, 0x42));
        r->HandlePacket(b.data(), b.size());
    }

    CServer m_server;
    std::thread m_loop;
};

/// A UDP socket bound to 127.0.0.1:port (0: any), or -1.
int udpAt(int port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Covers a failed socket() too: with s at -1 the bind fails as well, and the caller sees -1 in
    // both cases.
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Fixes the peer of a UDP socket. After this, send() needs no address and the kernel passes on
// only datagrams that come from that port, so whatever a test receives next also proves which
// server port sent it.
bool connectUdp(int s, int port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

// Waits up to ms milliseconds for one datagram; 0 only looks whether one is there. On a timeout
// *out keeps its old content. A failed or empty read clears *out and also counts as nothing
// received.
bool receiveUdp(int s, std::string* out, int ms)
{
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return false;
    // Larger than any UDP datagram, so the sizes the tests check are never the result of a cut.
    char b[65536];
    const ssize_t n = ::recv(s, b, sizeof b, 0);
    out->assign(b, n > 0 ? std::size_t(n) : 0);
    return n > 0;
}

// Works only after connectUdp, since no address is given. The result is not looked at: a datagram
// that did not go out shows up as a missing reply.
void sendUdp(int s, const std::vector<uint8_t>& bytes) { ::send(s, bytes.data(), bytes.size(), 0); }

const char kPublic[] = "Public: OPTIONS, DESCRIBE, ANNOUNCE, PAUSE, PLAY, SETUP, GET_PARAMETER, SET_PARAMETER, "
                       "TEARDOWN\r\n";

} // namespace

// Sends a table of requests over one connection and compares whole answers, header order and
// spelling included. What changes from run to run is replaced first: dates become <date> and the
// server's session id becomes <own>.
TEST_F(CRTSPSessionTest, AnswersEveryRequestFormTextForText)
{
    feed("1234.3gp", 120500);
    Player p(port());
    ASSERT_TRUE(p.connected());
    // The first request goes out before the table is built, because its answer is the only source
    // of the session id that later answers must repeat.
    ASSERT_TRUE(p.send("OPTIONS rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    const std::string first = p.answer();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, std::regex("Session: (\\d+-\\d+);timeout=80"))) << first;
    const std::string own = m[1];
    char hugeText[400];
    // 1e300 prints as 301 digits, a point and three decimals: 305 characters, which fit in the
    // 400. The PLAY row with this range end shows that the answer carries such a number in full.
    std::snprintf(hugeText, sizeof hugeText, "%.3f", 1e300);
    const std::string huge = hugeText;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port()) + "/1234.3gp";

    // The rows depend on their order, as they share one connection. The SETUP for an unknown
    // stream precedes any that succeeds, and TEARDOWN is last because it closes the connection. A
    // client's Session value is echoed as sent (777); without one the server's own id is used.
    // Track 2 asks for no channels and gets 2-3, the pair after 0-1. The four body bytes "abcd"
    // must be consumed with their request, or TEARDOWN would be read as "abcdTEARDOWN".
    const struct {
        std::string request;
        std::string answer;
    } rows[] = {
        {"OPTIONS rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: 1\r\n\r\n",
         std::string("RTSP/1.0 200 OK\r\nCSeq: 1\r\nDate: <date>\r\nSession: <own>;timeout=80\r\nServer: Helix DNA "
                     "Server Version 10.1.1.67 (win32)\r\n") +
             kPublic + "StatsMask: 3\r\n\r\n"},
        // The RealMedia challenge only for a RealMedia player: another one
        // offered it would take the RealMedia road and lose the stream's start.
        {"OPTIONS rtsp://127.0.0.1/ RTSP/1.0\r\nCSeq: 2\r\nSession: 7-9\r\nUser-Agent: RealMedia Player Version "
         "6.0.9.1235 (linux-2.0-libc6-i386-gcc2.95)\r\n\r\n",
         std::string("RTSP/1.0 200 OK\r\nCSeq: 2\r\nDate: <date>\r\nSession: <own>;timeout=80\r\nServer: Helix DNA "
                     "Server Version 10.1.1.67 (win32)\r\n") +
             kPublic + "RealChallenge1: 5d9e2c7a1b3f4086c2e1a9b7d4f60318\r\nStatsMask: 3\r\n\r\n"},
        {"GET_PARAMETER " + url + " RTSP/1.0\r\nCSeq: 3\r\nSession: 777\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSeq: 3\r\nDate: <date>\r\nSession: 777\r\n\r\n"},
        {"FROBNICATE " + url + " RTSP/1.0\r\nCSeq: 4\r\n\r\n",
         "RTSP/1.0 501 Not Implemented\r\nCSeq: 4\r\nDate: <date>\r\n\r\n"},
        {"SETUP rtsp://127.0.0.1/9999.3gp/trackID=1 RTSP/1.0\r\nCSeq: 5\r\nTransport: "
         "RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
         "RTSP/1.0 404 Stream not found.\r\nCSeq: 5\r\nDate: <date>\r\n\r\n"},
        {"SETUP " + url + "/trackID=1 RTSP/1.0\r\nCSeq: 6\r\n\r\n",
         "RTSP/1.0 461 Unsupported transport\r\nCSeq: 6\r\nDate: <date>\r\n\r\n"},
        {"SETUP " + url + "/trackID=1 RTSP/1.0\r\nCSeq: 7\r\nTransport: x-real-rdt/udp;client_port=6970\r\n\r\n",
         "RTSP/1.0 461 Unsupported transport\r\nCSeq: 7\r\nDate: <date>\r\n\r\n"},
        {"SETUP " + url + "/trackID=1 RTSP/1.0\r\nCSeq: 8\r\nTransport: RTP/AVP;unicast;client_port=abc\r\n\r\n",
         "RTSP/1.0 461 Unsupported transport\r\nCSeq: 8\r\nDate: <date>\r\n\r\n"},
        {"SETUP " + url + "/trackID=2 RTSP/1.0\r\nCSeq: 9\r\nTransport: RTP/AVP/TCP;unicast\r\n\r\n",
         "RTSP/1.0 200 OK\r\nServer: Trellan\r\nCseq: 9\r\nLast-Modified: <date>\r\nCache-Control: "
         "must-revalidate\r\nSession: <own>\r\nDate: <date>\r\nExpires: <date>\r\nTransport: "
         "RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n"},
        {"PLAY " + url + " RTSP/1.0\r\nCSeq: 10\r\nRange: npt=10-\r\n\r\n",
         "RTSP/1.0 200 OK\r\nServer: Trellan\r\nCSeq: 10\r\nSession: <own>\r\nRange: npt=10.000-\r\nRTP-Info: "
         "url=trackID=1;seq=0;rtptime=0\r\n\r\n"},
        {"PAUSE " + url + " RTSP/1.0\r\nCSeq: 11\r\nSession: 777\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSeq: 11\r\nDate: <date>\r\nSession: 777\r\n\r\n"},
        {"PLAY " + url + " RTSP/1.0\r\nCSeq: 12\r\nRange: npt=5-1e300\r\n\r\n",
         "RTSP/1.0 200 OK\r\nServer: Trellan\r\nCSeq: 12\r\nSession: <own>\r\nRange: npt=5.000-" + huge +
             "\r\nRTP-Info: url=trackID=1;seq=0;rtptime=0\r\n\r\n"},
        {"SET_PARAMETER " + url + " RTSP/1.0\r\nCSeq: 13\r\nContent-Length: 4\r\n\r\nabcd",
         "RTSP/1.0 200 OK\r\nCSeq: 13\r\nDate: <date>\r\nSession: <own>;timeout=80\r\n\r\n"},
        {"TEARDOWN " + url + " RTSP/1.0\r\nCSeq: 14\r\nSession: 777\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSeq: 14\r\nDate: <date>\r\nSession: 777;timeout=80\r\n\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        // The first row was already sent above, so its stored answer is used. The "\r" in the
        // search keeps "CSeq: 1" from also matching 10 to 14. For the other rows the comma
        // expression sends the request and then reads the answer, in that order.
        const std::string got = row.request.rfind("OPTIONS", 0) == 0 && row.answer.find("CSeq: 1\r") != std::string::npos
                                    ? first
                                    : (p.send(row.request), p.answer());
        EXPECT_EQ(normalized(got, own), row.answer);
    }
    EXPECT_TRUE(p.closedByServer()) << "TEARDOWN ends the session";
}

// Checks the framing of a DESCRIBE answer from the outside: the length the header names must equal
// the bytes that follow the blank line. Then it times the answer for a stream that no feed has
// announced.
TEST_F(CRTSPSessionTest, DescribeSendsTheWholeSdpItsLengthNamesAndUnknownStreamsGet404)
{
    feed("1234.3gp", 120500);
    Player p(port());
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port()) + "/1234.3gp";
    // Pipelined in one write, behind a request with a body.
    ASSERT_TRUE(p.send("SET_PARAMETER " + url + " RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 3\r\n\r\nxyz" + "DESCRIBE " +
                       url + " RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
    // rfind with position 0 can match only at the very start, so this is a starts-with test; the
    // same form is used throughout. It also shows that the "xyz" body was taken off before
    // DESCRIBE was parsed.
    EXPECT_EQ(p.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u);
    const std::string describe = p.answer();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(describe, m, std::regex("Content-length: (\\d+)\r\n"))) << describe;
    // The blank line's four bytes belong to the header. If it is found at offset 296 in an answer
    // of 700 bytes, the body starts at 300 and is 400 bytes long.
    const std::size_t body = describe.size() - (describe.find("\r\n\r\n") + 4);
    EXPECT_EQ(std::stoul(m[1]), body);
    EXPECT_GT(body, 0u);
    // Looks exactly where the body must begin: SDP opens with its version line, so one byte too
    // many or too few in the header would fail here.
    EXPECT_EQ(describe.compare(describe.size() - body, 4, "v=0\r"), 0) << describe;
    // The base ends in a slash, so that a relative track name in the SDP resolves below the stream
    // instead of replacing its name.
    EXPECT_NE(describe.find("Content-base: " + url + "/\r\n"), std::string::npos);

    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.send("DESCRIBE rtsp://127.0.0.1/5555.3gp RTSP/1.0\r\nCSeq: 3\r\n\r\n"));
    // The long limit leaves room for the server's wait for a feed that might still announce the
    // stream. A SETUP for an unknown stream has no such wait; the test of malformed requests wants
    // its 404 within 250 ms.
    EXPECT_EQ(normalized(p.answer(20000), ""), "RTSP/1.0 404 Stream not found.\r\nCSeq: 3\r\nDate: <date>\r\n\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3)) << "it waited for the engine";
    ASSERT_TRUE(p.send("GET_PARAMETER " + url + " RTSP/1.0\r\nCSeq: 4\r\nSession: 1\r\n\r\n"));
    EXPECT_EQ(p.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0), 0u) << "the session stays open";
}

// A feed of duration 0 under an .rm name. The client sends a session id of its own, 42-1, and must
// find that one in the answer rather than one the server made up.
TEST_F(CRTSPSessionTest, LiveDescribeNamesTheClientsSessionThreeTimes)
{
    feed("1234.rm", 0);
    Player p(port());
    ASSERT_TRUE(p.send("DESCRIBE rtsp://127.0.0.1:" + std::to_string(port()) +
                       "/1234.rm RTSP/1.0\r\nCSeq: 2\r\nSession: 42-1\r\n\r\n"));
    const std::string a = p.answer(10000);
    ASSERT_EQ(a.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << a;
    // Both searches include the header that follows, which tells the two Session lines apart: one
    // stands before Last-Modified, the other between ETag and Vary.
    EXPECT_NE(a.find("Session: 42-1;timeout=80\r\nLast-Modified"), std::string::npos) << a;
    EXPECT_NE(a.find("ETag: 42-1\r\nSession: 42-1;timeout=80\r\nVary"), std::string::npos) << a;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(a, m, std::regex("Content-length: (\\d+)\r\n")));
    EXPECT_EQ(std::stoul(m[1]), a.size() - (a.find("\r\n\r\n") + 4));

    // A live stream has no duration: its range is open from 0.
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port()) + "/1234.rm";
    // For this stream RTP-Info names the full URL with streamid=0, where the .3gp stream is
    // answered with a bare trackID=1.
    ASSERT_TRUE(p.send("PLAY " + url + " RTSP/1.0\r\nCSeq: 3\r\nSession: 42-1\r\nRange: npt=0-\r\n\r\n"));
    EXPECT_EQ(normalized(p.answer(), ""), "RTSP/1.0 200 OK\r\nCSeq: 3\r\nDate: <date>\r\nSession: 42-1;timeout=80\r\n"
                                          "RTP-Info: url=" + url + "/streamid=0;seq=0;rtptime=0\r\nRange: npt=0-\r\n\r\n");
}

// RTSP over two HTTP connections: the GET carries the server's plain answers down, the POST
// carries Base64 requests up, and x-sessioncookie joins the two. The test checks the pairing from
// each side: a cookie nobody opened, the right POST, and a second POST for a cookie already
// paired.
TEST_F(CRTSPSessionTest, TunnelPairsOneGetWithOnePostAndClosesStrangers)
{
    feed("1234.3gp", 120500);
    Player get(port());
    ASSERT_TRUE(get.send("GET /1234.3gp HTTP/1.0\r\nUser-Agent: QuickTime/7.6\r\nx-sessioncookie: abc123\r\nAccept: "
                         "application/x-rtsp-tunnelled\r\n\r\n"));
    EXPECT_EQ(normalized(get.answer(), ""),
              "HTTP/1.0 200 OK\r\nServer: Trellan\r\nConnection: close\r\nDate: <date>\r\nCache-Control: "
              "no-store\r\nPragma: no-cache\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");

    // The Content-Length is only nominal. The requests that follow are far shorter, and the body
    // works as an open stream to which the poster keeps adding.
    const std::string post = "POST /1234.3gp HTTP/1.0\r\nUser-Agent: QuickTime/7.6\r\nx-sessioncookie: %s\r\n"
                             "Content-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n";
    // Puts a cookie in place of the %s by plain text replacement; the string is never used as a
    // printf format.
    auto postFor = [&](const std::string& cookie) {
        std::string s = post;
        s.replace(s.find("%s"), 2, cookie);
        return s;
    };
    Player stranger(port());
    ASSERT_TRUE(stranger.send(postFor("zzz") + b64("OPTIONS * RTSP/1.0\r\nCSeq: 9\r\n\r\n")));
    EXPECT_TRUE(stranger.closedByServer()) << "a POST for an unknown cookie is closed";

    Player poster(port());
    // Two units encoded separately, so the padding of the first stands in the middle of the stream
    // and decoding has to go on behind it.
    const std::string text = b64("OPTIONS * RTSP/1.0\r\nCSeq: 5\r\n\r\n") + b64("GET_PARAMETER * RTSP/1.0\r\nCSeq: 6\r\nSession: 8\r\n\r\n");
    // The first body ends inside a Base64 group; the rest comes later.
    ASSERT_TRUE(poster.send(postFor("abc123") + text.substr(0, 7)));
    // The pauses make the pieces arrive as separate reads; sent back to back, TCP could join them.
    // The cuts fall at characters 7 and 37, three characters into the second group of four and one
    // into the tenth, so the undecoded rest must be kept from read to read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(poster.send(text.substr(7, 30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Completes the first request, which ends at character 44, and brings the whole second one, so
    // one read yields two answers.
    ASSERT_TRUE(poster.send(text.substr(37)));
    EXPECT_EQ(get.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 5\r\n", 0), 0u) << "answered on the GET connection";
    EXPECT_EQ(normalized(get.answer(), ""), "RTSP/1.0 200 OK\r\nCSeq: 6\r\nDate: <date>\r\nSession: 8\r\n\r\n");

    Player second(port());
    // A TEARDOWN is chosen because it would do visible harm: had it reached the paired session,
    // the GET connection would have carried its answer and the tunnel would have ended.
    ASSERT_TRUE(second.send(postFor("abc123") + b64("TEARDOWN * RTSP/1.0\r\nCSeq: 7\r\n\r\n")));
    EXPECT_TRUE(second.closedByServer()) << "a second POST cannot take over the paired tunnel";
    // An empty string means that no answer came within the 500 ms.
    EXPECT_EQ(get.answer(500), "") << "nothing reached the tunnel's session";
    ASSERT_TRUE(poster.send(b64("GET_PARAMETER * RTSP/1.0\r\nCSeq: 8\r\nSession: 8\r\n\r\n")));
    EXPECT_EQ(get.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 8\r\n", 0), 0u) << "the tunnel goes on";
}

// One connection takes every broken request in turn, and each must be answered quickly without
// closing it. Where no usable CSeq was read the answer has none to repeat, so Date follows the
// status line directly.
TEST_F(CRTSPSessionTest, MalformedRequestsAreAnsweredAtOnceAndTheConnectionGoesOn)
{
    feed("1234.3gp", 120500);
    Player p(port());
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port()) + "/1234.3gp";
    // With 60 characters this id is over the length the server accepts, and it is answered like a
    // session that does not exist.
    const std::string longId(60, '7');
    // The row with bare line feeds never sends the "\r\n\r\n" that ends a request. It must be
    // refused at once, not held back while the server waits for more bytes. The row with CSeq
    // behind Transport shows that the number is found even when an earlier header already decides
    // the refusal.
    const struct {
        const char* name;
        std::string request;
        std::string status; // the answer's first line and CSeq line
    } rows[] = {
        // First: a SETUP that finds its stream binds the connection to it.
        {"unknown stream", "SETUP rtsp://127.0.0.1/none.3gp/trackID=1 RTSP/1.0\r\nCSeq: 16\r\nTransport: "
                           "RTP/AVP/TCP;interleaved=0-1\r\n\r\n",
         "RTSP/1.0 404 Stream not found.\r\nCSeq: 16\r\n"},
        {"describe without cseq", "DESCRIBE " + url + " RTSP/1.0\r\n\r\n", "RTSP/1.0 400 Bad Request\r\nDate:"},
        {"setup without cseq", "SETUP " + url + "/trackID=1 RTSP/1.0\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n",
         "RTSP/1.0 400 Bad Request\r\nDate:"},
        {"cseq that is no number", "OPTIONS * RTSP/1.0\r\nCSeq: x1\r\n\r\n", "RTSP/1.0 400 Bad Request\r\nDate:"},
        {"no request line at all", "hello\r\n\r\n", "RTSP/1.0 400 Bad Request\r\nDate:"},
        {"bare line feeds", "OPTIONS * RTSP/1.0\nCSeq: 3\n\n", "RTSP/1.0 400 Bad Request\r\nDate:"},
        {"unknown transport, cseq after it",
         "SETUP " + url + "/trackID=1 RTSP/1.0\r\nTransport: TCP/FOO\r\nCSeq: 11\r\n\r\n",
         "RTSP/1.0 461 Unsupported transport\r\nCSeq: 11\r\n"},
        {"no transport", "SETUP " + url + "/trackID=1 RTSP/1.0\r\nCSeq: 12\r\n\r\n",
         "RTSP/1.0 461 Unsupported transport\r\nCSeq: 12\r\n"},
        {"empty session", "PLAY " + url + " RTSP/1.0\r\nCSeq: 13\r\nSession:\r\n\r\n",
         "RTSP/1.0 454 Session Not Found\r\nCSeq: 13\r\n"},
        {"session too long", "PAUSE " + url + " RTSP/1.0\r\nCSeq: 14\r\nSession: " + longId + "\r\n\r\n",
         "RTSP/1.0 454 Session Not Found\r\nCSeq: 14\r\n"},
        {"unknown method", "RECORD " + url + " RTSP/1.0\r\nCSeq: 15\r\n\r\n",
         "RTSP/1.0 501 Not Implemented\r\nCSeq: 15\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(p.send(row.request));
        // The reading limit is far above the 250 ms allowed below, so a late answer fails on its
        // time while its text can still be checked.
        const std::string a = p.answer(2000);
        EXPECT_EQ(a.rfind(row.status, 0), 0u) << a;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(p.send("OPTIONS * RTSP/1.0\r\nCSeq: 20\r\n\r\n"));
    EXPECT_EQ(p.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 20\r\n", 0), 0u) << "the connection stays usable";
}

// Two things at once: a long first POST body must be decoded completely and in order, and a
// request that waits inside the tunnel must not block the server for other clients.
TEST_F(CRTSPSessionTest, TunnelTakesAFirstBodyOverOneKibibyteAndItsDescribeHoldsUpNoOtherClient)
{
    feed("1234.3gp", 120500);
    Player get(port());
    ASSERT_TRUE(get.send("GET /1234.3gp HTTP/1.0\r\nUser-Agent: QuickTime/7.6\r\nx-sessioncookie: big1\r\nAccept: "
                         "application/x-rtsp-tunnelled\r\n\r\n"));
    ASSERT_EQ(get.answer().rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    // Requests that make up 3000 bytes of Base64 text in the first body, the
    // last of them a DESCRIBE that waits for a feed that never comes.
    std::string text;
    int cseq = 1;
    // Each OPTIONS request has 58 or 59 bytes, which is 80 characters of Base64 either way. The
    // loop ends after 37 of them, at 2960 characters, with cseq at 38; the DESCRIBE takes that
    // number.
    while (text.size() < 2900)
        text += b64("OPTIONS * RTSP/1.0\r\nCSeq: " + std::to_string(cseq++) + "\r\nUser-Agent: QuickTime/7.6\r\n\r\n");
    text += b64("DESCRIBE rtsp://127.0.0.1/5555.3gp RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n");
    Player poster(port());
    ASSERT_TRUE(poster.send("POST /1234.3gp HTTP/1.0\r\nUser-Agent: QuickTime/7.6\r\nx-sessioncookie: big1\r\n"
                            "Content-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n" +
                            text));
    // Reads the answers to requests 1 to 37 first. Once they are in, only the DESCRIBE can be
    // open, so the timing below measures the server during its wait.
    for (int i = 1; i < cseq; ++i)
        ASSERT_EQ(get.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(i) + "\r\n", 0), 0u) << i;

    // While the tunnel's DESCRIBE waits, a new client is answered at once.
    const auto begin = std::chrono::steady_clock::now();
    Player other(port());
    ASSERT_TRUE(other.send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    EXPECT_EQ(other.answer(2000).rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
    // The 404 arrives on the GET connection after the wait for the feed, hence the limit of 6 s.
    // Its CSeq shows that the last request of the long body was decoded too.
    EXPECT_EQ(get.answer(6000).rfind("RTSP/1.0 404 Stream not found.\r\nCSeq: " + std::to_string(cseq) + "\r\n", 0),
              0u);
}

// Follows a TCP player through SETUP and PLAY, then reads the frames by channel: 0 carries RTP, 1
// carries RTCP.
TEST_F(CRTSPSessionTest, InterleavedPlayCarriesRtpAndRtcpFramesOnTheConnection)
{
    CEncReceiver* r = feed("1234.3gp", 120500);
    Player p(port());
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port()) + "/1234.3gp";
    ASSERT_TRUE(p.send("SETUP " + url + "/trackID=1 RTSP/1.0\r\nCSeq: 1\r\nTransport: "
                       "RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"));
    EXPECT_NE(p.answer().find("interleaved=0-1"), std::string::npos);
    ASSERT_TRUE(p.send("PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
    EXPECT_EQ(p.answer().rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    // The second RTP time is 0x7FFFFFF0 + 3000 = 0x80000BA8, past 2^31. A signed comparison would
    // take it for a time before the first and drop it.
    for (uint32_t i = 0; i < 3; ++i)
        data(r, 1000 + i * 1000, 0x7FFFFFF0u + i * 3000);
    int channel = -1;
    std::string bytes;
    ASSERT_TRUE(p.frame(&channel, &bytes));
    EXPECT_EQ(channel, 0);
    // A 12-byte RTP header plus the 200 payload bytes that data() sends by default.
    ASSERT_EQ(bytes.size(), 12u + 200u);
    // 0x80 is RTP version 2 with no padding, no extension and no contributing sources, which is
    // why the header is 12 bytes long.
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x80);
    // The mask takes off the marker bit, which shares this byte with the payload type.
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]) & 0x7F, 96);
    ASSERT_TRUE(p.frame(&channel, &bytes));
    EXPECT_EQ(channel, 1) << "the stream's first packet is followed by its RTCP report";
    // 200 is the RTCP type of a sender report.
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 200);
    EXPECT_NE(bytes.find("Kiv Stream"), std::string::npos);
    // Starts at 1 because the first RTP frame was already read above. The loop then reads until
    // one second passes without a frame, and skips further RTCP frames.
    int rtp = 1;
    uint32_t lastTime = 0;
    while (p.frame(&channel, &bytes, 1000))
        if (channel == 0) {
            ++rtp;
            // Bytes 4 to 7 of the RTP header are the timestamp, highest byte first. The casts to
            // uint8_t keep a negative char from spreading its sign into the upper bits.
            lastTime = (uint32_t(uint8_t(bytes[4])) << 24) | (uint32_t(uint8_t(bytes[5])) << 16) |
                       (uint32_t(uint8_t(bytes[6])) << 8) | uint8_t(bytes[7]);
        }
    EXPECT_EQ(rtp, 3) << "times past 2^31 are sent";
    EXPECT_EQ(lastTime, 0x7FFFFFF0u + 6000u);
    ASSERT_TRUE(p.send("GET_PARAMETER " + url + " RTSP/1.0\r\nCSeq: 3\r\nSession: 1\r\n\r\n"));
    EXPECT_EQ(p.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 3\r\n", 0), 0u) << "answers and frames share the connection";
}

// Drives a CRTPSession without a server: packets are queued first, then Start lets the sender work
// through them while the test reads both ports as a player would.
TEST(CRTPSessionUdp, SendsPastTheWrapReportsAndSaysByeTwiceAtTheEnd)
{
    if (!inOwnNetwork())
        GTEST_SKIP() << "[allowed skip] runs in its own network namespace (ctest rtspserver_session_netns_tests)";
    // Unlike udpAt, this records a failed bind as a test failure and still returns the socket.
    auto bindUdp = [](int port) {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(uint16_t(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        return s;
    };
    auto receive = [](int s, std::string* out, int ms) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char b[2048];
        const ssize_t n = ::recv(s, b, sizeof b, 0);
        out->assign(b, n > 0 ? std::size_t(n) : 0);
        return n > 0;
    };
    const int rtp = bindUdp(6970);
    const int rtcp = bindUdp(6971);
    auto packets = std::make_shared<CPacketStream>();
    // Must precede OpenUdp, which takes the server port from the counter: 7028 is the first one
    // after a reset.
    CRTPSession::ResetPortCounter();
    CRTPSession session;
    ASSERT_EQ(session.OpenUdp(0, "127.0.0.1", 6970, 6971), 0);
    EXPECT_EQ(session.serverPort(0), 7028);
    // The last argument selects the packet form. 3 sends RTP with RTCP reports; the raw test
    // further down passes 7 and gets the bare payload.
    ASSERT_EQ(session.InitUdp(nullptr, packets, 3), 0);
    // The second time is 0x200 ticks after the first although it crosses 2^31. The third lies
    // 0xFF00 ticks before the first, so it alone belongs to a time before the stream's start. The
    // fourth shows that sending goes on after the drop.
    const uint32_t times[] = {0x7FFFFF00u, 0x80000100u, 0x7FFF0000u, 0x80000200u};
    for (uint32_t i = 0; i < 4; ++i) {
        auto m = std::make_shared<MediaPacket>();
        m->timeA = 1000 * (i + 1);
        m->timeB = times[i];
        // A packet's buffer holds its payload and kSpareBytes behind it, and length counts both.
        // The sender takes the spare bytes off again: 20 payload bytes arrive as datagrams of 32,
        // with the 12-byte header in front.
        m->data.assign(20 + MediaPacket::kSpareBytes, uint8_t(i));
        m->length = uint32_t(m->data.size());
        packets->AddPacket(0, m);
    }
    ASSERT_EQ(session.Start(), 0);
    std::vector<uint32_t> sent;
    std::string d;
    // Stops after three datagrams or 2 s of silence. Had the early packet been sent, it would be
    // third in the list and the comparison would fail.
    while (sent.size() < 3 && receive(rtp, &d, 2000)) {
        ASSERT_EQ(d.size(), 32u);
        sent.push_back((uint32_t(uint8_t(d[4])) << 24) | (uint32_t(uint8_t(d[5])) << 16) |
                       (uint32_t(uint8_t(d[6])) << 8) | uint8_t(d[7]));
    }
    EXPECT_EQ(sent, (std::vector<uint32_t>{0x7FFFFF00u, 0x80000100u, 0x80000200u}))
        << "only the packet before the stream's start is dropped";
    ASSERT_TRUE(receive(rtcp, &d, 2000));
    // 28 bytes of sender report without report blocks, then 24 bytes of source description.
    EXPECT_EQ(d.size(), 52u) << "sender report and source description";
    EXPECT_EQ(uint8_t(d[1]), 200);
    EXPECT_FALSE(receive(rtcp, &d, 300)) << "no second report within 6 s";

    packets->setEndOfStream(true);
    int byes = 0;
    // A closing datagram is the 52 bytes of an ordinary report plus 8 bytes of BYE. Byte 53 is the
    // type field of that third part, and 203 is BYE. The loop runs until a second passes in
    // silence, so a third BYE would be counted as well.
    while (receive(rtcp, &d, 1000))
        byes += d.size() == 60u && uint8_t(d[53]) == 203;
    EXPECT_EQ(byes, 2) << "BYE twice";
    // The sender finishes on a thread of its own, so its end is waited for and not expected right
    // after the last BYE.
    EXPECT_TRUE(waitUntil(2000, [&] { return session.ended(); }));
    session.Stop();
    ::close(rtp);
    ::close(rtcp);
}

// A feed comes in bursts ahead of real time. The sender reports of both
// streams pair each RTP time with its place on one media clock, so that a
// player lines the streams up by their media times, not by when the burst
// happened to send them.
TEST(CRTPSessionUdp, ReportsOfBothStreamsFollowTheMediaClock)
{
    if (!inOwnNetwork())
        GTEST_SKIP() << "[allowed skip] runs in its own network namespace (ctest rtspserver_session_netns_tests)";
    int rtcp[2] = {udpAt(6981), udpAt(6983)};
    // Never read. The sockets only give the media packets an open port to arrive at, since the
    // test looks at the reports alone.
    const int rtp[2] = {udpAt(6980), udpAt(6982)};
    ASSERT_GE(rtcp[0], 0);
    ASSERT_GE(rtcp[1], 0);
    auto packets = std::make_shared<CPacketStream>();
    CRTPSession::ResetPortCounter();
    CRTPSession session;
    ASSERT_EQ(session.OpenUdp(0, "127.0.0.1", 6980, 6981), 0);
    ASSERT_EQ(session.OpenUdp(1, "127.0.0.1", 6982, 6983), 0);
    ASSERT_EQ(session.InitUdp(nullptr, packets, 3), 0);
    // Audio at media 0 s, video at 0.5 s and 1.5 s: queued at once, as a burst.
    const struct {
        int stream;
        uint32_t timeA, timeB;
    } queued[] = {{0, 0, 0}, {1, 500000, 45000}, {1, 1500000, 135000}};
    // timeA and timeB tell the same time in different units: 500000 microseconds and 45000 ticks
    // of a 90000 Hz clock are both 0.5 s.
    for (const auto& q : queued) {
        auto m = std::make_shared<MediaPacket>();
        m->stream = uint16_t(q.stream);
        m->timeA = q.timeA;
        m->timeB = q.timeB;
        m->data.assign(20 + MediaPacket::kSpareBytes, 1);
        m->length = uint32_t(m->data.size());
        packets->AddPacket(q.stream, m);
    }
    ASSERT_EQ(session.Start(), 0);
    auto be32 = [](const std::string& d, std::size_t at) {
        return (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) |
               (uint32_t(uint8_t(d[at + 2])) << 8) | uint8_t(d[at + 3]);
    };
    double ntp[2] = {0, 0};
    // Starts at 1 because 0 is the value expected for audio, so an entry that was never filled in
    // could not pass for it.
    uint32_t rtpTime[2] = {1, 1};
    for (int s = 0; s < 2; ++s) {
        std::string d;
        ASSERT_TRUE(receiveUdp(rtcp[s], &d, 2000)) << "stream " << s;
        // 28 bytes is a full sender report; the check keeps the reads below, which reach byte 19,
        // inside the string.
        ASSERT_GE(d.size(), 28u);
        ASSERT_EQ(uint8_t(d[1]), 200);
        // Bytes 8 to 11 are the NTP seconds and 12 to 15 the fraction in units of 1/2^32 s. A
        // double still resolves such a sum to under a microsecond, far finer than the 0.001 s
        // allowed below. Bytes 16 to 19 hold the RTP time that belongs to this instant.
        ntp[s] = be32(d, 8) + be32(d, 12) / 4294967296.0;
        rtpTime[s] = be32(d, 16);
    }
    EXPECT_EQ(rtpTime[0], 0u);
    EXPECT_EQ(rtpTime[1], 45000u) << "the video report follows the first video packet";
    EXPECT_NEAR(ntp[1] - ntp[0], 0.5, 0.001) << "video at 0.5 s of media reports 0.5 s after audio at 0 s";
    session.Stop();
    for (int s = 0; s < 2; ++s) {
        ::close(rtp[s]);
        ::close(rtcp[s]);
    }
}

// The feed comes as a burst far ahead of real time: the channel sends both
// streams at the media's clock, so a player gets 1.2 s of media in 1.2 s
// (sent as it came, its buffer overflowed and UDP lost the stream's rest).
TEST(CRTPSessionUdp, SendsBothStreamsAtTheMediaClock)
{
    if (!inOwnNetwork())
        GTEST_SKIP() << "[allowed skip] runs in its own network namespace (ctest rtspserver_session_netns_tests)";
    const int rtp[2] = {udpAt(6990), udpAt(6992)};
    ASSERT_GE(rtp[0], 0);
    ASSERT_GE(rtp[1], 0);
    auto packets = std::make_shared<CPacketStream>();
    CRTPSession::ResetPortCounter();
    CRTPSession session;
    // Nothing is bound to the RTCP ports 6991 and 6993, because this test reads media only.
    ASSERT_EQ(session.OpenUdp(0, "127.0.0.1", 6990, 6991), 0);
    ASSERT_EQ(session.OpenUdp(1, "127.0.0.1", 6992, 6993), 0);
    ASSERT_EQ(session.InitUdp(nullptr, packets, 3), 0);
    // Audio every 100 ms, video every 40 ms, to 1.2 s of media.
    for (uint32_t ms = 0; ms <= 1200; ms += 20) {
        // The outer step of 20 ms divides both 100 and 40, so one loop queues both streams in time
        // order: 13 audio packets and 31 video packets from 0 to 1200 ms, the numbers the reading
        // loop waits for.
        for (int stream = 0; stream < 2; ++stream) {
            if (ms % (stream == 0 ? 100 : 40) != 0)
                continue;
            auto m = std::make_shared<MediaPacket>();
            m->stream = uint16_t(stream);
            // Media time starts at 3 s while the RTP time starts at 0. Only the distance between
            // media times can set the pace.
            m->timeA = 3000000 + ms * 1000;
            m->timeB = ms * 90;
            m->data.assign(100 + MediaPacket::kSpareBytes, 1);
            m->length = uint32_t(m->data.size());
            packets->AddPacket(stream, m);
        }
    }
    ASSERT_EQ(session.Start(), 0);
    using Clock = std::chrono::steady_clock;
    Clock::time_point first{}, last[2]{};
    int got[2] = {0, 0};
    std::string d;
    while (got[0] < 13 || got[1] < 31) {
        pollfd p[2] = {{rtp[0], POLLIN, 0}, {rtp[1], POLLIN, 0}};
        // Polls both sockets together so that neither stream's arrival times are held up by
        // waiting for the other. Three seconds without a packet fail the test and print how far it
        // got.
        ASSERT_GT(::poll(p, 2, 3000), 0) << "audio " << got[0] << ", video " << got[1];
        for (int s = 0; s < 2; ++s)
            if ((p[s].revents & POLLIN) && receiveUdp(rtp[s], &d, 0)) {
                // Checked before the counter goes up, so the start is taken once, at the first
                // packet of either stream.
                if (got[0] + got[1] == 0)
                    first = Clock::now();
                ++got[s];
                last[s] = Clock::now();
            }
    }
    for (int s = 0; s < 2; ++s) {
        const double took = std::chrono::duration<double>(last[s] - first).count();
        // Both streams have a packet at 1200 ms, so each should end about 1.2 s after the first
        // arrival. The lower bound catches a burst; the upper one leaves room for a loaded
        // machine.
        EXPECT_GT(took, 1.1) << "stream " << s << " took " << took << " s for 1.2 s of media";
        EXPECT_LT(took, 1.6) << "stream " << s;
    }
    session.Stop();
    for (int s = 0; s < 2; ++s)
        ::close(rtp[s]);
}

// A player that closes its ports before its TEARDOWN (ffprobe does) makes
// the next sends refused: the ordinary end of a session, no error.
TEST(CRTPSessionUdp, APlayersClosedPortIsNoError)
{
    if (!inOwnNetwork())
        GTEST_SKIP() << "[allowed skip] runs in its own network namespace (ctest rtspserver_session_netns_tests)";
    LogCapture log;
    // The capture's file may hold earlier runs: this run's part follows the mark.
    const std::string mark = "closed port check " + std::to_string(::getpid()) + " " +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // Written before the session is opened, so that all its log lines stand behind the mark.
    logInfo(L"%hs", mark.c_str());
    auto packets = std::make_shared<CPacketStream>();
    CRTPSession session;
    // Opening succeeds because UDP makes no contact. The refusal comes back only after a packet
    // was sent and is then reported on a later call on the socket, as ECONNREFUSED, 111 on Linux.
    ASSERT_EQ(session.OpenUdp(0, "127.0.0.1", 6996, 6997), 0) << "nothing listens there";
    ASSERT_EQ(session.InitUdp(nullptr, packets, 3), 0);
    // 16 packets spread over 300 ms of media, so that sends still follow after the first refusal
    // has come back.
    for (uint32_t ms = 0; ms <= 300; ms += 20) {
        auto m = std::make_shared<MediaPacket>();
        m->timeA = ms * 1000;
        m->timeB = ms * 90;
        m->data.assign(100 + MediaPacket::kSpareBytes, 1);
        m->length = uint32_t(m->data.size());
        packets->AddPacket(0, m);
    }
    ASSERT_EQ(session.Start(), 0);
    // An empty queue shows that the sender went on taking packets after the refusal and did not
    // stop at it.
    EXPECT_TRUE(waitUntil(3000, [&] { return packets->queueSize(0) == 0; }));
    session.Stop();
    const std::string all = log.text();
    // Searches from the end, so that only the text behind the newest mark is judged.
    const std::size_t at = all.rfind(mark);
    ASSERT_NE(at, std::string::npos);
    const std::string text = all.substr(at);
    EXPECT_NE(text.find("the player's port refused the packet (111)"), std::string::npos) << text;
    EXPECT_EQ(text.find("[ERROR] - CRTPChannel"), std::string::npos) << text;
}

TEST(CRTPSessionUdp, RawKindSendsThePayloadAloneAndNoRtcp)
{
    if (!inOwnNetwork())
        GTEST_SKIP() << "[allowed skip] runs in its own network namespace (ctest rtspserver_session_netns_tests)";
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(6980);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    auto packets = std::make_shared<CPacketStream>();
    CRTPSession session;
    // RTCP port 0, since this packet form has no reports.
    ASSERT_EQ(session.OpenUdp(0, "localhost", 6980, 0), 0) << "a name is looked up";
    ASSERT_EQ(session.InitUdp(nullptr, packets, 7), 0);
    auto m = std::make_shared<MediaPacket>();
    m->data = {1, 2, 3, 4, 5};
    // Adds the spare bytes behind the five payload bytes. The receiver must see exactly five, so
    // they are not sent.
    m->data.resize(5 + MediaPacket::kSpareBytes);
    m->length = uint32_t(m->data.size());
    packets->AddPacket(0, m);
    ASSERT_EQ(session.Start(), 0);
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    char b[64];
    EXPECT_EQ(::recv(s, b, sizeof b, 0), 5);
    EXPECT_EQ(std::string(b, 5), std::string("\1\2\3\4\5", 5));
    packets->setEndOfStream(true);
    EXPECT_TRUE(waitUntil(2000, [&] { return session.ended(); }));
    // Checked only after the session has ended; by then a closing packet would already have been
    // sent.
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "no RTCP, no BYE";
    session.Stop();
    ::close(s);
}

// A player that plays is quiet for as long as the stream lasts (ffmpeg
// sends nothing between PLAY and TEARDOWN): it keeps its connection, and so
// its stream, past the deadline of a connection's first request.
TEST_F(CRTSPSessionTest, APlayingPlayerKeepsItsConnectionPastTheFirstRequestsDeadline)
{
    // The deadline is a static value shared by all sessions, so the old one is kept and put back
    // at the end of the test. It is set before the player connects, so the new connection runs
    // under the short one.
    const int before = CRTSPSession::headerTimeoutMs.exchange(500);
    feed("1234.3gp", 120500);
    Player p(port());
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port()) + "/1234.3gp";
    ASSERT_TRUE(p.send("SETUP " + url + "/trackID=1 RTSP/1.0\r\nCSeq: 1\r\nTransport: "
                       "RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"));
    ASSERT_NE(p.answer().find("interleaved=0-1"), std::string::npos);
    ASSERT_TRUE(p.send("PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
    ASSERT_EQ(p.answer().rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    // More than twice the 500 ms deadline, with nothing sent by the player in the meantime.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_TRUE(p.send("GET_PARAMETER " + url + " RTSP/1.0\r\nCSeq: 3\r\n\r\n"));
    EXPECT_EQ(p.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 3\r\n", 0), 0u) << "still open";
    CRTSPSession::headerTimeoutMs = before;
}

// A player that stops reading fills its connection until the server can send no more. Its own
// channel must then end, without delaying other clients.
TEST_F(CRTSPSessionTest, APlayerThatStopsReadingEndsItsChannelAndOthersCarryOn)
{
    CEncReceiver* r = feed("1234.3gp", 120500);
    Player stuck(port());
    // A small receive buffer on the player's side makes the server's sends back up sooner.
    int small = 4096;
    ASSERT_EQ(setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port()) + "/1234.3gp";
    ASSERT_TRUE(stuck.send("SETUP " + url + "/trackID=1 RTSP/1.0\r\nCSeq: 1\r\nTransport: "
                           "RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"));
    ASSERT_NE(stuck.answer().find("interleaved=0-1"), std::string::npos);
    ASSERT_TRUE(stuck.send("PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
    ASSERT_EQ(stuck.answer().rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    // Far more than the socket buffers hold; the player reads none of it.
    for (uint32_t i = 0; i < 300; ++i)
        data(r, i * 1000, i * 90, 30000);
    const auto begin = std::chrono::steady_clock::now();
    Player other(port());
    ASSERT_TRUE(other.send("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    EXPECT_EQ(other.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    // The channel gave up: the queue is no longer drained.
    std::shared_ptr<CPacketStream> s = r->packetStream();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Two readings half a second apart: packets are left and their number stands still, so the
    // channel has stopped taking them and is not merely slow.
    const std::size_t left = s->queueSize(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_GT(left, 0u);
    EXPECT_EQ(s->queueSize(0), left) << "nothing more is taken for the stuck player";
}

// Exercises an RDT session over UDP from the player's side, in the order a session goes through:
// time request, data, report of a loss, end of stream, and a request after the end.
TEST(CRDTSessionUdp, AnswersRttResendsLostPacketsEndsTwiceAndShrugsOffLies)
{
    if (!inOwnNetwork())
        GTEST_SKIP() << "[allowed skip] runs in its own network namespace (ctest rtspserver_session_netns_tests)";
    namespace rdt = kiv::rtsp::rdt;
    const int client = udpAt(6990);
    ASSERT_GE(client, 0);
    // Occupies the first port that the reset counter gives out, so the first InitUdp must fail and
    // the second must move on to 20001.
    const int busy = udpAt(20000);
    ASSERT_GE(busy, 0);
    rdt::serverPorts().reset();
    auto packets = std::make_shared<CPacketStream>();
    CRDTSession session;
    EXPECT_EQ(session.InitUdp(nullptr, "127.0.0.1", 6990, packets), -1) << "port 20000 is taken";
    ASSERT_EQ(session.InitUdp(nullptr, "127.0.0.1", 6990, packets), 0) << "the next attempt takes the next port";
    ASSERT_EQ(session.serverPort(), 20001);
    ASSERT_TRUE(connectUdp(client, 20001));
    ASSERT_EQ(session.Start(), 0);

    // Lies and scraps first: dropped, the session goes on.
    sendUdp(client, {0xFF});
    // This one announces a bitmap of 200 bytes and brings a single byte, so a reader that trusted
    // the count would run past the datagram.
    sendUdp(client, {0, 0xFF, 0x02, 0, 0, 0, 3, 0, 3, 200, 1});
    sendUdp(client, {0x80, 0xFF, 0x02, 0xFF, 0xFF});
    sendUdp(client, {0, 0xFF, 0x00, 1, 2});
    sendUdp(client, {0, 0xFF, 0x01, 1, 2});
    // The only one of these datagrams that gets a reply, so the next datagram received must be the
    // answer to it.
    sendUdp(client, {0, 0xFF, 0x03});
    std::string d;
    ASSERT_TRUE(receiveUdp(client, &d, 3000));
    ASSERT_EQ(d.size(), 11u);
    // Type 0xFF04 answers the request 0xFF03. Seconds of the server's wall clock follow in four
    // bytes, then a part below one million.
    EXPECT_EQ(rdttest::be(d, 1, 2), 0xFF04u);
    EXPECT_LE(std::llabs(int64_t(rdttest::be(d, 3, 4)) - int64_t(::time(nullptr))), 5);
    EXPECT_LT(rdttest::be(d, 7, 4), 1000000u);
    // The state is set on the session's side and may lag behind the reply, so it is waited for.
    EXPECT_TRUE(waitUntil(2000, [&] { return session.state() == CRDTSession::kStateRttAnswered; }));

    for (uint32_t i = 0; i < 3; ++i)
        packets->AddPacket(0, rdttest::packet(0, 100 * (i + 1), 1));
    // Maps sequence number to timestamp. Three entries after three packets mean that no number was
    // used twice, and the timestamp kept for 1 identifies the resent packet below.
    std::map<uint16_t, uint32_t> stamps;
    rdttest::DataPacket p;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(receiveUdp(client, &d, 3000));
        ASSERT_TRUE(rdttest::readData(d, &p));
        stamps[p.sequence] = p.timestamp;
    }
    ASSERT_EQ(stamps.size(), 3u);
    // 2 and 0 arrived, 1 is lost (bit 1 of the bitmap clear); an entry of an
    // unknown stream and one whose bitmap is cut short change nothing.
    sendUdp(client, {0, 0xFF, 0x02, 0, 0, 0, 3, 0, 3, 4, 0x05, 0, 0, 0, 0, 9, 0, 3, 0, 3, 1, 0x00, 0, 0, 0, 3, 0, 8, 9, 0});
    // The bitmap's first byte 0x05 is binary 101: bits 0 and 2 are set and bit 1 is clear, so only
    // number 1 is sent again.
    ASSERT_TRUE(receiveUdp(client, &d, 3000));
    ASSERT_TRUE(rdttest::readData(d, &p));
    EXPECT_EQ(p.sequence, 1) << "resent with the number it had";
    EXPECT_EQ(p.timestamp, stamps[1]);
    EXPECT_FALSE(receiveUdp(client, &d, 300)) << "only the lost packet comes again";

    packets->setEndOfStream(true);
    std::vector<int> ends;
    // Collects the end packets until a second passes in silence and skips other datagrams. The
    // stream number sits in bits 2 to 6 of the first byte. Stream 1 gets its end packets although
    // no media was queued for it.
    while (receiveUdp(client, &d, 1000))
        if (d.size() == 11u && rdttest::be(d, 1, 2) == 0xFF06u)
            ends.push_back((uint8_t(d[0]) >> 2) & 0x1F);
    EXPECT_EQ(ends, (std::vector<int>{0, 1, 0, 1})) << "both streams, twice";
    sendUdp(client, {0, 0xFF, 0x03});
    EXPECT_TRUE(receiveUdp(client, &d, 3000)) << "the session outlives its sender";
    EXPECT_EQ(session.Close(false), 0);
    ::close(busy);
    ::close(client);
}

// Walks one .rm feed through both RDT transports by way of the RTSP server, then replaces the
// running session on the same TCP connection.
TEST_F(CRTSPSessionTest, RealMediaPlayersGetRdtOverUdpOrOnTheConnection)
{
    namespace rdt = kiv::rtsp::rdt;
    CEncReceiver* r = feed("1234.rm", 0);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port()) + "/1234.rm";
    {
        Player refused(port());
        ASSERT_TRUE(refused.send("SETUP " + url + "/streamid=0 RTSP/1.0\r\nCSeq: 1\r\nTransport: x-real-rdt/udp\r\n\r\n"));
        EXPECT_EQ(refused.answer().rfind("RTSP/1.0 461", 0), 0u) << "no client port";
    }
    const int client = udpAt(6992);
    const int busy = udpAt(20000);
    ASSERT_GE(client, 0);
    // Done before the SETUP below, so that the server tries the occupied port 20000 first and has
    // to answer with 20001.
    rdt::serverPorts().reset();
    Player p(port());
    ASSERT_TRUE(p.send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    ASSERT_EQ(p.answer(10000).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    ASSERT_TRUE(p.send("SETUP " + url + "/streamid=0 RTSP/1.0\r\nCSeq: 2\r\nTransport: "
                       "x-real-rdt/udp;client_port=6992\r\n\r\n"));
    const std::string setup = p.answer();
    EXPECT_NE(setup.find("RDTFeatureLevel: 2\r\nRealChallenge3: "), std::string::npos) << setup;
    EXPECT_NE(setup.find("Transport: x-real-rdt/udp;client_port=6992;server_port=20001\r\n"), std::string::npos)
        << "the busy port is passed over: " << setup;
    // Connected before PLAY, so that the media is accepted only from the port that the SETUP
    // answer named.
    ASSERT_TRUE(connectUdp(client, 20001));
    ASSERT_TRUE(p.send("PLAY " + url + " RTSP/1.0\r\nCSeq: 3\r\nRange: npt=0-\r\n\r\n"));
    EXPECT_NE(p.answer().find("streamid=0;seq=0;rtptime=0\r\n"), std::string::npos);
    data(r, 1000, 9000);
    std::string d;
    rdttest::DataPacket packet;
    ASSERT_TRUE(receiveUdp(client, &d, 3000));
    ASSERT_TRUE(rdttest::readData(d, &packet));
    EXPECT_EQ(packet.timestamp, 9000u);
    EXPECT_EQ(packet.payload.size(), 200u);
    ::send(client, "\0\xFF\x03", 3, 0);
    ASSERT_TRUE(receiveUdp(client, &d, 3000));
    EXPECT_EQ(rdttest::be(d, 1, 2), 0xFF04u);
    ASSERT_TRUE(p.send("TEARDOWN " + url + " RTSP/1.0\r\nCSeq: 4\r\n\r\n"));
    EXPECT_EQ(p.answer().rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    // Without a new presentation on the connection, TEARDOWN closes it. The last part of this test
    // shows the other case.
    EXPECT_TRUE(p.closedByServer());
    ::close(busy);
    ::close(client);

    // On the connection: '$' frames on channel 0 between the answers.
    Player tcp(port());
    ASSERT_TRUE(tcp.send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    ASSERT_EQ(tcp.answer(10000).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    ASSERT_TRUE(tcp.send("SETUP " + url + "/streamid=0 RTSP/1.0\r\nCSeq: 2\r\nTransport: x-pn-tng/tcp;mode=play\r\n\r\n"));
    const std::string tcpSetup = tcp.answer(6000);
    // The request names x-pn-tng/tcp, but the answer names x-real-rdt/tcp. It gives a single
    // channel where RTP takes a pair.
    EXPECT_NE(tcpSetup.find("Transport: x-real-rdt/tcp;interleaved=0\r\n"), std::string::npos) << tcpSetup;
    ASSERT_TRUE(tcp.send("PLAY " + url + " RTSP/1.0\r\nCSeq: 3\r\n\r\n"));
    EXPECT_EQ(tcp.answer().rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    data(r, 2000, 12000);
    int channel = -1;
    ASSERT_TRUE(tcp.frame(&channel, &d));
    EXPECT_EQ(channel, 0);
    ASSERT_TRUE(rdttest::readData(d, &packet));
    EXPECT_TRUE(packet.latency);
    EXPECT_EQ(packet.timestamp, 12000u);
    ASSERT_TRUE(tcp.send("GET_PARAMETER " + url + " RTSP/1.0\r\nCSeq: 4\r\nSession: 1\r\n\r\n"));
    EXPECT_EQ(tcp.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0), 0u);

    // A plain OPTIONS restarts the SETUP count: the next SETUP prepares a new
    // session over UDP and the one on the connection, still sending, goes;
    // the connection stays.
    for (uint32_t i = 0; i < 20; ++i)
        data(r, 3000 + i * 100, 13000 + i * 100);
    ASSERT_TRUE(tcp.send("OPTIONS * RTSP/1.0\r\nCSeq: 5\r\n\r\n"));
    EXPECT_EQ(tcp.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 5\r\n", 0), 0u);
    ASSERT_TRUE(tcp.send("SETUP " + url + "/streamid=0 RTSP/1.0\r\nCSeq: 6\r\nTransport: "
                         "x-real-rdt/udp;client_port=6994\r\n\r\n"));
    // The answer tells the player that this SETUP replaces a session. No socket is bound to port
    // 6994, because only the RTSP answers matter from here on.
    EXPECT_NE(tcp.answer().find("Reconnect: true\r\n"), std::string::npos);
    ASSERT_TRUE(tcp.send("GET_PARAMETER " + url + " RTSP/1.0\r\nCSeq: 7\r\nSession: 1\r\n\r\n"));
    EXPECT_EQ(tcp.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 7\r\n", 0), 0u);

    // A new presentation on the same connection: the old one ends at the
    // next TEARDOWN and the connection stays.
    ASSERT_TRUE(tcp.send("OPTIONS * RTSP/1.0\r\nCSeq: 8\r\nPragma: initiate-session\r\n\r\n"));
    EXPECT_EQ(tcp.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 8\r\n", 0), 0u);
    // After the initiate-session OPTIONS this TEARDOWN ends only the old presentation; the
    // GET_PARAMETER behind it must still be answered on the same connection.
    ASSERT_TRUE(tcp.send("TEARDOWN " + url + " RTSP/1.0\r\nCSeq: 9\r\n\r\n"));
    EXPECT_EQ(tcp.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 9\r\n", 0), 0u);
    ASSERT_TRUE(tcp.send("GET_PARAMETER " + url + " RTSP/1.0\r\nCSeq: 10\r\nSession: 1\r\n\r\n"));
    EXPECT_EQ(tcp.answer().rfind("RTSP/1.0 200 OK\r\nCSeq: 10\r\n", 0), 0u);
}
