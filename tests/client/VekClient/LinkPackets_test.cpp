// The service link's packets on a socket pair: the bytes VekClient writes, the
// dispatch answers it reads, and how onDataReady ends the link on bad input
// and answers packets that must not run.
#include "kiv/vekclient/LinkPackets.h"
#include "kiv/vekclient/ServiceLink.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/module/CSSLSocket.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace kiv::vekclient;

namespace {

std::string be32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string be16(uint16_t v) { return std::string{char(v >> 8), char(v)}; }
std::string cstr(const std::string& s) { return s + std::string(1, '\0'); }
std::string bstr(const std::string& ascii)
{
    std::string out = be32(static_cast<uint32_t>(ascii.size()));
    for (char c : ascii)
        out += std::string{'\0', c};
    return out;
}

/// A plain link socket (no SSL object) and the far end of its pair.
struct Pair {
    std::unique_ptr<CSSLSocket> link;
    int peer{-1};
    Pair()
    {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        link = CSSLSocket::create(fds[0], 2);
        peer = fds[1];
        timeval t{2, 0};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~Pair()
    {
        link.reset();
        ::close(peer);
    }
    void send(const std::string& bytes) { ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    void endInput() { ::shutdown(peer, SHUT_WR); }
    std::string received(std::size_t n)
    {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(peer, &out[got], n - got);
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return out;
    }
};

} // namespace

TEST(LinkPackets, ClientPacketsHaveTheirBytes)
{
    Pair pair;
    ASSERT_TRUE(pair.link);
    ASSERT_TRUE(writeAnswer(*pair.link, 7, kAnswerNotStarted, nullptr));
    ASSERT_TRUE(writeShortAuthentication(*pair.link, "ann", "pw"));
    FullAuthentication full;
    full.login = "ann";
    full.password = "pw";
    full.reconnecting = 1;
    full.installName = "I";
    full.version = "V";
    full.hardwareAddress = "000000000000";
    full.uploadSpeed = 512; // empty summary: the field is left out
    ASSERT_TRUE(writeFullAuthentication(*pair.link, full));
    ASSERT_TRUE(writeDispatchRequest(*pair.link, "ann", "1.0", "inst"));
    ASSERT_GT(pair.link->flush(), 0);

    const std::string answer = be32(4) + be32(7) + be32(20);
    EXPECT_EQ(12u, answer.size());
    const std::string shortAuth = be32(28) + cstr("ann") + cstr("pw");
    const std::string fullAuth = be32(46) + cstr("ann") + cstr("pw") + be32(1) + cstr("I") + cstr("V") +
                                 cstr("000000000000") + be32(512);
    const std::string dispatch = be32(44) + be16(3) + "ann" + be16(3) + "1.0" + be16(4) + "inst";
    const std::string expected = answer + shortAuth + fullAuth + dispatch;
    EXPECT_EQ(expected, pair.received(expected.size()));
}

TEST(LinkPackets, DispatchAnswersGiveTheServer)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool readable;
        int32_t type;
        std::string host;
        uint16_t port;
        std::string latest, minimum;
    } cases[] = {
        {"14", be32(14) + cstr("a.example") + be16(85), true, 14, "a.example", 85, "", ""},
        {"42", be32(42) + be16(9) + "b.example" + be16(1085), true, 42, "b.example", 1085, "", ""},
        {"17", be32(17) + cstr("2.0") + be16(9) + "c.example" + be16(85), true, 17, "c.example", 85, "2.0", ""},
        {"18", be32(18) + cstr("2.0") + cstr("1.5"), true, 18, "", 0, "2.0", "1.5"},
        {"unknown", be32(99), true, 99, "", 0, "", ""},
        {"cut port", be32(14) + cstr("a.example") + "\x01", false, 14, "a.example", 0, "", ""},
        {"cut type", "\0\0", false, 0, "", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        pair.send(c.bytes);
        pair.endInput();
        DispatchAnswer answer;
        EXPECT_EQ(c.readable, readDispatchAnswer(*pair.link, answer));
        if (!c.readable)
            continue;
        EXPECT_EQ(c.type, answer.type);
        EXPECT_EQ(c.host, answer.host);
        EXPECT_EQ(c.port, answer.port);
        EXPECT_EQ(c.latest, answer.latestVersion);
        EXPECT_EQ(c.minimum, answer.minimumVersion);
    }
}

TEST(LinkPackets, BadInputEndsTheLinkWithItsWarning)
{
    TempRoot root;
    const std::string request = be32(3) + be32(9) + bstr("KivMediaV2") + bstr("SearchMedia") + be32(0);
    // An array of 2^28 VARIANTs is far over a packet's budget: refused
    // before anything is allocated for it.
    const std::string hugeArray = be16(0x200C) + be32(1) + be32(0) + be32(0x10000000);
    struct Case {
        const char* name;
        std::string bytes;
        const char* warning;
    } cases[] = {
        {"nothing", "", "onDataReady - unmarshal packetType: invalid socket"},
        {"cut type", "\0\0\0", "onDataReady - unmarshal packetType: invalid socket"},
        {"type 0", be32(0), "onDataReady: invalid paket type 0"},
        {"type 5", be32(5), "onDataReady: invalid paket type 5"},
        {"type 32", be32(32), "onDataReady: invalid paket type 32"},
        {"3 cut id", be32(3) + "\0", "unmarshal requestId of Vek request : invalid socket"},
        {"3 cut satellite", be32(3) + be32(9) + be32(10) + "\0K", "unmarshal satname of Vek Request: invalid socket"},
        {"3 BSTR count", be32(3) + be32(9) + be32(0x55555556) + "\0K\0i",
         "unmarshal satname of Vek Request: invalid socket"},
        {"3 cut service", be32(3) + be32(9) + bstr("KivMediaV2"), "unmarshal service of Vek Request: invalid socket"},
        {"3 cut flags", be32(3) + be32(9) + bstr("KivMediaV2") + bstr("SearchMedia") + "\0",
         "unmarshal flags of Vek Request: invalid socket"},
        {"3 cut parameters", request + be16(3) + "\0\0", "unmarshal InParams of Vek request: invalid socket"},
        {"3 over budget", request + hugeArray, "unmarshal InParams of Vek request: invalid socket"},
        {"3 unknown VARIANT type", request + be16(0x0FFF), "unmarshal InParams of Vek request: invalid socket"},
        {"7 cut", be32(7) + "\0", "unmarshal status: invalid socket"},
        {"7 status 1 cut", be32(7) + be32(1) + "bad", "unmarshal error of status bad password: invalid socket"},
        {"7 status 2 cut", be32(7) + be32(2), "unmarshal error of status denied: invalid socket"},
        {"7 unknown status", be32(7) + be32(77), "unknown status error from server"},
        {"8 cut id", be32(8) + "\0\0", "unmarshal test speed: invalid socket"},
        {"8 cut count", be32(8) + be32(1), "unmarshal num bytes to send: invalid socket"},
        {"22 cut first", be32(22) + "2.0", "onDataReady - unmarshal pong v2: invalid socket"},
        {"22 cut second", be32(22) + cstr("2.0") + "1", "onDataReady- unmarshal pong v2: invalid socket"},
        {"24 cut", be32(24) + "\0", "unmarshal speed value: invalid socket"},
        {"25 cut", be32(25) + "\1\0", "unmarshal ip: invalid socket"},
    };
    ServiceLink service(nullptr, LinkSettings{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Pair pair;
        pair.send(c.bytes);
        pair.endInput();
        LinkContext link;
        link.login = L"ann";
        link.authenticated = true;
        EXPECT_FALSE(service.onDataReady(*pair.link, link));
        const std::string text = log.text();
        EXPECT_NE(std::string::npos, text.find(c.warning)) << text;
    }
}

TEST(LinkPackets, RelayedRequestsOutsideTlsAreRefusedAndLoggedOnce)
{
    TempRoot root;
    LogCapture log;
    ServiceLink service(nullptr, LinkSettings{});
    Pair pair;
    const std::string params = be16(3) + be32(5); // VT_I4 5
    pair.send(be32(3) + be32(41) + bstr("KivMediaV2") + bstr("SearchMedia") + be32(0) + params);
    pair.send(be32(3) + be32(42) + bstr("KivMediaV2") + bstr("SearchMedia") + be32(0) + params);
    LinkContext link;
    link.login = L"ann";
    link.authenticated = true;
    EXPECT_TRUE(service.onDataReady(*pair.link, link));
    EXPECT_TRUE(service.onDataReady(*pair.link, link));
    EXPECT_EQ(be32(4) + be32(41) + be32(20) + be32(4) + be32(42) + be32(20), pair.received(24));
    EXPECT_EQ(1, log.count("refused (link not in SSL)"));
}

TEST(LinkPackets, StatusAnswersSetTheLinksState)
{
    TempRoot root;
    struct Case {
        const char* name;
        std::string bytes;
        bool kept;
        int loginResult;
        int retrySeconds;
        std::size_t liveLinks;
        bool denied;
    } cases[] = {
        {"0 accepted", be32(7) + be32(0), true, 0, 1, 1, false},
        {"3 already connected", be32(7) + be32(3), true, 3, 1, 1, false},
        {"6 kicked", be32(7) + be32(6), true, 3, 0, 0, false},
        {"1 bad password", be32(7) + be32(1) + cstr("bad password"), true, 1, 0, 0, false},
        {"2 denied", be32(7) + be32(2) + cstr("denied"), false, 1, 0, 0, true},
        {"4 database down", be32(7) + be32(4), true, 5, 0, 0, false},
        {"12 with wait", be32(7) + be32(12) + be32(600), false, 2, 600, 0, false},
        {"12 without wait", be32(7) + be32(12), false, 2, 14400, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceLink service(nullptr, LinkSettings{});
        Pair pair;
        pair.send(c.bytes);
        pair.endInput();
        LinkContext link;
        link.login = L"ann";
        EXPECT_EQ(c.kept, service.onDataReady(*pair.link, link));
        EXPECT_EQ(c.loginResult, service.loginResult.load());
        EXPECT_EQ(c.retrySeconds, service.retrySeconds(L"ann"));
        EXPECT_EQ(c.liveLinks, service.liveLinkCount());
        EXPECT_EQ(c.denied, service.isDenied(L"ann"));
        EXPECT_EQ(c.kept && c.liveLinks == 1, link.authenticated);
    }
}

TEST(LinkPackets, PublicAddressIsStoredAndLeavingSslIsAnswered)
{
    TempRoot root;
    LogCapture log;
    ServiceLink service(nullptr, LinkSettings{});
    Pair pair;
    pair.send(be32(25) + std::string{1, 0, char(168), char(192)} + be32(30) + be32(2));
    LinkContext link;
    link.login = L"ann";
    EXPECT_TRUE(service.onDataReady(*pair.link, link));
    std::wstring stored;
    EXPECT_TRUE(CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv\\Config", L"net.PublicIP", stored));
    EXPECT_EQ(L"192.168.0.1", stored);
    EXPECT_TRUE(service.onDataReady(*pair.link, link));
    EXPECT_EQ(be32(30), pair.received(4));
    EXPECT_TRUE(service.onDataReady(*pair.link, link)); // pong
    EXPECT_NE(std::string::npos, log.text().find("ann - Status OK, current Public IP: 192.168.0.1"));
}
