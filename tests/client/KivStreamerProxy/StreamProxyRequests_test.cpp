// The relay's request checks and rewrites: HTTP stream URLs, the local
// answers, user-agent rules, the Windows Media header patch, RTSP requests and
// answers, tunnelled RTSP, and what happens when a rewrite would not fit.

#include "LoopbackRelay.h"
#include "RelayTestSupport.h"

#include "kiv/streamerproxy/RelayBuffer.h"

#include "kiv/foundation/Base64.h"

#include "kiv/streamerproxy/StreamServerLink.h"


#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace kiv::streamerproxy;
using kiv::streamerproxy::test::PlayerProxy;
using kiv::streamerproxy::test::readPlayer;

namespace {

// The body is 49 bytes, 8 + 8 + 15 + 9 + 9 with the line ends, which matches Content-Length.
// Comparisons read sizeof k404 - 1 bytes because the array also holds the closing null.
const char k404[] = "HTTP/1.1 404 Not Found\r\nServer: Kiv DMS\r\nAccept-Ranges: bytes\r\nContent-Type: text/html\r\n"
                    "Content-Length: 49\r\n\r\n<html>\r\n<body>\r\n404 Not Found\r\n</body>\r\n</html>\r\n";

using kiv::streamerproxy::test::QuietPower;

// Gives each test a fresh manager, one registered session with the key ABCKEY, a profile of two
// entries, and a proxy on one end of a socket pair. The test plays the player on the other end, so
// whatever the relay answers locally can be read from pair[1].
class StreamProxyRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = StreamProxyManager::getInstance(nullptr);
        manager->setPower(std::make_shared<QuietPower>());
        manager->link().registerSessionUser(L"owner", L"ABCKEY", L"", false);
        // pair[0] is the relay's end and pair[1] the player's. These are UNIX sockets without an
        // IP peer address, which the local network test relies on. A failure here skips the test
        // body, but TearDown still runs.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        SessionRegistration registration;
        registration.sessionKey = L"ABCKEY";
        registration.user = L"owner";
        profile = ProfileInfo::registerProfileInfo(registration);
        // The first field of an entry is the medium id and the second the token that stands in the
        // URL: a request for C1 makes mediumId() return m1. C9 is in neither entry, so the tests
        // use it as an unknown token.
        profile->setEntries({{L"m1", L"C1", false, L"one", 700, 60000}, {L"m2", L"C2", true, L"two", 128, 1000}});
        // The id is handed out at registration, so URLs and expected texts are built from it and
        // never carry a fixed number.
        id = std::to_string(profile->profileId());
        proxy = std::make_unique<PlayerProxy>(manager, pair[0]);
    }
    void TearDown() override
    {
        // The proxy was built from the manager pointer and pair[0], so it goes first, before the
        // descriptor is closed and the manager destroyed.
        proxy.reset();
        ::close(pair[0]);
        ::close(pair[1]);
        StreamProxyManager::destroyInstance();
    }
    // Builds the path /key/profile id/token/name for the fixture's profile. The key is passed in
    // as written, so a test can give it in lower case or name another session.
    std::string url(const std::string& key, const std::string& token, const std::string& name)
    {
        return "/" + key + "/" + id + "/" + token + "/" + name;
    }

    // A plain pointer to the shared instance, valid until destroyInstance in TearDown; nothing
    // here deletes it.
    StreamProxyManager* manager{nullptr};
    int pair[2]{-1, -1};
    std::shared_ptr<ProfileInfo> profile;
    std::string id;
    std::unique_ptr<PlayerProxy> proxy;
};

} // namespace

// Works on a bare buffer with its used length and its capacity, the way the relay's rewrites do.
// The length is passed by name and updated, so it has to be right before each call.
TEST(RelayBuffer, ReplacementsThatWouldNotFitLeaveTheBufferAlone)
{
    char buffer[32] = "Server: old\r\nrest";
    int length = 17;
    // The line grows from 11 to 15 characters, so the length goes from 17 to 21, still within 32.
    // The line end and the text behind it move along unchanged.
    EXPECT_TRUE(RelayBuffer::ReplaceHeaderLine(buffer, length, 32, "Server:", "Server: new one"));
    EXPECT_STREQ(buffer, "Server: new one\r\nrest");
    EXPECT_EQ(length, 21);
    // Three characters would become eighteen: 21 + 15 = 36 is more than 32, so the call reports
    // failure and must not have moved a byte.
    EXPECT_FALSE(RelayBuffer::ReplaceText(buffer, length, 32, "new", "a much longer text"));
    EXPECT_STREQ(buffer, "Server: new one\r\nrest");
    // A text that does not occur is a success with nothing to do; false is kept for a replacement
    // that does not fit.
    EXPECT_TRUE(RelayBuffer::ReplaceText(buffer, length, 32, "absent", "x"));
    // The slash is encoded too, and é becomes its two UTF-8 bytes, so the result can stand as a
    // single path segment.
    EXPECT_EQ(RelayBuffer::percentEncode("a b/é"), "a%20b%2F%C3%A9");
}

// The key, the profile id and the token each have to match. A refusal comes back as false from
// parse, and neither outcome may start a stream or send anything at this stage.
TEST_F(StreamProxyRequests, StreamUrlsAreCheckedBeforeAnythingStarts)
{
    struct Case {
        std::string path;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {url("abckey", "C1", "x.mp3"), true}, // the key compares upper-cased
        {url("OTHER", "C1", "x.mp3"), false},
        {"/ABCKEY/999999/C1/x.mp3", false}, // unknown profile
        {url("ABCKEY", "C9", "x.mp3"), false},  // a token the profile does not know
        {"/ABCKEY", false},                     // no profile segment and none known
    };
    for (const Case& c : cases) {
        // A new proxy for each case, so that no state of an earlier parse decides the next one.
        PlayerProxy fresh(manager, pair[0]);
        fresh.setRequest("GET " + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(fresh.parse(false), c.accepted) << c.path;
        if (!c.accepted) {
            // A refusal is held back for a while before parse returns. The bound of 90 ms checks
            // that this delay happens on each refused path; accepted requests have no bound here.
            EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(90)) << c.path;
        }
        EXPECT_EQ(fresh.launches, 0);
        EXPECT_EQ(fresh.sends, 0);
    }
}

// Keys of this kind are accepted on three conditions together: the key belongs to a registered
// session, the peer address is local, and the connection is direct. The profile id in the URL does
// not decide, unlike for the account session in the test above.
TEST_F(StreamProxyRequests, LocalMediaServerKeysPassOnlyFromTheLocalNetworkOnADirectConnectionWhateverTheIdTheyCarry)
{
    SessionRegistration registration;
    registration.sessionKey = L"UPNPAV1";
    auto upnp = ProfileInfo::registerProfileInfo(registration);
    upnp->setEntries({{L"m1", L"C1", false, L"one", 700, 60000}});
    const std::string request = "GET /UPNPAV1/" + std::to_string(upnp->profileId()) + "/C1/x.mp3 HTTP/1.1\r\n\r\n";

    // A TCP connection on 127.0.0.1: the peer is this machine.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the system picks a free one; getsockname then reads it back
    // into the same structure for the connect.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // One thread can connect and then accept, because the listen queue completes the connection
    // before accept is called.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept(listener, nullptr, nullptr);

    // A renderer's URL saved before a restart names the key and an id of
    // the former process: another session's id, or none known now.
    const std::string otherId = std::to_string(profile->profileId());
    const std::string saved = "GET /UPNPAV1/" + otherId + "/C1/x.mp3 HTTP/1.1\r\n\r\n";
    const std::string savedGone = "GET /UPNPAV1/999999/C1/x.mp3 HTTP/1.1\r\n\r\n";
    const std::string unknownKey = "GET /UPNPAVNOSUCHKEY/999999/C1/x.mp3 HTTP/1.1\r\n\r\n";
    struct Case {
        // A reference, so the request strings above have to live as long as the loop; they are
        // locals of the test.
        const std::string& request;
        int socket;
        bool direct;
        bool accepted;
    };
    // The same request passes on the direct TCP connection, and fails when the connection is not
    // direct or when the socket is the UNIX pair, which has no network address. The saved URLs
    // pass with another session's id and with 999999, but an unknown key fails, and a saved URL
    // still needs the direct connection.
    for (const Case& c : {Case{request, accepted, true, true}, Case{request, accepted, false, false},
                          Case{request, pair[0], true, false}, Case{saved, accepted, true, true},
                          Case{savedGone, accepted, true, true}, Case{unknownKey, accepted, true, false},
                          Case{saved, accepted, false, false}}) {
        PlayerProxy fresh(manager, c.socket, c.direct);
        fresh.setRequest(c.request);
        EXPECT_EQ(fresh.parse(false), c.accepted) << c.direct << " " << c.request;
    }
    ::close(accepted);
    ::close(client);
    ::close(listener);
}

// The key decides between the two answers. An unknown key gives 410 even when the profile id
// exists, as in the second case, while a known key with a stale id gives 404.
TEST_F(StreamProxyRequests, AUrlOfASessionThisProcessDoesNotHoldTellsThePlayerToRegisterAgain)
{
    // After a restart of the module host a player's saved URL names a
    // session that is gone, and its profile id may now be another session's.
    struct Case {
        std::string path;
        const char* status;
    } cases[] = {
        {"/FORGOTTEN/999999/C1/x.mp3", "HTTP/1.1 410 Gone\r\n"},
        {url("FORGOTTEN", "C1", "x.mp3"), "HTTP/1.1 410 Gone\r\n"},
        {"/ABCKEY/999999/C1/x.mp3", "HTTP/1.1 404 Not Found\r\n"}, // a known session, a stale id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PlayerProxy fresh(manager, pair[0]);
        fresh.setRequest("GET " + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        // False means that there is nothing to relay: the answer has already gone to the player by
        // the time the call returns.
        EXPECT_FALSE(fresh.HandleFirstRequest());
        // One whole answer: its head, then the body its length gives.
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // An answer may arrive in pieces, so the loop collects until the head and the announced
        // body are there, or five seconds have passed. The cases share one socket pair, so bytes
        // left unread would turn up at the start of the next answer.
        for (std::size_t head = std::string::npos; std::chrono::steady_clock::now() < until;) {
            got += readPlayer(pair[1], 1, 500);
            head = got.find("\r\n\r\n");
            // The header counts only when it lies before the blank line; when it is missing, find
            // gives npos, which is never less than head. The name with its colon and space is 16
            // characters, and the 4 skips the blank line itself.
            const std::size_t length = got.find("Content-Length: ");
            if (head != std::string::npos && length < head &&
                got.size() >= head + 4 + std::stoul(got.substr(length + 16)))
                break;
        }
        EXPECT_EQ(got.compare(0, std::strlen(c.status), c.status), 0) << got;
        if (std::strcmp(c.status, "HTTP/1.1 410 Gone\r\n") == 0) {
            EXPECT_NE(got.find("register the session again"), std::string::npos) << got;
        }
        EXPECT_EQ(fresh.launches, 0);
    }
}

// Key, id and token are the ones that pass with x.mp3, so the .srt name alone leads to the
// refusal. The answer is sent from within parse, and no stream is launched.
TEST_F(StreamProxyRequests, SubtitlesGetTheFixedNotFoundAnswer)
{
    proxy->setRequest("GET " + url("ABCKEY", "C1", "x.srt") + " HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(proxy->parse(false));
    EXPECT_EQ(readPlayer(pair[1], sizeof k404 - 1, 5000), std::string(k404));
    EXPECT_EQ(proxy->launches, 0);
}

// Header names and the range unit are matched without regard to case: RANGE and Bytes work. Both
// ends of the range are kept as sent, 100 and 199.
TEST_F(StreamProxyRequests, HeadersSetSeekRangeAndStartTime)
{
    proxy->setRequest("GET " + url("ABCKEY", "C1", "x.mp3") +
                      " HTTP/1.1\r\nRANGE: Bytes=100-199\r\nPragma: stream-time=0,x\r\nKiv-Seek: 1\r\n\r\n");
    ASSERT_TRUE(proxy->parse(false));
    EXPECT_EQ(proxy->protocol(), StreamProxy::kHttp);
    EXPECT_EQ(proxy->mediumId(), "m1");
    EXPECT_TRUE(proxy->rangeRequest());
    EXPECT_EQ(proxy->rangeStart(), 100);
    EXPECT_EQ(proxy->rangeEnd(), 199);
    EXPECT_TRUE(proxy->seeking()); // from Kiv-Seek only

    PlayerProxy other(manager, pair[0]);
    other.setRequest("GET " + url("ABCKEY", "C1", "x.mp3") + " HTTP/1.1\r\nPragma: stream-time=0,x\r\n\r\n");
    ASSERT_TRUE(other.parse(false));
    EXPECT_FALSE(other.seeking());
    // A stream time above zero is a seek, and its value becomes the resume position, 5000 here.
    other.setRequest("GET " + url("ABCKEY", "C1", "x.mp3") + " HTTP/1.1\r\nPragma: stream-time=5000,x\r\n\r\n");
    ASSERT_TRUE(other.parse(true));
    EXPECT_TRUE(other.seeking());
    EXPECT_EQ(other.resume(), 5000);
}

// Once the stream has been started, the request line is rewritten for the engine: the key is
// upper-cased and the file name becomes the stream id with the old extension, song.mp3 to 42.mp3.
// The query, the HTTP version and the headers pass through as they came.
TEST_F(StreamProxyRequests, TheRunningStreamsRequestLineGoesToTheEngine)
{
    proxy->setStarted(true);
    proxy->setStreamId(42);
    proxy->setRequest("GET " + url("abckey", "C1", "song.mp3") + "?a=1 HTTP/1.0\r\nUser-Agent: VLC\r\n\r\n");
    ASSERT_TRUE(proxy->parse(true));
    EXPECT_EQ(proxy->request(), "GET /ABCKEY/" + id + "/C1/42.mp3?a=1 HTTP/1.0\r\nUser-Agent: VLC\r\n\r\n");
    EXPECT_EQ(proxy->userAgent(), "VLC");
}

TEST_F(StreamProxyRequests, PipelinedRequestsAreParsedLaterFirstWithoutOverrun)
{
    // Thousands of requests in one read, and a Content-Length far beyond the data.
    const std::string one = "GET " + url("ABCKEY", "C1", "x.mp3") + " HTTP/1.1\r\n\r\n";
    std::string many;
    // Stops short of the capacity by 200 bytes, which leaves room for the POST that follows. Its
    // declared body of 99999 bytes is mostly not there, so the parser has to stop at the end of
    // the data and not trust the length.
    while (many.size() + one.size() < static_cast<std::size_t>(proxy->requestCapacity()) - 200)
        many += one;
    many += "POST " + url("ABCKEY", "C1", "y.mp3") + " HTTP/1.1\r\nContent-Length: 99999\r\n\r\nbody";
    proxy->setRequest(many);
    ASSERT_TRUE(proxy->parse(false));
    // Before the stream runs, parsing leaves the text of all the requests as it was received.
    EXPECT_EQ(proxy->request(), many);
    EXPECT_EQ(proxy->mediumId(), "m1"); // the first request is parsed last

    // Once the stream runs each line grows: the rewrite that would not fit closes.
    proxy->setStarted(true);
    // With nine digits, x.mp3 becomes 123456789.mp3 and each request line grows by 8 bytes. Less
    // than 200 bytes are free, so a few dozen requests already exceed the buffer.
    proxy->setStreamId(123456789);
    EXPECT_FALSE(proxy->parse(true));
    // The refused rewrite must not have pushed the text up to or past the capacity.
    EXPECT_LT(static_cast<int>(proxy->request().size()), proxy->requestCapacity());
}

// A method of 1025 characters is no parse error: parse returns true and leaves the protocol
// unknown. The refusal comes one step later, when HandleFirstRequest closes the connection without
// sending anything.
TEST_F(StreamProxyRequests, OverlongFieldsAreNotHttpAndTheFirstRequestIsDropped)
{
    proxy->setRequest(std::string(1025, 'G') + " /" + url("ABCKEY", "C1", "x.mp3").substr(1) + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(proxy->parse(false));
    EXPECT_EQ(proxy->protocol(), StreamProxy::kUnknown);
    EXPECT_FALSE(proxy->HandleFirstRequest());
    EXPECT_TRUE(proxy->closed());
    EXPECT_EQ(proxy->sends, 0);
}

// The codec is a value of the shared profile, written while the request is parsed. The version of
// NSPlayer matters: 4.1 and 8.0 get wmv8, while 8.91 and 9.0 leave the configured WMV alone.
TEST_F(StreamProxyRequests, UserAgentRulesChooseTheWindowsMediaCodec)
{
    struct Case {
        std::string agent;
        std::wstring codec;
    };
    const std::vector<Case> cases = {
        {"NSPlayer/8.0.0.4477", L"wmv8"},     {"NSPlayer/8.91.0.123", L"WMV"}, {"NSPlayer/9.0.0.2980", L"WMV"},
        {"NSPlayer/4.1.0.3928", L"wmv8"},     {"VLC media player", L"wmv8"},   {"Kinoma Player", L"wmv9"},
        {"", L"wmv8"}, // no user agent at all
    };
    for (const Case& c : cases) {
        // Put back before each case, since the last one may have replaced it; without this a case
        // that should leave WMV alone would see wmv8.
        profile->setDeviceValue(L"videocodec", L"WMV");
        PlayerProxy fresh(manager, pair[0]);
        const std::string header = c.agent.empty() ? std::string() : "User-Agent: " + c.agent + "\r\n";
        fresh.setRequest("GET " + url("ABCKEY", "C1", "x.wmv") + " HTTP/1.1\r\n" + header + "\r\n");
        ASSERT_TRUE(fresh.parse(false)) << c.agent;
        EXPECT_EQ(profile->deviceValue(L"videocodec"), c.codec) << c.agent;
        // The request then carries another user agent in place of the player's own. The codec was
        // still chosen from the original name: a player sending NSPlayer/4.1.0.3928 itself gets
        // wmv8, this one wmv9.
        if (c.agent == "Kinoma Player") {
            EXPECT_NE(fresh.request().find("User-Agent: NSPlayer/4.1.0.3928\r\n"), std::string::npos);
        }
    }
}

// The answer's head and the binary object behind it are patched together. The head needs a new
// server name and feature list, the object a duration and changed flags, so that the player offers
// seeking.
TEST_F(StreamProxyRequests, WindowsMediaHeaderBecomesSeekable)
{
    proxy->setRequest("GET " + url("ABCKEY", "C1", "x.wmv") + " HTTP/1.1\r\nUser-Agent: NSPlayer/9.0\r\n\r\n");
    ASSERT_TRUE(proxy->parse(false));
    // The duration has to be known before FixAsfHeader, which writes it into the object.
    proxy->setDuration(2500, true);
    std::string chunk = "HTTP/1.0 200 OK\r\nServer: Engine/1.0\r\nContent-Length: 5000\r\n"
                        "Supported: features=\"broadcast,playlist\"\r\n\r\n";
    // Remembers where the object starts, right behind the blank line of the HTTP head.
    const std::size_t object = chunk.size();
    const unsigned char guid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    chunk.append(reinterpret_cast<const char*>(guid), 16);
    // Fills the object up to 104 bytes with a value that is not zero, so a field that reads 0
    // afterwards was really written.
    chunk.append(104 - 16, '\x7f');
    proxy->setAnswerText(chunk);
    ASSERT_TRUE(proxy->FixAsfHeader());
    const std::string fixed = proxy->answer();
    EXPECT_EQ(proxy->totalSize(), 5000);
    EXPECT_NE(fixed.find("Server: Cougar 4.1.0.3917\r\n"), std::string::npos);
    EXPECT_NE(fixed.find("features=\"seekable,stridable\""), std::string::npos);
    // The replaced header lines change the length of the head, so the object has moved by exactly
    // the difference in size.
    const std::size_t at = object + (fixed.size() - chunk.size());
    // Reads a little-endian number by starting at its highest byte: each earlier byte is shifted
    // in below the ones already read.
    auto field = [&](std::size_t offset, int bytes) {
        uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(fixed[at + offset + static_cast<std::size_t>(i)]);
        return value;
    };
    // The duration of 2500 is stored times 10,000, which gives 25,000,000, in both 8-byte fields.
    EXPECT_EQ(field(64, 8), 25000000u);
    EXPECT_EQ(field(72, 8), 25000000u);
    EXPECT_EQ(field(80, 4), 0u);
    EXPECT_EQ(field(88, 4), 2u);
}

// The target depends on the stream. Before it runs, OPTIONS goes to the RTSP server and loses its
// path; afterwards, SETUP goes to the encoder's port with a new path, while the track part stays.
TEST_F(StreamProxyRequests, RtspRequestsPointAtTheRtspServer)
{
    proxy->setRequest("OPTIONS rtsp://public.example:554/ABCKEY/" + id + "/C1/live.3gp RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_TRUE(proxy->rewriteRequest());
    EXPECT_EQ(proxy->request(), "OPTIONS rtsp://localhost:554 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(proxy->requestKind(), StreamProxy::kOptions);
    EXPECT_EQ(proxy->protocol(), StreamProxy::kRtsp);

    proxy->setStarted(true);
    proxy->setStreamId(12);
    // This port reappears in the rewritten SETUP lines, so it is set before the stream is
    // launched.
    proxy->encoderPort = 954;
    proxy->LaunchStream();
    // The relay hands out its own ports from here in steps of two: 10000-10001 for the first track
    // parsed, 10002-10003 for the second.
    proxy->setLocalPorts(10000);
    proxy->setRequest("SETUP rtsp://h:554/ABCKEY/" + id +
                      "/C1/live.3gp/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=5000-5001"
                      "\r\n\r\nSETUP rtsp://h:554/abckey/" + id +
                      "/C1/live.3gp/trackID=2 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;client_port=5002-5003;x\r\n\r\n");
    ASSERT_TRUE(proxy->rewriteRequest());
    // Both requests of the read are rewritten; the later one is parsed first
    // and takes the first track's ports.
    EXPECT_EQ(proxy->request(),
              "SETUP rtsp://127.0.0.1:954/7.3gp/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: "
              "RTP/AVP;unicast;client_port=10002-10003\r\n\r\nSETUP rtsp://127.0.0.1:954/7.3gp/trackID=2 "
              "RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;client_port=10000-10001;x\r\n\r\n");
    // The slots follow the order of parsing and not of the text, so the player's 5002-5003 from
    // the second request land in slots 0 and 1, and 5000-5001 in 2 and 3. The answers need the
    // same slots to give the ports back.
    EXPECT_EQ(proxy->clientPort(0), 5002);
    EXPECT_EQ(proxy->clientPort(1), 5003);
    EXPECT_EQ(proxy->clientPort(2), 5000);
    EXPECT_EQ(proxy->clientPort(3), 5001);
}

// The way back of the SETUP rewrite: the relay's ports become the player's again, and the base
// address becomes one that the player can reach from outside.
TEST_F(StreamProxyRequests, RtspAnswersGiveThePlayerItsOwnPortsBack)
{
    // This request comes first because the answer's base is rebuilt from its key, id, token and
    // name, and from its port 554.
    proxy->setRequest("DESCRIBE rtsp://h:554/ABCKEY/" + id + "/C1/live.3gp RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    ASSERT_TRUE(proxy->rewriteRequest());
    proxy->setClientPort(0, 5000);
    proxy->setClientPort(1, 5001);
    manager->setPublicAddress(L"203.0.113.5");
    // client_port as the last transport parameter, then a base to rewrite.
    proxy->setAnswerText("RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=10000-10001\r\n"
                         "Content-base: rtsp://127.0.0.1:954/7.3gp/\r\n\r\n");
    ASSERT_TRUE(proxy->rewriteAnswer());
    EXPECT_EQ(proxy->answer(), "RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n"
                               "Content-base: rtsp://203.0.113.5:554/ABCKEY/" + id + "/C1/live.3gp/\r\n\r\n");

    // No room for the rewrite: refused, the buffer left as it was.
    std::string big = "RTSP/1.0 200 OK\r\nTransport: client_port=1-2\r\nContent-base: rtsp://x.3gp\r\n";
    // Pads the answer to 6 bytes below the capacity. The ports alone grow by 6, from 1-2 to
    // 5000-5001, and the base grows as well, so both cannot fit.
    big.append(static_cast<std::size_t>(StreamProxy::kBufferCapacity) - big.size() - 10, 'a');
    big += "\r\n\r\n";
    proxy->setAnswerText(big);
    EXPECT_FALSE(proxy->rewriteAnswer());
    EXPECT_LT(proxy->answer().size(), static_cast<std::size_t>(StreamProxy::kBufferCapacity));
}

// The RTSP request travels as Base64 in the body of an HTTP POST. It is decoded, rewritten like a
// plain one and encoded again, while the HTTP head stays untouched.
TEST_F(StreamProxyRequests, TunnelledRtspIsDecodedRewrittenAndEncodedAgain)
{
    const std::string inner = "OPTIONS rtsp://h/ABCKEY/" + id + "/C1/live.3gp RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    std::vector<char> encoded(Base64::encodeBufferSize(inner.size()));
    Base64::encode(reinterpret_cast<const unsigned char*>(inner.data()), inner.size(), encoded.data());
    const std::string head = "POST " + url("ABCKEY", "C1", "live.3gp") +
                             " HTTP/1.0\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
    // The encoded text is appended as a C string, so it has to end with a null inside its buffer.
    proxy->setRequest(head + encoded.data());
    ASSERT_TRUE(proxy->parse(false));
    EXPECT_EQ(proxy->protocol(), StreamProxy::kTunnelledRtsp);
    ASSERT_TRUE(proxy->RewriteTunnelledRtsp());
    // Cutting at the old head size works only because the head keeps its length through the
    // rewrite.
    const std::string body = proxy->request().substr(head.size());
    std::vector<unsigned char> decoded(body.size() + 1);
    const int size = Base64::decode(body.c_str(), decoded.data(), decoded.size());
    // Has to stop the test here, because the size is cast to an unsigned type below and a negative
    // one would become huge.
    ASSERT_GT(size, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded.data()), static_cast<std::size_t>(size)),
              "OPTIONS rtsp://localhost:554 RTSP/1.0\r\nCSeq: 1\r\n\r\n");

    // A body that does not decode is refused.
    proxy->setRequest(head + "!!!!not base64 at all****");
    EXPECT_FALSE(proxy->RewriteTunnelledRtsp());
}

TEST_F(StreamProxyRequests, LocalAnswersForMPlayerAndAlbumArt)
{
    // MPlayer asking for Windows Media gets the fixed header; its next request replaces the first.
    const std::string next = "GET " + url("ABCKEY", "C1", "x.wmv") + " HTTP/1.0\r\n\r\n";
    // Sent ahead of the call, because AnswerMPlayerAsf reads the next request on this same thread;
    // the bytes wait in the socket until then.
    ASSERT_EQ(::send(pair[1], next.data(), next.size(), 0), static_cast<long>(next.size()));
    proxy->setRequest("GET " + url("ABCKEY", "C1", "x.wmv") + " HTTP/1.0\r\nUser-Agent: MPlayer 1.0\r\n\r\n");
    ASSERT_TRUE(proxy->AnswerMPlayerAsf());
    EXPECT_EQ(proxy->request(), next);
    const std::string answer = readPlayer(pair[1], 4096, 500);
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf\r\n", 0), 0u);
    EXPECT_NE(answer.find("\r\nServer: Cougar/9.00.00.3380\r\nContent-Length: 0\r\n"), std::string::npos);

    // Album art without an image service: the 404 answer, and no relay.
    proxy->setRequest("GET " + url("ABCKEY", "C1", "x.mp3") + "?albumArt=true HTTP/1.1\r\n\r\n");
    // The query alone turns a valid media URL into a request for a picture.
    EXPECT_FALSE(proxy->parse(false));
    EXPECT_EQ(readPlayer(pair[1], sizeof k404 - 1, 20000), std::string(k404));
    EXPECT_EQ(proxy->launches, 0);
}
